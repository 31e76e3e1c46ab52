// TTransferQueue: the files waiting to move between the local disk and the FTP server, one row each,
// and the rule that moves them one at a time. The engine moves one file at a time, so the queue starts
// a row, waits for the engine's completion event (TransferEnded) and only then starts the next. A row
// is done only when the engine reported success; otherwise it shows why it failed, or that it was
// skipped or cancelled, and a failed or cancelled row can be queued again (Retry).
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

struct TTransferItem {
    TTransferDirection Direction = tdUpload;
    QByteArray LocalPath;   // the local file, by its exact bytes
    QByteArray RemoteName;  // the remote file, relative to the server's current directory
    std::int64_t Size = -1; // what the source holds, from the disk, the listing or SIZE; -1 unknown
    QDateTime Modified;     // the source's time, from the disk or the listing; invalid when unknown
    // A folder's step instead of a file: an upload makes the remote folder RemoteName, a download
    // makes the local folder LocalPath and queues what the remote folder holds.
    bool Folder = false;
    // Set when the user already chose this exact target (the save dialog of "Download as..."): the
    // queue asks no question about it.
    bool TargetChosen = false;

    // Filled in by the queue.
    TTransferState State = tsWaiting;
    QDateTime TargetModified; // the existing target's time, for the question about it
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

    // Appends the items as waiting rows and starts the first when nothing runs. Items that come
    // skipped or failed (a folder walk's passed-over entries) keep that state and their reason.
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
    // The running row, or -1.
    int RunningRow() const { return FRunning; }
    bool Active() const { return FRunning >= 0; }

    // What the engine reports about the running row.
    void SizeKnown(std::int64_t Size);
    void Progress(std::int64_t Moved);
    // An error the engine reported for the running row, before its completion event.
    void NoteFailure(const QString& Reason);
    // The running folder step found its folder on the server; it ends as done all the same.
    void NoteAlreadyThere();
    // The running row's completion event; the next waiting row starts from here.
    void TransferEnded(bool Success);
    // The running row ended without moving anything, for a reason that is no failure (a folder that
    // leads back into itself); the next waiting row starts from here.
    void SkipRunning(const QString& Reason);
    // Puts Items right after the running row, so that a folder's contents come before what follows;
    // settled items keep their state, as in Add.
    void InsertAfterRunning(const QList<TTransferItem>& Items);

    // Stop: the running row ends as cancelled once the engine has stopped it; the rest go on.
    void StopRunning();
    // Cancel all: every waiting row is cancelled, and the running one stopped.
    void CancelAll();
    // Every waiting row is cancelled, and its outcome says why; the running one goes on.
    void CancelWaiting(const QString& Reason);
    // Failed and cancelled rows of this site's server (and rows of no site) wait again; the queue
    // starts when nothing runs.
    void Retry();
    // Takes away the rows that are done or skipped.
    void ClearFinished();
    // Starts the first waiting row when nothing runs, say after a new connection.
    void StartNext();

    // Starts the engine on the item; false when the engine cannot take it (no connection), which
    // leaves the row waiting and the queue stopped.
    std::function<bool(const TTransferItem& Item)> OnStart;
    // What is at the item's target now.
    std::function<TTarget(const TTransferItem& Item)> OnTarget;
    // The question about an existing target; ApplyToAll keeps the answer for the rest of this run.
    std::function<TConflictAnswer(const TTransferItem& Item, std::int64_t TargetSize, bool CanResume,
                                  bool& ApplyToAll)>
        OnConflict;
    // A run of the queue ended: nothing is left waiting, or the queue stopped.
    std::function<void()> OnIdle;
    // The running row stops the engine: the host calls AbortTransfer.
    std::function<void()> OnAbort;

private:
    // Whether the row may start as it stands, after the question about an existing target. A row
    // whose folder must be read first gets that folder's step inserted before it.
    bool SettleTarget(int Row);
    void InsertFolderStep(int Row);
    // The waiting rows inside a folder step that failed fail with it.
    void FailInside(const TTransferItem& Folder, TTransferState State);
    QByteArray FreeName(const TTransferItem& Item) const;
    void EndRun();
    void Finish(TTransferState State);
    void RowChanged(int Row);
    void RepaintRunning();

    bool RunsHere(const TTransferItem& Item) const;
    void MakeWaiting(int Row);

    QList<TTransferItem> FItems;
    TTransferSite FSite;
    int FRunning = -1;
    bool FStopRequested = false;
    // Whether this run of the queue started or skipped a row, so that its end is worth telling.
    bool FRunHadRows = false;
    std::optional<TConflictAnswer> FAnswerForAll;
    QElapsedTimer FClock;
    // Progress arrives per 2 KB block; the running row is repainted at most once per tick.
    QTimer FRepaint;
};

// The folder part of a path without its last "/" ("site/img" for "site/img/a.png"); empty when the
// path has no folder part, "/" for a name just under the root.
QByteArray ParentFolder(const QByteArray& Path);

// "12.3 MiB/s" and "1:05" (or "1:02:03") for the running row.
QString TransferRate(std::int64_t Bytes, qint64 Milliseconds);
QString TimeLeft(std::int64_t Remaining, std::int64_t Bytes, qint64 Milliseconds);
