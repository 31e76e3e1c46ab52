// TTransferRunner: the transfer queue's engine side. The queue (ui/jobs/TransferQueue.h) decides which
// row runs next and asks about existing targets; the runner starts each row on the session through
// TRemoteJobs and tells the queue how it ended:
// - a file is one RETR or STOR;
// - an upload's folder step is MKD; a folder the server does not make may be there already, and then
//   its folder is read (TRemoteWalk) so that the files going into it can be checked;
// - a download's folder step makes the local folder and reads the remote one, whose files and folders
//   become rows right after it; a folder the server names as one this run has read already (a link
//   back up the tree) is skipped, and so is every folder past the run's limit of folders read;
// - a local file is looked at again before its STOR, and one that is no longer a regular file fails
//   unopened.
// It also answers the queue's question of what is at a target: the local disk for a download, and for
// an upload what this run knows of the remote folder it goes into (the remote pane's listing for the
// server's current directory, a folder step's reading or its own uploads for the rest).
//
// It asks the window only what the window knows (the directory the remote pane lists and that
// listing's rows) and tells it when a row starts and when the run ends. No widgets; Qt Core only; the
// user-interface thread.
#pragma once

#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/RemoteWalk.h"
#include "ui/jobs/TransferQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <cstdint>
#include <functional>
#include <utility>

// What the run knows of one remote folder: its names, each a folder or a file of a size.
struct TRemoteEntry {
    // {IsDir, Size} stays enough where the time is not known.
    TRemoteEntry(bool IsDir = false, std::int64_t Size = -1, QDateTime Modified = {})
        : IsDir(IsDir), Size(Size), Modified(std::move(Modified)) {}

    bool IsDir;
    std::int64_t Size;
    QDateTime Modified; // invalid when the listing did not say
};
using TRemoteFolder = QHash<QByteArray, TRemoteEntry>;

class TTransferRunner final : private TRemoteJob {
public:
    // Takes the queue's OnStart, OnTarget, OnIdle and OnAbort for its lifetime.
    TTransferRunner(TTransferQueue& Queue, TRemoteJobs& Session);
    ~TTransferRunner();

    TTransferRunner(const TTransferRunner&) = delete;
    TTransferRunner& operator=(const TTransferRunner&) = delete;

    // The directory the remote pane's listing named, where every remote name of the queue starts;
    // empty when no listing named one.
    std::function<QByteArray()> OnListedDirectory;
    // That listing's rows.
    std::function<TRemoteFolder()> OnListedEntries;
    // A row starts on the session.
    std::function<void()> OnRowStarted;
    // The queue's run ended. RemoteStale: it stored a file, or a folder's walk could not bring the
    // server back to the listed directory, so the remote listing is out of date.
    std::function<void(bool RemoteStale)> OnRunEnded;

private:
    bool Start(const TTransferItem& Item);
    TTarget Target(const TTransferItem& Item);
    void Idle();

    void Completed(TRemoteOperation Operation, bool Success) override;
    bool Failed(const QString& Message) override;
    void ConnectionLost() override;
    void Progress(std::int64_t Moved) override;
    void SizeKnown(std::int64_t Size) override;

    // The running upload's MKD ended; a folder the server did not make may be there already.
    void UploadFolderStepEnded(bool Success);
    // Reads the running folder step's remote folder; false, with the row ended, when it cannot start.
    bool StartWalk(const TTransferItem& Item);
    void WalkEnded(const TRemoteWalkResult& Result);
    void SkipSeenFolder(const TTransferItem& Item, const QByteArray& SeenAs);
    // Ends the running row later, from the message loop: the queue must not hear of a row's end from
    // inside its own OnStart.
    void EndLater(const QString& Reason);

    // What the run knows of the folder, or null while it is not known.
    const TRemoteFolder* KnownRemoteFolder(const QByteArray& Folder);
    // Notes a name the run made on the server in the folder it went into.
    void RememberRemote(const QByteArray& RemoteName, TRemoteEntry Entry);

    TTransferQueue& FQueue;
    TRemoteJobs& FSession;
    TRemoteWalk FWalk;
    // What the remote folders of this run hold, by their names relative to the listed directory: read
    // by a folder step when the folder was there already, known empty when the step made it, and kept
    // up to date by the run's own uploads. The listed directory itself ("") joins, from its listing,
    // once the run first looks into it. Forgotten at the run's end: the server may change before the
    // next.
    QHash<QByteArray, TRemoteFolder> FRunFolders;
    bool FRemoteListStale = false;
    // The refused MKD's reply, for the folder step's reason when the folder cannot be opened either.
    QByteArray FMkdRefusal;
    // The running download's folder step made its local folder (rather than finding it there).
    bool FMadeLocalFolder = false;
};
