#include "ui/jobs/TransferQueue.h"

#include "ui/texts/EntryNames.h"
#include "ui/texts/Sizes.h"

#include <algorithm>
#include <iterator>

namespace {

// Often enough to watch a row run, seldom enough that repainting costs a transfer nothing.
constexpr int RepaintMs = 100;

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

TTransferQueue::TTransferQueue(QObject* Parent) : QAbstractTableModel(Parent) {
    FRepaint.setSingleShot(true);
    FRepaint.setInterval(RepaintMs);
    connect(&FRepaint, &QTimer::timeout, this, [this] { RepaintRunning(); });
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
    const bool Running = Index.row() == FRunning;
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
        return Running ? TransferRate(Item.Moved, FClock.elapsed()) : QString();
    case qcTimeLeft:
        return Running && Item.Size >= 0 ? TimeLeft(Item.Size - Reached, Item.Moved, FClock.elapsed())
                                         : QString();
    case qcOutcome:
        switch (Item.State) {
        case tsWaiting:
            return QStringLiteral("Waiting");
        case tsRunning:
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
        FItems.append(std::move(Item));
    }
    endInsertRows();
    StartNext();
}

void TTransferQueue::Restore(const QList<TTransferItem>& Items) {
    if (Items.isEmpty())
        return;
    beginInsertRows(QModelIndex(), rowCount(), rowCount() + static_cast<int>(Items.size()) - 1);
    FItems.append(Items);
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

void TTransferQueue::SizeKnown(std::int64_t Size) {
    if (FRunning < 0 || Size < 0)
        return;
    TTransferItem& Item = FItems[FRunning];
    // A resumed upload's SIZE total is the whole file's; a download's is the whole remote file.
    if (Item.Size < 0 || Item.Direction == tdDownload)
        Item.Size = Size;
    RowChanged(FRunning);
}

void TTransferQueue::Progress(std::int64_t Moved) {
    if (FRunning < 0)
        return;
    FItems[FRunning].Moved = Moved;
    if (!FRepaint.isActive())
        FRepaint.start();
}

void TTransferQueue::NoteFailure(const QString& Reason) {
    if (FRunning >= 0 && FItems[FRunning].Reason.isEmpty())
        FItems[FRunning].Reason = Reason;
}

void TTransferQueue::NoteAlreadyThere() {
    if (FRunning >= 0 && FItems[FRunning].Folder)
        FItems[FRunning].AlreadyThere = true;
}

// Only the engine's word makes a row done; a stop the user asked for shows as cancelled.
void TTransferQueue::TransferEnded(bool Success) {
    if (FRunning < 0)
        return;
    TTransferItem& Item = FItems[FRunning];
    if (Item.Folder && !Success) {
        if (Item.Reason.isEmpty())
            Item.Reason = Item.Direction == tdUpload ? QStringLiteral("the server did not make the folder")
                                                     : QStringLiteral("the server did not list the folder");
        const TTransferItem Folder = Item;
        const TTransferState State = FStopRequested ? tsCancelled : tsFailed;
        Finish(State);
        FailInside(Folder, State);
    } else if (Success)
        Finish(tsDone);
    else if (FStopRequested)
        Finish(tsCancelled);
    else {
        if (Item.Reason.isEmpty())
            Item.Reason = QStringLiteral("The transfer did not complete.");
        Finish(tsFailed);
    }
    StartNext();
}

void TTransferQueue::SkipRunning(const QString& Reason) {
    if (FRunning < 0)
        return;
    FItems[FRunning].Reason = Reason;
    Finish(tsSkipped);
    StartNext();
}

void TTransferQueue::InsertAfterRunning(const QList<TTransferItem>& Items) {
    if (FRunning < 0 || Items.isEmpty())
        return;
    beginInsertRows(QModelIndex(), FRunning + 1, FRunning + static_cast<int>(Items.size()));
    for (qsizetype Index = 0; Index < Items.size(); ++Index) {
        TTransferItem Item = Items[Index];
        if (Item.State != tsSkipped && Item.State != tsFailed)
            Item.State = tsWaiting;
        Item.Site = FItems[FRunning].Site;
        FItems.insert(FRunning + 1 + Index, std::move(Item));
    }
    endInsertRows();
}

void TTransferQueue::StopRunning() {
    if (FRunning < 0)
        return;
    FStopRequested = true;
    if (OnAbort)
        OnAbort();
}

void TTransferQueue::CancelAll() {
    CancelWaiting(QString());
    StopRunning();
}

void TTransferQueue::CancelWaiting(const QString& Reason) {
    for (int Row = 0; Row < rowCount(); ++Row) {
        if (FItems[Row].State == tsWaiting) {
            FItems[Row].State = tsCancelled;
            FItems[Row].Reason = Reason;
            RowChanged(Row);
        }
    }
}

void TTransferQueue::Retry() {
    for (int Row = 0; Row < rowCount(); ++Row) {
        const TTransferItem& Item = FItems[Row];
        if ((Item.State == tsFailed || Item.State == tsCancelled) && RunsHere(Item))
            MakeWaiting(Row);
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
    RowChanged(Row);
}

void TTransferQueue::ClearFinished() {
    beginResetModel();
    const TTransferItem* Running = FRunning >= 0 ? &FItems[FRunning] : nullptr;
    QList<TTransferItem> Kept;
    int RunningRow = -1;
    for (const TTransferItem& Item : FItems) {
        if (Item.State == tsDone || Item.State == tsSkipped)
            continue;
        if (&Item == Running)
            RunningRow = static_cast<int>(Kept.size());
        Kept.append(Item);
    }
    FItems = std::move(Kept);
    FRunning = RunningRow;
    endResetModel();
}

void TTransferQueue::StartNext() {
    if (FRunning >= 0)
        return;
    for (int Row = 0; Row < rowCount(); ++Row) {
        if (FItems[Row].State != tsWaiting || !RunsHere(FItems[Row]))
            continue;
        FRunHadRows = true;
        if (!SettleTarget(Row))
            continue;
        TTransferItem& Item = FItems[Row];
        Item.Moved = 0;
        Item.Reason.clear();
        Item.AlreadyThere = false;
        FRunning = Row;
        FStopRequested = false;
        Item.State = tsRunning;
        FClock.start();
        if (!OnStart || !OnStart(Item)) {
            Item.State = tsWaiting;
            FRunning = -1;
            RowChanged(Row);
            EndRun();
            return;
        }
        RowChanged(Row);
        return;
    }
    EndRun();
}

void TTransferQueue::EndRun() {
    FAnswerForAll.reset();
    if (!FRunHadRows)
        return;
    FRunHadRows = false;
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
        const bool JustRead = Row > 0 && FItems[Row - 1].Folder && FItems[Row - 1].State == tsDone &&
                              FItems[Row - 1].Direction == Item.Direction &&
                              FItems[Row - 1].RemoteName == Folder;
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
        if (Item.State != tsWaiting || Item.Direction != tdUpload || !Item.RemoteName.startsWith(Inside))
            continue;
        Item.State = State;
        Item.Reason = QStringLiteral("not sent, as its folder %1 could not be made or opened")
                          .arg(DisplayName(Folder.RemoteName));
        RowChanged(Row);
    }
}

void TTransferQueue::Finish(TTransferState State) {
    const int Row = FRunning;
    FItems[Row].State = State;
    if (State == tsDone || State == tsSkipped)
        FItems[Row].FromLastRun = false;
    FRunning = -1;
    FRepaint.stop();
    RowChanged(Row);
}

void TTransferQueue::RowChanged(int Row) {
    emit dataChanged(index(Row, 0), index(Row, columnCount() - 1));
}

void TTransferQueue::RepaintRunning() {
    if (FRunning >= 0)
        RowChanged(FRunning);
}
