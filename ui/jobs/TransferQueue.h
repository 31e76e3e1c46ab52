// TTransferQueue: the files waiting to move between the local disk and the FTP server, one row each,
// and the rule that moves them. Up to MaxRunning rows run at once (one per session of the runner); the
// queue starts a row, and once its completion (TransferEnded) comes, the next. A row inside a folder
// whose step has not ended yet waits for it, so a file never goes into a folder not yet made or read.
// Rows are named by an Id that stays theirs while rows come and go around them. A row is done only
// when the engine reported success; otherwise it shows why it failed, or that it was skipped or
// cancelled, and a failed or cancelled row can be queued again (Retry).
//
// A row whose failure the runner calls transient (ui/jobs/TransferRetry.h) waits and runs again by
// itself, a few times, each wait twice as long as the one before (the row counts down meanwhile); the
// run goes on while it waits, and the row holds no session. A try that moved bytes forward starts the
// count again, so a long transfer over a flaky link does not give up after a few hiccups that each
// moved data; a retry resumes where the bytes at the target end, and asks nothing. Stop and Cancel all
// end the waits (the rows end cancelled); Retry starts a waiting row at once.
//
// Before a row starts, a target that already exists is one question to the host (OnConflict):
// overwrite, overwrite only if the source is newer or only if the sizes differ, resume (offered when the
// existing file is shorter), skip or rename, optionally for every later conflict of the same queue run. A
// target the host cannot look at yet (a remote folder not read in this run) gets its folder's step first,
// which reads it; a folder step that fails takes the rows inside that folder with it, so none of them goes
// where it cannot be checked. The queue knows no engine and no widget: its runner (ui/jobs/TransferRunner.h)
// starts each transfer (OnStart) and tells it what the engine reports, and the window asks the question
// (OnConflict). It is also the table model of the queue panel (ui/views/TransferPanel.h). Everything runs on
// the user-interface thread.
#pragma once

#include "ui/jobs/TransferRetry.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

enum TTransferDirection : std::uint8_t {
    tdUpload = 0,
    tdDownload = 1,
};

enum TTransferState : std::uint8_t {
    tsWaiting = 0,
    tsRunning = 1,
    tsDone = 2,
    tsFailed = 3,
    tsSkipped = 4,
    tsCancelled = 5,
};

enum TConflictAnswer : std::uint8_t {
    caOverwrite = 0,
    caResume = 1,
    caSkip = 2,
    caRename = 3,
    // Overwrite when the source's time is later than the target's, else skip; unknown times skip.
    caOverwriteIfNewer = 4,
    // Overwrite when the sizes differ, else skip; an unknown size skips.
    caOverwriteIfSizeDiffers = 5,
};

enum TQueueColumn : int {
    qcDirection = 0,
    qcLocal = 1,
    qcRemote = 2,
    qcSize = 3,
    qcProgress = 4,
    qcRate = 5,
    qcTimeLeft = 6,
    qcOutcome = 7,
};

// What a row's target is before the row starts.
enum TTargetKind : std::uint8_t {
    tkAbsent = 0,  // nothing of that name: the transfer makes it
    tkFile = 1,    // a file: the question about an existing target
    tkFolder = 2,  // a folder where the file would go: the row fails, nothing is sent
    tkUnknown = 3, // the folder it goes into was not read: its folder step goes first
};

struct TTarget {
    // {tkFile, Size} stays enough where the time is not known.
    TTarget(TTargetKind Kind = tkAbsent, std::int64_t Size = -1, QDateTime Modified = {})
        : Kind(Kind), Size(Size), Modified(std::move(Modified)) {}

    TTargetKind Kind;
    std::int64_t Size;  // a file's size
    QDateTime Modified; // a file's time; invalid when unknown
};

// The server a row was queued on and the directory its remote name starts in: what the queue's store
// keeps of the session, so that a row kept from an earlier run goes back to its own server and path.
// Never a password.
struct TTransferSite {
    QByteArray Host;
    int Port = 0;
    QByteArray User;
    int Security = 0; // the session's TFtpSecurity
    QByteArray Directory;

    // The same server and login; the directory does not matter for where a row may run.
    bool SameServer(const TTransferSite& Other) const {
        return Host == Other.Host && Port == Other.Port && User == Other.User && Security == Other.Security;
    }
};
// A row's name for the runner, which holds on to it while other rows are inserted or cleared.
using TRowId = std::uint64_t;

struct TTransferItem {
    TTransferDirection Direction = tdUpload;
    QByteArray LocalPath;  // the local file, by its exact bytes
    QByteArray RemoteName; // the remote file, relative to RemoteHome
    // The remote directory the row's name starts from: the one the remote pane listed when it was
    // queued, so that browsing elsewhere meanwhile moves nothing.
    QByteArray RemoteHome;
    std::int64_t Size = -1; // what the source holds, from the disk, the listing or SIZE; -1 unknown
    QDateTime Modified;     // the source's time, from the disk or the listing; invalid when unknown
    // A download's Modified is the server's exact time (an MLSD listing's): the copy gets it as it is.
    bool ModifiedExact = false;
    // A folder's step instead of a file: an upload makes the remote folder RemoteName, a download
    // makes the local folder LocalPath and queues what the remote folder holds.
    bool Folder = false;
    // Set when the user already chose this exact target (the save dialog of "Download as..."): the
    // queue asks no question about it.
    bool TargetChosen = false;
    // A download's remote folder: the "unique" fact of the listing line that named it, by which a
    // folder walk knows it when another name leads to it again; empty when the listing gave none.
    QByteArray RemoteUnique;

    // Filled in by the queue.
    TRowId Id = 0;
    TTransferState State = tsWaiting;
    bool StopRequested = false; // Stop reached the row while it ran
    QDateTime TargetModified;   // the existing target's time, for the question about it
    bool Resume = false;
    std::int64_t Offset = 0; // bytes already at the target when resuming
    std::int64_t Moved = 0;  // bytes of this run
    QString Reason;          // why it failed
    // A folder step whose folder was on the server already: done, and it says so.
    bool AlreadyThere = false;
    // Where the row belongs; stamped with the queue's site when it is added.
    TTransferSite Site;
    // Kept from an earlier run of the program and not finished then: it waits for Retry (or
    // ResumeLastRun) on its own server, and resumes from a partial target without asking.
    bool FromLastRun = false;
    qint64 StartedMs = 0; // on the queue's clock, for the rate
    // The runner has the row but no session for it yet.
    bool AwaitingSession = false;
    // The running try's failure is worth another try (the runner's word, before the row ends).
    bool Transient = false;
    // Tries that failed since bytes last moved forward; a row waiting for its retry shows it.
    int Tries = 0;
    // When a row waiting for its retry starts again, on the queue's clock; -1 when it does not wait so.
    qint64 RetryAtMs = -1;
    // An earlier try put bytes at the target: the next one resumes from them.
    bool Wrote = false;
    // The run in which the row ended (the queue's count of runs), so that a folder step of an earlier
    // run is not taken for one that has just read its folder.
    int EndedInRun = 0;
};

// The queue as a whole: rows finished of all, bytes moved of all (what the sources hold, for the
// rows whose size is known), and this run's rate and time left.
struct TQueueTotals {
    int Rows = 0;
    int RowsFinished = 0; // done or skipped
    std::int64_t Bytes = 0;
    std::int64_t BytesDone = 0;
    std::int64_t Rate = 0; // bytes a second in this run; 0 while not known
    std::int64_t SecondsLeft = -1;
};

class TTransferQueue : public QAbstractTableModel {
    Q_OBJECT
public:
    // Row data of the progress column: the percent done, -1 while unknown.
    static constexpr int PercentRole = Qt::UserRole + 1;

    explicit TTransferQueue(QObject* Parent = nullptr);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

    // Appends the items as waiting rows and starts what may run. Items that come skipped or failed (a
    // folder walk's passed-over entries) keep that state and their reason.
    void Add(const QList<TTransferItem>& Items);
    // Appends rows kept from an earlier run as they are, starting none.
    void Restore(const QList<TTransferItem>& Items);
    // The session rows run on now and new rows are stamped with (its directory follows the remote
    // listing); a row of another server never starts.
    void SetSite(const TTransferSite& Site);
    const TTransferSite& Site() const { return FSite; }
    // The unfinished rows of the earlier run on this site's server wait again and the queue starts.
    void ResumeLastRun();
    const TTransferItem& Item(int Row) const { return FItems[Row]; }
    // The row of that Id, or -1 when it is gone.
    int RowOf(TRowId Id) const;
    // How many rows may run at once, at least 1 (1 until set); while rows run, more start at once when
    // it grows.
    int MaxRunning() const { return FMaxRunning; }
    void SetMaxRunning(int Count);
    int RunningCount() const { return FRunningCount; }
    bool Active() const { return FRunningCount > 0; }
    // Rows wait for their retry: the run has not ended.
    bool Retrying() const;
    // How failed tries are tried again (TRetryPolicy's defaults until set).
    const TRetryPolicy& RetryPolicy() const { return FRetryPolicy; }
    void SetRetryPolicy(const TRetryPolicy& Policy) { FRetryPolicy = Policy; }
    TQueueTotals Totals() const;

    // What the engine reports about a running row.
    void SizeKnown(TRowId Id, std::int64_t Size);
    void Progress(TRowId Id, std::int64_t Moved);
    // An error the engine reported for the running row, before its completion event.
    void NoteFailure(TRowId Id, const QString& Reason);
    // The running row's failure may go away by itself: it is tried again, unless it has been tried
    // as often as the policy allows.
    void NoteTransient(TRowId Id);
    // The running folder step found its folder on the server; it ends as done all the same.
    void NoteAlreadyThere(TRowId Id);
    // The runner's side of a running row: it waits for a session, and a session has taken it.
    void NoteAwaitingSession(TRowId Id);
    void NoteSessionTaken(TRowId Id);
    // The running row's completion event; the next waiting rows start from here.
    void TransferEnded(TRowId Id, bool Success);
    // The running row ended without moving anything, for a reason that is no failure (a folder that
    // leads back into itself); the next waiting rows start from here.
    void SkipRunning(TRowId Id, const QString& Reason);
    // Puts Items right after the running row, so that a folder's contents come before what follows;
    // settled items keep their state, as in Add.
    void InsertAfter(TRowId Id, const QList<TTransferItem>& Items);

    // Stop: the running rows end as cancelled once the engine has stopped them, and so do the rows
    // waiting for their retry; the rest go on.
    void StopRunning();
    // Cancel all: every waiting row is cancelled, and the running ones stopped.
    void CancelAll();
    // Every waiting row is cancelled, and its outcome says why; the running ones go on.
    void CancelWaiting(const QString& Reason);
    // Failed and cancelled rows of this site's server (and rows of no site) wait again, and rows
    // waiting for their retry wait no longer; the queue starts when nothing runs.
    void Retry();
    // Takes away the rows that are done or skipped.
    void ClearFinished();
    // Starts waiting rows while fewer than MaxRunning run, say after a new connection.
    void StartNext();

    // Starts the engine on the item; false when the engine cannot take it (no connection), which
    // leaves the row waiting and starts no other.
    std::function<bool(const TTransferItem& Item)> OnStart;
    // What is at the item's target now.
    std::function<TTarget(const TTransferItem& Item)> OnTarget;
    // The question about an existing target; ApplyToAll keeps the answer for the rest of this run.
    std::function<TConflictAnswer(const TTransferItem& Item, std::int64_t TargetSize, bool CanResume,
                                  bool& ApplyToAll)>
        OnConflict;
    // A run of the queue ended: nothing runs, and nothing more can start.
    std::function<void()> OnIdle;
    // The running row stops its engine: the host calls AbortTransfer.
    std::function<void(TRowId Id)> OnAbort;

private:
    // Starts the first row that may start; false when none did.
    bool StartOne();
    // A folder step before Row that has not ended holds Row's file or folder.
    bool HeldByFolder(int Row, const QList<int>& OpenSteps) const;
    TTransferItem* Running(TRowId Id);
    // Whether the row may start as it stands, after the question about an existing target. A row
    // whose folder must be read first gets that folder's step inserted before it.
    bool SettleTarget(int Row);
    void InsertFolderStep(int Row);
    // The waiting rows inside a folder step that failed fail with it.
    void FailInside(const TTransferItem& Folder, TTransferState State);
    QByteArray FreeName(const TTransferItem& Item) const;
    void EndRun();
    void Finish(int Row, TTransferState State);
    void RowChanged(int Row);
    void RepaintRunning();

    bool RunsHere(const TTransferItem& Item) const;
    void MakeWaiting(int Row);
    // The running row that failed waits for its retry; false when it is not to be tried again.
    bool ScheduleRetry(int Row);
    // Wakes the rows whose wait is over and repaints the countdowns of the others.
    void RetryTick();
    void StartRetryTick();
    // A waiting row (one waiting for its retry too) is cancelled.
    void CancelWaitingRow(int Row, const QString& Reason);
    void EndRunIfIdle();

    QList<TTransferItem> FItems;
    TTransferSite FSite;
    TRowId FLastId = 0;
    int FMaxRunning = 1;
    int FRunningCount = 0;
    // StartNext is starting rows (and may be asking about a target).
    bool FStarting = false;
    // Whether this run of the queue started or skipped a row, so that its end is worth telling.
    bool FRunHadRows = false;
    std::optional<TConflictAnswer> FAnswerForAll;
    // The rows' and the run's clock.
    QElapsedTimer FClock;
    qint64 FRunStartedMs = -1;
    // Bytes this run moved in rows that have ended.
    std::int64_t FRunBytes = 0;
    // Where RowOf found the last Id: the same rows are asked for again and again.
    mutable int FLastFound = 0;
    // Progress arrives per block; the running rows are repainted at most once per tick.
    QTimer FRepaint;
    TRetryPolicy FRetryPolicy;
    // The next row's retry or the next second of a countdown, whichever comes first.
    QTimer FRetryTimer;
    // Runs ended so far; the current run is the next one.
    int FRunsEnded = 0;
};

// The folder part of a path without its last "/" ("site/img" for "site/img/a.png"); empty when the
// path has no folder part, "/" for a name just under the root.
QByteArray ParentFolder(const QByteArray& Path);

// "12.3 MiB/s" and "1:05" (or "1:02:03") for the running row.
QString TransferRate(std::int64_t Bytes, qint64 Milliseconds);
QString TimeLeft(std::int64_t Remaining, std::int64_t Bytes, qint64 Milliseconds);
// "3 of 20 files, 1.5 MiB of 4.0 MiB, 2.0 MiB/s, 0:02 left": the rate and time left while it runs.
QString TotalsText(const TQueueTotals& Totals);
