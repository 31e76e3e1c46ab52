// TTransferRunner: the transfer queue's engine side. The queue (ui/jobs/TransferQueue.h) decides which
// rows run and asks about existing targets; the runner starts each row on a session of its own
// (ui/jobs/RunnerSessions.h), as many at once as the queue lets run, and tells the queue how it ended:
// - a session first goes to the row's remote home, the directory its names start from (once, while
//   the rows after it start there too);
// - a file is one RETR or STOR;
// - an upload's folder step is MKD; a folder the server does not make may be there already, and then
//   its folder is read (TRemoteWalk) so that the files going into it can be checked;
// - a download's folder step makes the local folder and reads the remote one, whose files and folders
//   become rows right after it; a folder the server names as one this run has read already (a link
//   back up the tree), on any session, is skipped, and so is every folder past the run's limit of
//   folders read;
// - a local file is looked at again before its RETR or STOR, and one that is no longer a regular
//   file fails unopened.
// A row that fails tells the queue whether the failure may go away by itself (ui/jobs/TransferRetry.h):
// a session the network or the server ended is dropped, and the queue's retry takes an idle session or
// one opened anew with the same login (and only the accepted certificate), and resumes from what is at
// the target (RETR with REST from the local file's size; STOR after SIZE); a folder step is repeated.
// A row waits for a session: an idle one, or one that opens for it. A server that lets no session of
// the runner's log in while none is open (one connection per address, say) gets the rows on the
// browsing connection instead, one at a time, for the rest of the run: the host lends it while its own
// commands leave it free, and the runner gives it back in the directory the remote pane lists. It also
// answers the queue's
// question of what is at a target: the local disk for a download, and for an upload what this run knows
// of the remote folder it goes into (the remote pane's listing for the directory it lists, a folder
// step's reading or its own uploads for the rest).
//
// It asks the window only what the window knows (the directory the remote pane lists and that
// listing's rows) and tells it when a row is done and when the run ends. No widgets; Qt Core only; the
// user-interface thread.
#pragma once

#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/RemoteWalk.h"
#include "ui/jobs/RunnerSessions.h"
#include "ui/jobs/TransferQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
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

class TTransferRunner final {
public:
    // Takes the queue's OnStart, OnTarget, OnIdle and OnAbort, and the sessions' events, for its
    // lifetime; the queue runs as many rows at once as the sessions allow.
    TTransferRunner(TTransferQueue& Queue, TRunnerSessions& Sessions);
    ~TTransferRunner();

    TTransferRunner(const TTransferRunner&) = delete;
    TTransferRunner& operator=(const TTransferRunner&) = delete;

    // How many sessions the queue may run on at once, 1 to 10.
    void SetSessionLimit(int Count);

    // The browsing connection, for a server that takes no session of the runner's own; null: none, and
    // a row whose session cannot log in fails with the reason.
    void SetBrowsingConnection(TRemoteJobs* Jobs) { FBrowsing = Jobs; }
    // The host's own commands have left the browsing connection: rows waiting for it may start.
    void BrowsingFreed() { Dispatch(); }
    // Whether the host's own commands leave the browsing connection free now (true unless set).
    std::function<bool()> OnBrowsingFree;
    // The runner takes the browsing connection (Busy), or gives it back: the host's commands wait
    // meanwhile.
    std::function<void(bool Busy)> OnBrowsingBusy;
    // A line for the protocol log: why the rows go on the browsing connection.
    std::function<void(const QString& Line)> OnLog;

    // The directory the remote pane's listing named; empty when no listing named one.
    std::function<QByteArray()> OnListedDirectory;
    // That listing's rows.
    std::function<TRemoteFolder()> OnListedEntries;
    // A row is done: what it changed may be shown again.
    std::function<void(const TTransferItem& Item)> OnRowDone;
    // The queue's run ended. RemoteStale: it changed something on the server.
    std::function<void(bool RemoteStale)> OnRunEnded;

private:
    class TSlot;
    friend class TSlot;

    bool Start(const TTransferItem& Item);
    TTarget Target(const TTransferItem& Item);
    void Idle();
    void Abort(TRowId Id);
    // Gives the rows waiting for a session what is idle, and opens sessions for the rest.
    void Dispatch();
    void OpenFailed(const TOpenFailure& Failure);
    void FailOldestWaiting(const QString& Reason, bool Transient);
    TSlot& SlotFor(TRunnerSession& Session);
    // Starts the oldest waiting row on the browsing connection when it is free, or gives the
    // connection back once nothing waits for it.
    void DispatchBrowsing();
    void GiveBackBrowsing();
    // The slot's session (or the browsing connection) may take the next row.
    void SlotFree(TSlot& Slot);

    // The row ended on its slot; the slot is free for the next one.
    void RowEnded(TSlot& Slot, TRowId Id, bool Success);
    // Tells the window of a row done, then the queue.
    void Finish(TRowId Id, bool Success);
    // Ends a row later, from the message loop: the queue must not hear of a row's end from inside its
    // own OnStart.
    void EndLater(TRowId Id, const QString& Reason);

    // What the run knows of the folder, or null while it is not known.
    const TRemoteFolder* KnownRemoteFolder(const QByteArray& Home, const QByteArray& Folder);
    // Notes a name the run made on the server in the folder it went into.
    void RememberRemote(const QByteArray& Home, const QByteArray& RemoteName, TRemoteEntry Entry);
    void KnowFolder(const QByteArray& Home, const QByteArray& Folder, const TRemoteFolder& Names);

    TTransferQueue& FQueue;
    TRunnerSessions& FSessions;
    // The rows started that wait for a session, oldest first.
    std::deque<TRowId> FWaiting;
    std::unordered_map<TRunnerSession*, std::unique_ptr<TSlot>> FSlots;
    TRemoteJobs* FBrowsing = nullptr;
    // This run's rows go on the browsing connection, as no session of the runner's could log in.
    bool FOnBrowsing = false;
    // The runner holds the browsing connection (the host was told it is busy).
    bool FBrowsingHeld = false;
    std::unique_ptr<TSlot> FBrowsingSlot;
    // What the remote folders of this run hold, by their remote home and their names relative to it:
    // read by a folder step when the folder was there already, known empty when the step made it, and
    // kept up to date by the run's own uploads. The listed directory itself ("") joins, from its
    // listing, once the run first looks into it. Forgotten at the run's end: the server may change
    // before the next.
    QHash<std::pair<QByteArray, QByteArray>, TRemoteFolder> FRunFolders;
    bool FRemoteChanged = false;
    // What the run's download walks have read, on every session, so that each folder is read once.
    TFoldersRead FFoldersRead;
    // Context of the queued row ends; declared last so it goes first and drops calls still queued.
    QObject FContext;
};
