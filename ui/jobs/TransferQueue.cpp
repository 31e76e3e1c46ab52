#include "ui/jobs/TransferQueue.h"

#include "ui/texts/EntryNames.h"
#include "ui/texts/Sizes.h"

#include <algorithm>
#include <iterator>

namespace {

// Often enough to watch a row run, seldom enough that repainting costs a transfer nothing.
constexpr int RepaintMs = 100;

// A retry's countdown shows whole seconds.
constexpr qint64 CountdownStepMs = 1000;

// A LIST gives minutes only, and a copy's time may lag its source by a little: a minute apart is the
// same time.
constexpr qint64 SameTimeSeconds = 60;

// Whether a conditional overwrite applies to this row; what cannot be told (an unknown time or size)
// keeps the target.
bool OverwriteWhen(TConflictAnswer Answer, const TTransferItem& Item, const TTarget& Target) {
    if (Answer == caOverwriteIfNewer)
        return Item.Modified.isValid() && Target.Modified.isValid() &&
               Target.Modified.secsTo(Item.Modified) > SameTimeSeconds;
    return Item.Size >= 0 && Target.Size >= 0 && Item.Size != Target.Size;
}

const char* const ColumnTitles[] = {"Direction", "Local file", "Remote file", "Size",
                                    "Progress",  "Rate",       "Time left",   "Outcome"};

QString Clock(qint64 Seconds) {
    const qint64 Hours = Seconds / 3600;
    const QString MinutesSeconds = QStringLiteral("%1:%2")
                                       .arg((Seconds / 60) % 60, Hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                       .arg(Seconds % 60, 2, 10, QLatin1Char('0'));
    return Hours > 0 ? QStringLiteral("%1:%2").arg(Hours).arg(MinutesSeconds) : MinutesSeconds;
}

// "name (2).ext" for the second name of "name.ext"; a leading dot is part of the stem.
QByteArray NumberedName(const QByteArray& Name, int Number) {
    const qsizetype Dot = Name.lastIndexOf('.');
    const QByteArray Suffix = " (" + QByteArray::number(Number) + ")";
    if (Dot <= 0)
        return Name + Suffix;
    return Name.left(Dot) + Suffix + Name.mid(Dot);
}

} // namespace

QByteArray ParentFolder(const QByteArray& Path) {
    QByteArray Folder = DirectoryPart(Path);
    if (Folder.size() > 1)
        Folder.chop(1);
    return Folder;
}

QString TransferRate(std::int64_t Bytes, qint64 Milliseconds) {
    if (Milliseconds <= 0)
        return QString();
    return HumanSize(Bytes * 1000 / Milliseconds) + QStringLiteral("/s");
}

QString TimeLeft(std::int64_t Remaining, std::int64_t Bytes, qint64 Milliseconds) {
    if (Bytes <= 0 || Milliseconds <= 0 || Remaining < 0)
        return QString();
    return Clock(
        static_cast<qint64>(double(Remaining) * double(Milliseconds) / double(Bytes) / 1000.0 + 0.5));
}

QString TotalsText(const TQueueTotals& Totals) {
    QString Text = QStringLiteral("%1 of %2 files, %3 of %4")
                       .arg(Totals.RowsFinished)
                       .arg(Totals.Rows)
                       .arg(HumanSize(Totals.BytesDone), HumanSize(Totals.Bytes));
    if (Totals.Rate > 0)
        Text += QStringLiteral(", ") + HumanSize(Totals.Rate) + QStringLiteral("/s");
    if (Totals.SecondsLeft >= 0)
        Text += QStringLiteral(", ") + Clock(Totals.SecondsLeft) + QStringLiteral(" left");
    return Text;
}

TTransferQueue::TTransferQueue(QObject* Parent) : QAbstractTableModel(Parent) {
    FClock.start();
    FRepaint.setSingleShot(true);
    FRepaint.setInterval(RepaintMs);
    connect(&FRepaint, &QTimer::timeout, this, [this] { RepaintRunning(); });
    FRetryTimer.setSingleShot(true);
    connect(&FRetryTimer, &QTimer::timeout, this, [this] { RetryTick(); });
}

int TTransferQueue::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

int TTransferQueue::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(std::size(ColumnTitles));
}

QVariant TTransferQueue::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 || Section >= columnCount())
        return QAbstractTableModel::headerData(Section, Orientation, Role);
    return QLatin1String(ColumnTitles[Section]);
}

QVariant TTransferQueue::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= rowCount())
        return QVariant();
    const TTransferItem& Item = FItems[Index.row()];
    const bool Running = Item.State == tsRunning && !Item.AwaitingSession;
    const qint64 RunningMs = FClock.elapsed() - Item.StartedMs;
    const std::int64_t Reached = Item.Offset + Item.Moved;
    int Percent = -1;
    if (Item.State == tsDone)
        Percent = 100;
    else if (Item.Size > 0)
        Percent = static_cast<int>(std::min<std::int64_t>(100, Reached * 100 / Item.Size));
    else if (Item.Size == 0 && Running)
        Percent = 0;
    if (Role == PercentRole)
        return Percent;
    if (Role == Qt::ToolTipRole && Index.column() == qcSize)
        return ExactSize(Item.Size);
    if (Role == Qt::ToolTipRole && Index.column() == qcOutcome)
        return Item.Reason;
    if (Role != Qt::DisplayRole)
        return QVariant();
    switch (Index.column()) {
    case qcDirection:
        if (Item.Folder)
            return QStringLiteral("New folder");
        return Item.Direction == tdUpload ? QStringLiteral("Upload") : QStringLiteral("Download");
    case qcLocal:
        return DisplayName(Item.LocalPath);
    case qcRemote:
        return DisplayName(Item.RemoteName);
    case qcSize:
        return HumanSize(Item.Size);
    case qcProgress:
        return Percent < 0 ? QString() : QStringLiteral("%1%").arg(Percent);
    case qcRate:
        return Running ? TransferRate(Item.Moved, RunningMs) : QString();
    case qcTimeLeft:
        return Running && Item.Size >= 0 ? TimeLeft(Item.Size - Reached, Item.Moved, RunningMs) : QString();
    case qcOutcome:
        switch (Item.State) {
        case tsWaiting:
            if (Item.RetryAtMs >= 0) {
                const qint64 Left = std::max<qint64>(Item.RetryAtMs - FClock.elapsed(), 0);
                return QStringLiteral("Retrying in %1 s (%2 of %3): %4")
                    .arg((Left + CountdownStepMs - 1) / CountdownStepMs)
                    .arg(Item.Tries)
                    .arg(FRetryPolicy.Count)
                    .arg(Item.Reason);
            }
            return QStringLiteral("Waiting");
        case tsRunning:
            if (Item.AwaitingSession)
                return QStringLiteral("Waiting for a connection");
            return Item.Resume ? QStringLiteral("Resuming") : QStringLiteral("Running");
        case tsDone:
            return Item.AlreadyThere ? QStringLiteral("Done (already there)") : QStringLiteral("Done");
        case tsFailed:
            return QStringLiteral("Failed: ") + Item.Reason;
        case tsSkipped:
            return Item.Reason.isEmpty() ? QStringLiteral("Skipped")
                                         : QStringLiteral("Skipped: ") + Item.Reason;
        case tsCancelled:
            if (Item.FromLastRun)
                return QStringLiteral("Interrupted: ") + Item.Reason;
            return Item.Reason.isEmpty() ? QStringLiteral("Cancelled")
                                         : QStringLiteral("Cancelled: ") + Item.Reason;
        }
        break;
    default:
        break;
    }
    return QVariant();
}

void TTransferQueue::Add(const QList<TTransferItem>& Items) {
    if (Items.isEmpty())
        return;
    beginInsertRows(QModelIndex(), rowCount(), rowCount() + static_cast<int>(Items.size()) - 1);
    for (TTransferItem Item : Items) {
        if (Item.State != tsSkipped && Item.State != tsFailed)
            Item.State = tsWaiting;
        if (Item.Site.Host.isEmpty())
            Item.Site = FSite;
        Item.Id = ++FLastId;
        FItems.append(std::move(Item));
    }
    endInsertRows();
    StartNext();
}

void TTransferQueue::Restore(const QList<TTransferItem>& Items) {
    if (Items.isEmpty())
        return;
    beginInsertRows(QModelIndex(), rowCount(), rowCount() + static_cast<int>(Items.size()) - 1);
    for (TTransferItem Item : Items) {
        Item.Id = ++FLastId;
        FItems.append(std::move(Item));
    }
    endInsertRows();
}

void TTransferQueue::SetSite(const TTransferSite& Site) {
    FSite = Site;
}

void TTransferQueue::ResumeLastRun() {
    for (int Row = 0; Row < rowCount(); ++Row)
        if (FItems[Row].FromLastRun && FItems[Row].State != tsWaiting && FItems[Row].State != tsRunning &&
            RunsHere(FItems[Row]))
            MakeWaiting(Row);
    StartNext();
}

// Rows queued before any session was known (the host's own tests) run on any.
bool TTransferQueue::RunsHere(const TTransferItem& Item) const {
    return Item.Site.Host.isEmpty() || Item.Site.SameServer(FSite);
}

int TTransferQueue::RowOf(TRowId Id) const {
    const int Count = rowCount();
    for (int Step = 0; Step < Count; ++Step) {
        const int Row = (FLastFound + Step) % Count;
        if (FItems[Row].Id == Id) {
            FLastFound = Row;
            return Row;
        }
    }
    return -1;
}

TTransferItem* TTransferQueue::Running(TRowId Id) {
    const int Row = RowOf(Id);
    return Row >= 0 && FItems[Row].State == tsRunning ? &FItems[Row] : nullptr;
}

// A run that goes on takes the room at once; a queue at rest waits to be started.
void TTransferQueue::SetMaxRunning(int Count) {
    FMaxRunning = std::max(1, Count);
    if (FRunningCount > 0)
        StartNext();
}

TQueueTotals TTransferQueue::Totals() const {
    TQueueTotals Totals;
    std::int64_t RunningBytes = 0;
    for (const TTransferItem& Item : FItems) {
        if (Item.Folder)
            continue;
        ++Totals.Rows;
        if (Item.State == tsDone || Item.State == tsSkipped)
            ++Totals.RowsFinished;
        if (Item.Size < 0)
            continue;
        Totals.Bytes += Item.Size;
        if (Item.State == tsDone)
            Totals.BytesDone += Item.Size;
        else if (Item.State == tsRunning) {
            Totals.BytesDone += std::min(Item.Size, Item.Offset + Item.Moved);
            RunningBytes += Item.Moved;
        } else if (Item.State == tsWaiting && Item.RetryAtMs >= 0) {
            // Its retry resumes from what the tries before wrote: those bytes stay done.
            Totals.BytesDone += std::min(Item.Size, Item.Offset);
        }
    }
    const qint64 RunMs = FRunStartedMs < 0 ? 0 : FClock.elapsed() - FRunStartedMs;
    if (Active() && RunMs > 0) {
        Totals.Rate = (FRunBytes + RunningBytes) * 1000 / RunMs;
        if (Totals.Rate > 0)
            Totals.SecondsLeft = (Totals.Bytes - Totals.BytesDone + Totals.Rate - 1) / Totals.Rate;
    }
    return Totals;
}

void TTransferQueue::SizeKnown(TRowId Id, std::int64_t Size) {
    TTransferItem* Item = Running(Id);
    if (Item == nullptr || Size < 0)
        return;
    // A resumed upload's SIZE total is the whole file's; a download's is the whole remote file.
    if (Item->Size < 0 || Item->Direction == tdDownload)
        Item->Size = Size;
    RowChanged(RowOf(Id));
}

void TTransferQueue::Progress(TRowId Id, std::int64_t Moved) {
    TTransferItem* Item = Running(Id);
    if (Item == nullptr)
        return;
    Item->Moved = Moved;
    if (!FRepaint.isActive())
        FRepaint.start();
}

void TTransferQueue::NoteFailure(TRowId Id, const QString& Reason) {
    TTransferItem* Item = Running(Id);
    if (Item != nullptr && Item->Reason.isEmpty())
        Item->Reason = Reason;
}

void TTransferQueue::NoteTransient(TRowId Id) {
    if (TTransferItem* Item = Running(Id))
        Item->Transient = true;
}

void TTransferQueue::NoteAlreadyThere(TRowId Id) {
    TTransferItem* Item = Running(Id);
    if (Item != nullptr && Item->Folder)
        Item->AlreadyThere = true;
}

void TTransferQueue::NoteAwaitingSession(TRowId Id) {
    if (TTransferItem* Item = Running(Id)) {
        Item->AwaitingSession = true;
        RowChanged(RowOf(Id));
    }
}

// The rate counts from here: the wait for a session moved nothing.
void TTransferQueue::NoteSessionTaken(TRowId Id) {
    TTransferItem* Item = Running(Id);
    if (Item == nullptr || !Item->AwaitingSession)
        return;
    Item->AwaitingSession = false;
    Item->StartedMs = FClock.elapsed();
    RowChanged(RowOf(Id));
}

// Only the engine's word makes a row done; a stop the user asked for shows as cancelled.
void TTransferQueue::TransferEnded(TRowId Id, bool Success) {
    TTransferItem* Item = Running(Id);
    if (Item == nullptr)
        return;
    const int Row = RowOf(Id);
    const TTransferState Stopped = Item->StopRequested ? tsCancelled : tsFailed;
    if (!Success && !Item->StopRequested && ScheduleRetry(Row)) {
        StartNext();
        return;
    }
    if (Item->Folder && !Success) {
        if (Item->Reason.isEmpty())
            Item->Reason = Item->Direction == tdUpload ? QStringLiteral("the server did not make the folder")
                                                       : QStringLiteral("the server did not list the folder");
        const TTransferItem Folder = *Item;
        Finish(Row, Stopped);
        FailInside(Folder, Stopped);
    } else if (Success)
        Finish(Row, tsDone);
    else {
        if (Item->Reason.isEmpty() && Stopped == tsFailed)
            Item->Reason = QStringLiteral("The transfer did not complete.");
        Finish(Row, Stopped);
    }
    StartNext();
}

void TTransferQueue::SkipRunning(TRowId Id, const QString& Reason) {
    TTransferItem* Item = Running(Id);
    if (Item == nullptr)
        return;
    Item->Reason = Reason;
    Finish(RowOf(Id), tsSkipped);
    StartNext();
}

void TTransferQueue::InsertAfter(TRowId Id, const QList<TTransferItem>& Items) {
    const int Row = RowOf(Id);
    if (Row < 0 || Items.isEmpty())
        return;
    beginInsertRows(QModelIndex(), Row + 1, Row + static_cast<int>(Items.size()));
    for (qsizetype Index = 0; Index < Items.size(); ++Index) {
        TTransferItem Item = Items[Index];
        if (Item.State != tsSkipped && Item.State != tsFailed)
            Item.State = tsWaiting;
        Item.Id = ++FLastId;
        Item.Site = FItems[Row].Site;
        FItems.insert(Row + 1 + Index, std::move(Item));
    }
    endInsertRows();
}

// Each running row is told apart: its engine ends it, cancelled, with its completion.
void TTransferQueue::StopRunning() {
    QList<TRowId> Stopping;
    for (int Row = 0; Row < rowCount(); ++Row) {
        TTransferItem& Item = FItems[Row];
        if (Item.State == tsRunning && !Item.StopRequested) {
            Item.StopRequested = true;
            Stopping.append(Item.Id);
        } else if (Item.State == tsWaiting && Item.RetryAtMs >= 0) {
            CancelWaitingRow(Row, QString());
        }
    }
    for (const TRowId Id : Stopping)
        if (OnAbort && Running(Id) != nullptr)
            OnAbort(Id);
    EndRunIfIdle();
}

void TTransferQueue::CancelAll() {
    CancelWaiting(QString());
    StopRunning();
}

void TTransferQueue::CancelWaiting(const QString& Reason) {
    for (int Row = 0; Row < rowCount(); ++Row)
        if (FItems[Row].State == tsWaiting)
            CancelWaitingRow(Row, Reason);
    EndRunIfIdle();
}

void TTransferQueue::CancelWaitingRow(int Row, const QString& Reason) {
    TTransferItem& Item = FItems[Row];
    Item.State = tsCancelled;
    Item.Reason = Reason;
    Item.RetryAtMs = -1;
    RowChanged(Row);
}

void TTransferQueue::Retry() {
    for (int Row = 0; Row < rowCount(); ++Row) {
        TTransferItem& Item = FItems[Row];
        if ((Item.State == tsFailed || Item.State == tsCancelled) && RunsHere(Item))
            MakeWaiting(Row);
        else if (Item.State == tsWaiting)
            Item.RetryAtMs = -1;
    }
    StartNext();
}

void TTransferQueue::MakeWaiting(int Row) {
    TTransferItem& Item = FItems[Row];
    Item.State = tsWaiting;
    Item.Reason.clear();
    Item.Moved = 0;
    Item.Offset = 0;
    Item.Resume = false;
    Item.AlreadyThere = false;
    Item.Tries = 0;
    Item.Wrote = false;
    Item.RetryAtMs = -1;
    RowChanged(Row);
}

void TTransferQueue::ClearFinished() {
    beginResetModel();
    QList<TTransferItem> Kept;
    for (const TTransferItem& Item : FItems)
        if (Item.State != tsDone && Item.State != tsSkipped)
            Kept.append(Item);
    FItems = std::move(Kept);
    FLastFound = 0;
    endResetModel();
}

// OnStart may end a row at once (a refusal), which comes back here: the loop starts rows only while
// there is room, and the run ends once nothing runs and nothing could start.
// The question about an existing target runs an event loop of its own, in which other rows end: their
// StartNext leaves the starting to the loop already under way, which would otherwise ask about the
// same row twice.
void TTransferQueue::StartNext() {
    if (FStarting)
        return;
    FStarting = true;
    while (FRunningCount < FMaxRunning) {
        if (!StartOne())
            break;
    }
    FStarting = false;
    EndRunIfIdle();
}

void TTransferQueue::EndRunIfIdle() {
    if (FRunningCount == 0 && !FStarting && !Retrying())
        EndRun();
}

bool TTransferQueue::Retrying() const {
    return std::any_of(FItems.cbegin(), FItems.cend(), [](const TTransferItem& Item) {
        return Item.State == tsWaiting && Item.RetryAtMs >= 0;
    });
}

// A try that moved bytes forward starts the count again: a long transfer over a flaky link gets the
// policy's tries for every stretch that moves nothing, not for the whole file, so that five hiccups
// which each moved data do not end it. What this try wrote stays where it is, and the next try resumes
// from it.
bool TTransferQueue::ScheduleRetry(int Row) {
    TTransferItem& Item = FItems[Row];
    if (!std::exchange(Item.Transient, false) || FRetryPolicy.Count <= 0)
        return false;
    if (Item.Moved > 0)
        Item.Tries = 0;
    if (Item.Tries >= FRetryPolicy.Count)
        return false;
    ++Item.Tries;
    if (Item.Reason.isEmpty())
        Item.Reason = QStringLiteral("The transfer did not complete.");
    Item.Wrote |= Item.Moved > 0;
    Item.Offset += Item.Moved;
    FRunBytes += Item.Moved;
    Item.Moved = 0;
    Item.AwaitingSession = false;
    Item.State = tsWaiting;
    Item.RetryAtMs = FClock.elapsed() + FRetryPolicy.DelayMs(Item.Tries);
    --FRunningCount;
    RowChanged(Row);
    StartRetryTick();
    return true;
}

void TTransferQueue::StartRetryTick() {
    qint64 Next = -1;
    for (const TTransferItem& Item : FItems)
        if (Item.State == tsWaiting && Item.RetryAtMs >= 0 && (Next < 0 || Item.RetryAtMs < Next))
            Next = Item.RetryAtMs;
    if (Next < 0) {
        FRetryTimer.stop();
        return;
    }
    FRetryTimer.start(static_cast<int>(std::clamp<qint64>(Next - FClock.elapsed(), 0, CountdownStepMs)));
}

void TTransferQueue::RetryTick() {
    const qint64 Now = FClock.elapsed();
    bool Due = false;
    for (int Row = 0; Row < rowCount(); ++Row) {
        TTransferItem& Item = FItems[Row];
        if (Item.State != tsWaiting || Item.RetryAtMs < 0)
            continue;
        if (Item.RetryAtMs <= Now) {
            Item.RetryAtMs = -1;
            Due = true;
        }
        RowChanged(Row);
    }
    StartRetryTick();
    if (Due)
        StartNext();
}

bool TTransferQueue::StartOne() {
    // The folder steps met so far that have not ended, so one pass tells every row whether it waits.
    QList<int> OpenSteps;
    for (int Row = 0; Row < rowCount(); ++Row) {
        const TTransferItem& Candidate = FItems[Row];
        const bool Open = Candidate.State == tsWaiting || Candidate.State == tsRunning;
        if (!Open)
            continue;
        const bool Held = HeldByFolder(Row, OpenSteps);
        if (Candidate.Folder)
            OpenSteps.append(Row);
        if (Candidate.State != tsWaiting || Candidate.RetryAtMs >= 0 || Held || !RunsHere(Candidate))
            continue;
        FRunHadRows = true;
        // A retry goes on as the first try was decided, from what the tries before it wrote; a folder
        // step the target asks for goes in at Row, before the file, and starts first.
        if (Candidate.Tries > 0)
            FItems[Row].Resume |= Candidate.Wrote;
        else if (!SettleTarget(Row))
            continue;
        TTransferItem& Item = FItems[Row];
        Item.Moved = 0;
        Item.Reason.clear();
        Item.AlreadyThere = false;
        Item.StopRequested = false;
        Item.Transient = false;
        Item.AwaitingSession = false;
        Item.State = tsRunning;
        Item.StartedMs = FClock.elapsed();
        if (FRunStartedMs < 0) {
            FRunStartedMs = Item.StartedMs;
            FRunBytes = 0;
        }
        ++FRunningCount;
        const TRowId Id = Item.Id;
        if (!OnStart || !OnStart(Item)) {
            if (TTransferItem* Refused = Running(Id)) {
                Refused->State = tsWaiting;
                --FRunningCount;
            }
            RowChanged(RowOf(Id));
            return false;
        }
        if (const int Started = RowOf(Id); Started >= 0)
            RowChanged(Started);
        return true;
    }
    return false;
}

// Held: an upload into a folder not made yet, or a folder inside one; a download's rows only come
// once its folder is read, and a folder step whose contents are still to come holds nothing.
bool TTransferQueue::HeldByFolder(int Row, const QList<int>& OpenSteps) const {
    const TTransferItem& Item = FItems[Row];
    for (const int Step : OpenSteps) {
        const TTransferItem& Folder = FItems[Step];
        if (Folder.Direction == Item.Direction && Folder.RemoteHome == Item.RemoteHome &&
            Item.RemoteName.startsWith(Folder.RemoteName + '/'))
            return true;
    }
    return false;
}

void TTransferQueue::EndRun() {
    FAnswerForAll.reset();
    FRunStartedMs = -1;
    if (!FRunHadRows)
        return;
    FRunHadRows = false;
    ++FRunsEnded;
    if (OnIdle)
        OnIdle();
}

// A resume the existing file does not allow (it is as long as the source, or longer) skips the row:
// what is there is kept, and no byte of it is lost. A folder in the file's place is never replaced.
// An upload into a folder not read in this run starts that folder's step instead, which reads it (or
// fails, and this row with it); only a folder step that has just read it and still left it unknown
// fails the row, so that the two never take turns for ever.
bool TTransferQueue::SettleTarget(int Row) {
    TTransferItem& Item = FItems[Row];
    Item.Resume = false;
    Item.Offset = 0;
    if (Item.TargetChosen || Item.Folder || !OnTarget)
        return true;
    const TTarget Target = OnTarget(Item);
    switch (Target.Kind) {
    case tkAbsent:
        return true;
    case tkFile:
        break;
    case tkFolder:
        Item.State = tsFailed;
        Item.Reason = QStringLiteral("a folder of that name is there already");
        RowChanged(Row);
        return false;
    case tkUnknown: {
        const QByteArray Folder = ParentFolder(Item.RemoteName);
        const bool JustRead =
            std::any_of(FItems.cbegin(), FItems.cbegin() + Row, [&](const TTransferItem& Step) {
                return Step.Folder && Step.State == tsDone && Step.EndedInRun == FRunsEnded &&
                       Step.Direction == Item.Direction && Step.RemoteHome == Item.RemoteHome &&
                       Step.RemoteName == Folder;
            });
        if (Item.Direction == tdUpload && !Folder.isEmpty() && !JustRead) {
            InsertFolderStep(Row);
            return true;
        }
        Item.State = tsFailed;
        Item.Reason = QStringLiteral("what the folder holds on the server could not be read");
        RowChanged(Row);
        return false;
    }
    }
    const std::int64_t Existing = Target.Size;
    // A target of unknown size (a listing that gave none) cannot be resumed: there is no offset to
    // start from.
    const bool CanResume = Item.Size >= 0 && Existing >= 0 && Existing < Item.Size;
    Item.TargetModified = Target.Modified;
    TConflictAnswer Answer = caSkip;
    if (Item.FromLastRun && CanResume) {
        // The partial target of an interrupted run is this row's own: go on from it.
        Answer = caResume;
    } else if (FAnswerForAll) {
        Answer = *FAnswerForAll;
    } else if (OnConflict) {
        bool ApplyToAll = false;
        Answer = OnConflict(Item, Existing, CanResume, ApplyToAll);
        if (ApplyToAll)
            FAnswerForAll = Answer;
    }
    if (Answer == caResume && !CanResume)
        Answer = caSkip;
    if (Answer == caOverwriteIfNewer || Answer == caOverwriteIfSizeDiffers)
        Answer = OverwriteWhen(Answer, Item, Target) ? caOverwrite : caSkip;
    switch (Answer) {
    case caOverwrite:
        return true;
    case caResume:
        Item.Resume = true;
        Item.Offset = Existing;
        return true;
    case caRename:
        if (Item.Direction == tdDownload)
            Item.LocalPath = FreeName(Item);
        else
            Item.RemoteName = FreeName(Item);
        RowChanged(Row);
        return true;
    case caSkip:
    case caOverwriteIfNewer:
    case caOverwriteIfSizeDiffers:
        break;
    }
    Item.State = tsSkipped;
    RowChanged(Row);
    return false;
}

// The first numbered name of the target that is not taken; past ten thousand taken names the last
// one tried, which the transfer then replaces as Overwrite would.
QByteArray TTransferQueue::FreeName(const TTransferItem& Item) const {
    constexpr int LastNumber = 10000;
    const QByteArray& Target = Item.Direction == tdDownload ? Item.LocalPath : Item.RemoteName;
    const QByteArray Folder = DirectoryPart(Target);
    const QByteArray Name = FileNamePart(Target);
    TTransferItem Candidate = Item;
    QByteArray& Numbered = Item.Direction == tdDownload ? Candidate.LocalPath : Candidate.RemoteName;
    for (int Number = 2; Number <= LastNumber; ++Number) {
        Numbered = Folder + NumberedName(Name, Number);
        if (OnTarget(Candidate).Kind == tkAbsent)
            break;
    }
    return Numbered;
}

// The step of the folder Row's file goes into, made from the file's own row: the same local and
// remote folders the tree had when it was queued.
void TTransferQueue::InsertFolderStep(int Row) {
    TTransferItem Folder;
    Folder.Direction = FItems[Row].Direction;
    Folder.Folder = true;
    Folder.LocalPath = ParentFolder(FItems[Row].LocalPath);
    Folder.RemoteName = ParentFolder(FItems[Row].RemoteName);
    Folder.Site = FItems[Row].Site;
    Folder.RemoteHome = FItems[Row].RemoteHome;
    Folder.Id = ++FLastId;
    beginInsertRows(QModelIndex(), Row, Row);
    FItems.insert(Row, std::move(Folder));
    endInsertRows();
}

// Only uploads have rows inside a folder step before it runs: a download's come from its listing.
void TTransferQueue::FailInside(const TTransferItem& Folder, TTransferState State) {
    if (Folder.Direction != tdUpload)
        return;
    const QByteArray Inside = Folder.RemoteName + '/';
    for (int Row = 0; Row < rowCount(); ++Row) {
        TTransferItem& Item = FItems[Row];
        if (Item.State != tsWaiting || Item.Direction != tdUpload || Item.RemoteHome != Folder.RemoteHome ||
            !Item.RemoteName.startsWith(Inside))
            continue;
        Item.State = State;
        Item.Reason = QStringLiteral("not sent, as its folder %1 could not be made or opened")
                          .arg(DisplayName(Folder.RemoteName));
        RowChanged(Row);
    }
}

void TTransferQueue::Finish(int Row, TTransferState State) {
    FItems[Row].State = State;
    FItems[Row].EndedInRun = FRunsEnded;
    FItems[Row].AwaitingSession = false;
    if (State == tsDone || State == tsSkipped)
        FItems[Row].FromLastRun = false;
    FRunBytes += FItems[Row].Moved;
    --FRunningCount;
    RowChanged(Row);
}

void TTransferQueue::RowChanged(int Row) {
    emit dataChanged(index(Row, 0), index(Row, columnCount() - 1));
}

void TTransferQueue::RepaintRunning() {
    for (int Row = 0; Row < rowCount(); ++Row)
        if (FItems[Row].State == tsRunning)
            RowChanged(Row);
}
