/*
 * Holds a folder's entries as a sorted table for Qt's views and packs dragged entries as file URLs
 * or as lines of its own. SetRows prepares and sorts at once; FillRows spreads that work over
 * timer slices with its state in FFill, and both end in Show. Show and Refilter pass rows through
 * Split, which parts them into FRows, which the views see, and FLeftOut, which the filters hold
 * back. Before is the one ordering used throughout. Marks are kept by name, apart from the rows,
 * so they need no change when rows move.
 */
#include "ui/views/EntryTable.h"

#include "ui/texts/EntryNames.h"
#include "ui/texts/NameFilter.h"
#include "ui/texts/Permissions.h"
#include "ui/texts/Sizes.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QMimeData>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <iterator>
#include <utility>

namespace {

// A slice stops once it has worked this long: well inside the loop's budget of 50 ms, on a slow or
// busy machine too.
constexpr qint64 SliceBudgetMs = 8;
// Rows between two looks at the clock.
constexpr int RowsBetweenClockChecks = 256;

// Indexed by section number, so the titles must keep the order of the columns, and the
// constructor's column count must not exceed their number.
const char* const ColumnTitles[] = {"Name", "Size", "Modified", "Permissions"};

// The comparison's tints: half translucent over the list's own base, so that the text keeps the look's
// colour and stays readable on a light base and a dark one; the marked rows are bold besides, which
// needs no colour at all.
QColor MarkTint(TCompareMark Mark) {
    switch (Mark) {
    case cmSame:
        break;
    case cmOnlyHere:
        return QColor(0, 200, 90, 120);
    case cmSizeDiffers:
        return QColor(240, 40, 40, 120);
    case cmNewer:
    case cmOlder:
        return QColor(255, 180, 0, 120);
    }
    return QColor();
}

} // namespace

// The path's bytes percent-encoded, so that a name that is not UTF-8 survives the URL.
QUrl LocalPathUrl(const QByteArray& Path) {
    return QUrl::fromEncoded("file://" + Path.toPercentEncoding("/"), QUrl::StrictMode);
}

// Decodes the encoded path straight to bytes, without a QString on the way, so a name that is not
// UTF-8 comes back as LocalPathUrl took it. A URL that is not a local file gives an empty path.
QByteArray UrlLocalPath(const QUrl& Url) {
    if (!Url.isLocalFile())
        return QByteArray();
    return QByteArray::fromPercentEncoding(
        Url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

// One line for each entry: the type letter, the size and the encoded name. Encoding takes blanks
// and line ends out of the name, so both can serve as separators: a file "a b" of 5 bytes becomes
// "f 5 a%20b".
QByteArray RemoteEntriesData(const QList<TEntryRow>& Rows) {
    QByteArray Data;
    for (const TEntryRow& Row : Rows)
        Data += (Row.IsDir ? "d " : "f ") + QByteArray::number(static_cast<qlonglong>(Row.Size)) + ' ' +
                Row.Name.toPercentEncoding() + '\n';
    return Data;
}

QList<TEntryRow> RemoteEntriesFromData(const QByteArray& Data) {
    QList<TEntryRow> Rows;
    for (const QByteArray& Line : Data.split('\n')) {
        const QList<QByteArray> Fields = Line.split(' ');
        // The line end after the last entry leaves an empty piece, which has one field and is
        // skipped here. A size that is not a number reads as 0; the date, mode and perm facts do
        // not travel and stay empty.
        if (Fields.size() != 3 || (Fields[0] != "d" && Fields[0] != "f"))
            continue;
        Rows.append({QByteArray::fromPercentEncoding(Fields[2]), Fields[0] == "d", Fields[1].toLongLong(),
                     QDateTime(), QByteArray(), QByteArray()});
    }
    return Rows;
}

// The rows of a fill in its two phases: the rows still to prepare, then the sorted runs still to merge.
// A merge may take several slices (the last one merges every row), so it keeps how far it got.
struct TEntryTableModel::TFill {
    // Keeps its full length while its rows are moved out one by one, and is cleared once Next
    // reaches the end; an empty Pending then tells ContinueFill that no row is left to prepare.
    QList<TEntryRow> Pending;
    qsizetype LeadingRows = 0;
    qsizetype Next = 0;
    std::deque<std::vector<TPreparedRow>> Runs;
    bool Merging = false;
    std::vector<TPreparedRow> First;
    std::vector<TPreparedRow> Second;
    std::size_t FirstTaken = 0;
    std::size_t SecondTaken = 0;
    std::vector<TPreparedRow> Merged;
    // As a member the timer goes with the fill, so resetting FFill also cancels the next slice.
    QTimer Timer;
};

TEntryTableModel::TEntryTableModel(int ColumnCount, QObject* Parent)
    : QAbstractTableModel(Parent), FColumnCount(ColumnCount),
      FFolderIcon(QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon)),
      FFileIcon(QApplication::style()->standardIcon(QStyle::SP_FileIcon)) {}

TEntryTableModel::~TEntryTableModel() = default;

int TEntryTableModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TEntryTableModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : FColumnCount;
}

QVariant TEntryTableModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= rowCount())
        return QVariant();
    const TPreparedRow& Prepared = FRows[static_cast<std::size_t>(Index.row())];
    const TEntryRow& Entry = Prepared.Entry;
    switch (Role) {
    case NameRole:
        return Entry.Name;
    case IsDirRole:
        return Entry.IsDir;
    case SizeRole:
        return static_cast<qlonglong>(Entry.Size);
    case Qt::DecorationRole:
        if (Index.column() == ecName)
            return Entry.IsDir ? FFolderIcon : FFileIcon;
        return QVariant();
    case Qt::TextAlignmentRole:
        if (Index.column() == ecSize)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    case Qt::BackgroundRole:
        if (const TCompareMark Marked = FMarks.value(Entry.Name, cmSame); Marked != cmSame)
            return MarkTint(Marked);
        return QVariant();
    case Qt::FontRole:
        if (FMarks.contains(Entry.Name)) {
            QFont Bold;
            Bold.setBold(true);
            return Bold;
        }
        return QVariant();
    case Qt::ToolTipRole:
        if (Index.column() == ecName && FMarks.contains(Entry.Name))
            return CompareMarkTip(FMarks.value(Entry.Name));
        if (Index.column() == ecSize && !Entry.IsDir)
            return ExactSize(Entry.Size);
        if (Index.column() == ecPermissions)
            return PermissionTip(Entry.Mode, Entry.PermissionFacts);
        return QVariant();
    case Qt::DisplayRole:
        break;
    default:
        return QVariant();
    }
    switch (Index.column()) {
    case ecName:
        return Prepared.Shown;
    case ecSize:
        return Entry.IsDir ? QString() : HumanSize(Entry.Size);
    case ecModified:
        return Entry.Modified.isValid()
                   ? Entry.Modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                   : QString();
    case ecPermissions:
        return PermissionText(Entry.Mode, Entry.PermissionFacts);
    default:
        return QVariant();
    }
}

QVariant TEntryTableModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 || Section >= FColumnCount)
        return QAbstractTableModel::headerData(Section, Orientation, Role);
    return QLatin1String(ColumnTitles[Section]);
}

// Rows keep their places while the order changes, so the selection and the current row follow them.
void TEntryTableModel::sort(int Column, Qt::SortOrder Order) {
    // A column outside the table becomes -1, for which Before uses the order the rows were given
    // in, still with leading rows and folders first.
    FSortColumn = Column >= 0 && Column < FColumnCount ? Column : -1;
    FSortOrder = Order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the announcement, because listeners may make persistent indexes in answer to it.
    const QModelIndexList OldIndexes = persistentIndexList();
    std::vector<std::size_t> Places(FRows.size());
    for (std::size_t Index = 0; Index < Places.size(); ++Index)
        Places[Index] = Index;
    // Place numbers are sorted rather than rows, so that each row's way from old to new stays
    // known. Rows C, A, B in ascending order give Places {1, 2, 0} and NewPlace {2, 0, 1}: C goes
    // from 0 to 2.
    std::stable_sort(Places.begin(), Places.end(), [this](std::size_t Left, std::size_t Right) {
        return Before(FRows[Left], FRows[Right]);
    });
    std::vector<TPreparedRow> Sorted;
    Sorted.reserve(FRows.size());
    std::vector<int> NewPlace(FRows.size());
    for (std::size_t Index = 0; Index < Places.size(); ++Index) {
        NewPlace[Places[Index]] = static_cast<int>(Index);
        Sorted.push_back(std::move(FRows[Places[Index]]));
    }
    FRows = std::move(Sorted);
    QModelIndexList NewIndexes;
    NewIndexes.reserve(OldIndexes.size());
    for (const QModelIndex& Old : OldIndexes)
        NewIndexes.append(index(NewPlace[static_cast<std::size_t>(Old.row())], Old.column()));
    changePersistentIndexList(OldIndexes, NewIndexes);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

Qt::ItemFlags TEntryTableModel::flags(const QModelIndex& Index) const {
    const Qt::ItemFlags Flags = QAbstractTableModel::flags(Index);
    return Index.isValid() ? Flags | Qt::ItemIsDragEnabled : Flags;
}

QStringList TEntryTableModel::mimeTypes() const {
    // Must agree with mimeData, which chooses between URLs and entry lines by the same test of
    // FLocalFolder.
    return {FLocalFolder.isEmpty() ? QString::fromLatin1(RemoteEntriesMime)
                                   : QStringLiteral("text/uri-list")};
}

QMimeData* TEntryTableModel::mimeData(const QModelIndexList& Indexes) const {
    QList<int> Rows;
    // A selected row can bring an index for each column, so its number is kept once; the sort then
    // puts the rows in table order, whatever order they were selected in.
    for (const QModelIndex& Index : Indexes)
        if (Index.isValid() && !Rows.contains(Index.row()))
            Rows.append(Index.row());
    std::sort(Rows.begin(), Rows.end());
    if (!FLocalFolder.isEmpty()) {
        QList<QUrl> Urls;
        for (int Row : Rows)
            Urls.append(LocalPathUrl(JoinPath(FLocalFolder, this->Row(Row).Name)));
        auto* Data = new QMimeData;
        Data->setUrls(Urls);
        return Data;
    }
    QList<TEntryRow> Entries;
    for (int Row : Rows)
        Entries.append(this->Row(Row));
    // The hook may supply its own data object but must not return null, as setData is called on
    // the result. The entry lines are added afterwards, so they are there whichever object is
    // used.
    QMimeData* Data =
        OnNewRemoteDragData && !Entries.isEmpty() ? OnNewRemoteDragData(Entries) : new QMimeData;
    Data->setData(QString::fromLatin1(RemoteEntriesMime), RemoteEntriesData(Entries));
    return Data;
}

void TEntryTableModel::SetRows(QList<TEntryRow> Rows, qsizetype LeadingRows) {
    // Drops a sliced fill still under way, whose last step would otherwise replace these rows.
    FFill.reset();
    std::vector<TPreparedRow> Prepared;
    Prepared.reserve(static_cast<std::size_t>(Rows.size()));
    for (qsizetype Index = 0; Index < Rows.size(); ++Index)
        Prepared.push_back(Prepare(std::move(Rows[Index]), static_cast<int>(Index), Index < LeadingRows));
    std::stable_sort(
        Prepared.begin(), Prepared.end(),
        [this](const TPreparedRow& Left, const TPreparedRow& Right) { return Before(Left, Right); });
    Show(std::move(Prepared));
}

void TEntryTableModel::FillRows(QList<TEntryRow> Rows, qsizetype LeadingRows) {
    // A short list is done at once, so Filled comes before this method returns and a listener must
    // be connected beforehand.
    if (Rows.size() <= SliceRows) {
        SetRows(std::move(Rows), LeadingRows);
        emit Filled();
        return;
    }
    // Replaces the state of an earlier fill, which then ends without Filled. The rows shown so far
    // stay until the last slice calls Show.
    FFill = std::make_unique<TFill>();
    FFill->Pending = std::move(Rows);
    FFill->LeadingRows = LeadingRows;
    FFill->Timer.setSingleShot(true);
    // With an interval of 0 each slice starts from the event loop, which can handle input and
    // painting in between.
    FFill->Timer.setInterval(0);
    connect(&FFill->Timer, &QTimer::timeout, this, [this] { ContinueFill(); });
    FFill->Timer.start();
}

void TEntryTableModel::Clear() {
    FFill.reset();
    Show({});
}

TEntryTableModel::TPreparedRow TEntryTableModel::Prepare(TEntryRow Entry, int Order, bool Leads) {
    TPreparedRow Prepared;
    // Both texts are made before Entry is moved away. The folded one is stored because a sort
    // compares names many times and would otherwise fold them anew each time.
    Prepared.Shown = DisplayName(Entry.Name);
    Prepared.Folded = Prepared.Shown.toCaseFolded();
    Prepared.Entry = std::move(Entry);
    Prepared.Order = Order;
    Prepared.Leads = Leads;
    return Prepared;
}

// Leading rows first, then folders, whatever the order; then the sort column's order, the name's, and
// the given order.
bool TEntryTableModel::Before(const TPreparedRow& Left, const TPreparedRow& Right) const {
    // Two leading rows compare by their given order alone, so neither the sort column nor its
    // direction moves them.
    if (Left.Leads || Right.Leads)
        return Left.Leads && (!Right.Leads || Left.Order < Right.Order);
    if (Left.Entry.IsDir != Right.Entry.IsDir)
        return Left.Entry.IsDir;
    int Compared = 0;
    const auto Three = [](const auto& A, const auto& B) {
        return A < B ? -1 : (B < A ? 1 : 0);
    };
    const auto ByName = [&] {
        int Result = Three(Left.Folded, Right.Folded);
        return Result != 0 ? Result : Three(Left.Shown, Right.Shown);
    };
    switch (FSortColumn) {
    case ecName:
        Compared = ByName();
        break;
    case ecSize:
        Compared = Three(Left.Entry.Size, Right.Entry.Size);
        break;
    case ecModified:
        Compared = Three(Left.Entry.Modified, Right.Entry.Modified);
        break;
    case ecPermissions:
        Compared = Three(std::pair(Left.Entry.Mode, Left.Entry.PermissionFacts),
                         std::pair(Right.Entry.Mode, Right.Entry.PermissionFacts));
        break;
    default:
        return Left.Order < Right.Order;
    }
    if (Compared == 0 && FSortColumn != ecName)
        Compared = ByName();
    // Descending turns the name tie-break round as well: files of equal size then run from Z to A.
    // The given order below is not turned; it differs for any two rows of one list, so no pair is
    // left undecided.
    if (Compared != 0)
        return FSortOrder == Qt::AscendingOrder ? Compared < 0 : Compared > 0;
    return Left.Order < Right.Order;
}

// One slice: rows prepared and sorted into a run until the budget is spent, or, once every row is
// in a run, runs merged a pair at a time, a few hundred rows between looks at the clock, until the
// budget is spent.
void TEntryTableModel::ContinueFill() {
    TFill& Fill = *FFill;
    QElapsedTimer Clock;
    Clock.start();
    const auto Ordered = [this](const TPreparedRow& Left, const TPreparedRow& Right) {
        return Before(Left, Right);
    };
    if (Fill.Next < Fill.Pending.size()) {
        std::vector<TPreparedRow> Run;
        while (Fill.Next < Fill.Pending.size()) {
            Run.push_back(Prepare(std::move(Fill.Pending[Fill.Next]), static_cast<int>(Fill.Next),
                                  Fill.Next < Fill.LeadingRows));
            ++Fill.Next;
            // Preparing gets half the budget because sorting the run still follows in this slice.
            // The clock is read after every 256 rows, so a run's length depends on the machine's
            // speed.
            if (Run.size() % RowsBetweenClockChecks == 0 && Clock.elapsed() >= SliceBudgetMs / 2)
                break;
        }
        std::stable_sort(Run.begin(), Run.end(), Ordered);
        Fill.Runs.push_back(std::move(Run));
        if (Fill.Next == Fill.Pending.size())
            Fill.Pending.clear();
    } else {
        while ((Fill.Merging || Fill.Runs.size() > 1) && Clock.elapsed() < SliceBudgetMs) {
            if (!Fill.Merging) {
                // Runs are taken from the front and the result goes to the back, so a merged run
                // waits its turn: 1, 2, 3, 4 become 3, 4, 12, then 12, 34, then a single run.
                Fill.First = std::move(Fill.Runs.front());
                Fill.Runs.pop_front();
                Fill.Second = std::move(Fill.Runs.front());
                Fill.Runs.pop_front();
                Fill.FirstTaken = 0;
                Fill.SecondTaken = 0;
                Fill.Merged = {};
                Fill.Merged.reserve(Fill.First.size() + Fill.Second.size());
                Fill.Merging = true;
            }
            for (int Step = 0; Step < RowsBetweenClockChecks; ++Step) {
                const bool FirstLeft = Fill.FirstTaken < Fill.First.size();
                const bool SecondLeft = Fill.SecondTaken < Fill.Second.size();
                if (!FirstLeft && !SecondLeft)
                    break;
                // The second run gives its row only when that comes strictly before the first's,
                // or when the first run is used up. The counter moves past each row taken, so a
                // moved-from row is not compared again.
                const bool TakeSecond = SecondLeft && (!FirstLeft || Ordered(Fill.Second[Fill.SecondTaken],
                                                                             Fill.First[Fill.FirstTaken]));
                Fill.Merged.push_back(
                    std::move(TakeSecond ? Fill.Second[Fill.SecondTaken++] : Fill.First[Fill.FirstTaken++]));
            }
            if (Fill.FirstTaken == Fill.First.size() && Fill.SecondTaken == Fill.Second.size()) {
                Fill.Runs.push_back(std::move(Fill.Merged));
                Fill.First = {};
                Fill.Second = {};
                Fill.Merging = false;
            }
        }
    }
    // A list that fitted into one run has nothing to merge and is shown in this same slice.
    if (!Fill.Pending.isEmpty() || Fill.Merging || Fill.Runs.size() > 1) {
        Fill.Timer.start();
        return;
    }
    // The rows are moved out before FFill is reset, because Fill refers to what it owns. Filled
    // comes after Show, so listeners find the new rows in place.
    std::vector<TPreparedRow> Rows =
        Fill.Runs.empty() ? std::vector<TPreparedRow>() : std::move(Fill.Runs.front());
    FFill.reset();
    Show(std::move(Rows));
    emit Filled();
}

void TEntryTableModel::Show(std::vector<TPreparedRow> Rows) {
    beginResetModel();
    // Split adds to FLeftOut without clearing it, so the former list's rows must go first.
    FLeftOut.clear();
    Split(std::move(Rows));
    endResetModel();
}

bool TEntryTableModel::Passes(const TPreparedRow& Row) const {
    // Leading rows pass whatever the filters say. Below, the dot test reads the raw name and the
    // patterns the text shown; "." and ".." do not count as hidden, and folders stay in view under
    // a name filter.
    if (Row.Leads)
        return true;
    const QByteArray& Name = Row.Entry.Name;
    if (!FShowHidden && Name.startsWith('.') && Name != "." && Name != "..")
        return false;
    return Row.Entry.IsDir || PassesNameFilter(FNamePatterns, Row.Shown);
}

void TEntryTableModel::Split(std::vector<TPreparedRow> Rows) {
    FRows.clear();
    FRows.reserve(Rows.size());
    // Both lists keep the order in which the rows come, so the caller must sort them first.
    for (TPreparedRow& Row : Rows)
        (Passes(Row) ? FRows : FLeftOut).push_back(std::move(Row));
}

// The rows left out go back among the others in the order of the rows shown, which a sort may have
// changed since they were left out.
void TEntryTableModel::Refilter() {
    std::vector<TPreparedRow> All = std::exchange(FRows, {});
    std::move(FLeftOut.begin(), FLeftOut.end(), std::back_inserter(All));
    FLeftOut.clear();
    std::stable_sort(All.begin(), All.end(), [this](const TPreparedRow& Left, const TPreparedRow& Right) {
        return Before(Left, Right);
    });
    beginResetModel();
    Split(std::move(All));
    endResetModel();
}

void TEntryTableModel::SetShowHidden(bool Value) {
    if (Value == FShowHidden)
        return;
    FShowHidden = Value;
    // Only the rows held now are filtered again; those of a fill under way meet the new setting
    // when Show splits them.
    Refilter();
}

void TEntryTableModel::SetNameFilter(const QString& Value) {
    if (Value == FNameFilter)
        return;
    FNameFilter = Value;
    FNamePatterns = NameFilterPatterns(Value);
    Refilter();
}

QList<TEntryRow> TEntryTableModel::AllRows() const {
    QList<TEntryRow> Rows;
    Rows.reserve(static_cast<qsizetype>(FRows.size() + FLeftOut.size()));
    // Shown rows come first and those left out after them, so the result as a whole need not be in
    // sort order.
    for (const std::vector<TPreparedRow>* Part : {&FRows, &FLeftOut})
        for (const TPreparedRow& Row : *Part)
            Rows.append(Row.Entry);
    return Rows;
}

void TEntryTableModel::SetMarks(QHash<QByteArray, TCompareMark> Marks) {
    if (Marks.isEmpty() && FMarks.isEmpty())
        return;
    FMarks = std::move(Marks);
    // The whole table is announced, as rows may have lost marks as well as gained them. An empty
    // table has no corner cells to name.
    if (!FRows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, FColumnCount - 1),
                         {Qt::BackgroundRole, Qt::FontRole, Qt::ToolTipRole});
}

TCompareMark TEntryTableModel::Mark(int Index) const {
    return FMarks.value(Row(Index).Name, cmSame);
}
