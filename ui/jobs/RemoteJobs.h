// TRemoteJobs: the one reader of a session's completions, and what the remote jobs see of the engine.
// The engine does one thing at a time and ends every operation with one completion event. The window's
// own one-shot commands (a folder entered, MakeDir, Rename...) and the remote jobs (the queue runner, a
// folder walk, a Delete of several entries) share the session, so these events have one assignee, this
// router: a completion goes to the job that started the operation, or, when no job did, to the
// handler of the same name that the window set here (the panes' plain "list again" handlers). The
// connection's end goes to the running job first (ConnectionLost), then to OnFtpQuit.
//
// A job starts each operation through the router and learns at once whether the engine took it: a
// refused call (the engine is busy, quitting or not connected) raises no completion, so the job must
// not wait for one. Jobs reach the engine only through the few operations here, so that a job never
// depends on more of the session than it uses.
//
// The engine's reports (OnFtpInfo, OnFtpError) stay the window's, for the log and the messages; the
// window hands each to NoteInfo and NoteError, which give a transfer's progress and size and an error
// to the running job. Qt Core only; everything runs on the user-interface thread.
#pragma once

#include "ftp/Ftp.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

// What a job says of an operation the session's end cut short.
inline QString ConnectionClosedReason() {
    return QStringLiteral("the connection was closed");
}

// The completion an operation ends with.
enum TRemoteOperation : std::uint8_t {
    roDirectoryChanged = 0,
    roDirectoryCreated = 1,
    roEntryDeleted = 2, // a file (DELE) or a folder (RMD)
    roListingDone = 3,
    roFileStored = 4,
    roFileReceived = 5,
    roCommandDone = 6, // a command line (SITE CHMOD, a command of the server's own)
};

// A job on a session: each operation it starts through TRemoteJobs ends in exactly one of Completed
// and ConnectionLost.
class TRemoteJob {
public:
    // The operation ended; Success is the engine's word.
    virtual void Completed(TRemoteOperation Operation, bool Success) = 0;
    // An error the engine reported while the operation ran, before its end, as the user reads it. True
    // when the job reports it itself (a queued file's in its row); false leaves it to the window, which
    // shows it as it does for a command of its own.
    virtual bool Failed(const QString& Message) = 0;
    // The connection went while the operation ran: no completion follows.
    virtual void ConnectionLost() = 0;
    // A transfer's bytes so far, and its whole size once the server has told it.
    virtual void Progress(std::int64_t Moved) { static_cast<void>(Moved); }
    virtual void SizeKnown(std::int64_t Size) { static_cast<void>(Size); }

protected:
    ~TRemoteJob() = default;
};

class TRemoteJobs {
public:
    // Takes the engine's completion events and OnFtpQuit for its lifetime.
    explicit TRemoteJobs(TStarFtp& Ftp);
    ~TRemoteJobs();

    TRemoteJobs(const TRemoteJobs&) = delete;
    TRemoteJobs& operator=(const TRemoteJobs&) = delete;

    // Whether the next data connection is passive, asked before every listing and transfer a job
    // starts.
    std::function<bool()> OnPassive;
    // A line for the protocol log: the report of every finished upload, whoever started it.
    std::function<void(const QString& Line)> OnLog;

    // The completions of operations no job started, and the connection's end.
    TNotifyEvent OnDirectoryChanged;
    TNotifyEvent OnDirectoryCreated;
    TNotifyEvent OnEntryDeleted;
    TNotifyEvent OnFileRenamed;
    TNotifyEvent OnListingDone;
    TNotifyEvent OnFileStored;
    TNotifyEvent OnFileReceived;
    TNotifyEvent OnCommandDone;
    TNotifyEvent OnFtpQuit;

    // The operations a job may start. Each returns whether the engine took it; when it did, the job
    // hears of its end, and no other operation may start before that.
    bool ChangeDirectory(TRemoteJob& Job, const QByteArray& Dir);
    bool GetListing(TRemoteJob& Job);
    bool MakeDirectory(TRemoteJob& Job, const QByteArray& Dir);
    bool RemoveDirectory(TRemoteJob& Job, const QByteArray& Dir);
    bool DeleteFile(TRemoteJob& Job, const QByteArray& FileName);
    // ListedSize: the remote file's size as a listing gave it (-1: unknown), which spares the SIZE command;
    // ExactTime: its time where the listing stated it exactly (invalid: unknown), which spares MDTM.
    bool RetrieveFile(TRemoteJob& Job, const QByteArray& LocalFile, const QByteArray& RemoteFile, bool Resume,
                      std::int64_t ListedSize, const QDateTime& ExactTime);
    bool StoreFile(TRemoteJob& Job, const QByteArray& LocalFile, const QByteArray& RemoteFile, bool Resume);
    bool SendCommandLine(TRemoteJob& Job, const QByteArray& Line);
    // Stops the running transfer; it ends, failed, with its usual completion.
    void AbortTransfer();

    // Connected and doing nothing: an operation started now is taken.
    bool Ready() const;
    bool Connected() const { return FFtp.Connected(); }
    // A job's operation is running.
    bool JobRunning() const { return FRunning != nullptr; }
    // The last listing's entries.
    const QList<TFtpListEntry>& Entries() const;
    // The server's current directory as the engine knows it (TStarFtp::CurrentDirectory); empty when
    // unknown.
    const QByteArray& CurrentDirectory() const { return FFtp.CurrentDirectory(); }
    // The final line of the last reply to the command sent last; empty until one has come.
    const QByteArray& LastReply() const { return FLastReply; }
    // The directory the server named in its answer to the last PWD (a listing starts with one while the
    // engine does not know the directory: always after a relative CWD, as a folder walk's),
    // quotes and all (ui/texts/ReplyPath.h); empty once a CWD has gone out since, or when the answer
    // named none. It is the server's own word for where the session is, not the name it was asked for.
    const QByteArray& WorkingDirectory() const { return FWorkingDirectory; }
    // The "unique" fact of the listed directory's own line in the last machine listing (MLSD's
    // "type=cdir"), the server's identity of the folder whatever path led there; empty once a CWD or the
    // next listing has gone out, or when the listing gave none.
    const QByteArray& ListedDirectoryUnique() const { return FListedDirectoryUnique; }

    // The first error the engine reported since the last operation started, ftpeNone when none: what a
    // job that failed reads to tell a hiccup of the network from a refusal.
    FtpError LastError() const { return FLastError; }

    // The engine's reports, handed on by the window: the last reply, a refusal, and the running job's
    // progress and size.
    void NoteInfo(FtpInfo Info, const QByteArray& AddInfo);
    // An error the engine reported, with its code and as the user reads it: true when the running job
    // has taken it.
    bool NoteError(FtpError Code, const QString& Message);

private:
    // Runs Call as Job's operation: true when the engine took it.
    bool Start(TRemoteJob& Job, const std::function<void()>& Call);
    void Complete(TRemoteOperation Operation, const TNotifyEvent& Otherwise);
    void ConnectionEnded();

    TStarFtp& FFtp;
    // The job whose operation runs, or null.
    TRemoteJob* FRunning = nullptr;
    // Set by a refusal while Start's call runs; one per call, since handlers may nest.
    bool* FRefused = nullptr;
    QByteArray FLastReply;
    FtpError FLastError = ftpeNone;
    QByteArray FWorkingDirectory;
    QByteArray FListedDirectoryUnique;
    // A PWD is out and its 257 has not come yet: MKD answers 257 too, with another folder's path.
    bool FPwdSent = false;
};
