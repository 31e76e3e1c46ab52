// The detail file lists of both panes: their columns, sorting by a header click with folders first,
// names that keep their bytes, several rows selected at once, and a large listing taken in slices;
// and the remote folder list, which fills from the same rows in the same slices.
#include "ListTexts.h"
#include "ShowWindow.h"
#include "ui/views/EntryTable.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

QDateTime at(int day) {
    return QDateTime(QDate(2024, 3, day), QTime(12, 0), Qt::UTC);
}

// Two folders and three files: a 0-byte one, a large one and one whose name is not UTF-8.
QList<TEntryRow> sample() {
    return {{"zeta", true, -1, at(5), "drwxr-xr-x", {}},
            {"b.bin", false, 0, at(1), "-rw-r--r--", {}},
            {"A.txt", false, 268435456, at(3), "-rw-------", {}},
            {"Alpha", true, -1, at(2), "drwx------", {}},
            {"caf\xE9", false, 1536, at(4), "-rw-r--r--", {}}};
}

// Folder names whose order is their number's, whatever their case: "dir000001", "DIR000002",
// "Dir000003", ...
QByteArray folderName(const QByteArray& stem, int number) {
    static const char* const cases[] = {"Dir", "dir", "DIR"};
    return (stem.isEmpty() ? QByteArray(cases[number % 3]) : stem) +
           QByteArray::number(number).rightJustified(6, '0');
}

// Enough folders for a fill in slices, and a good many more: more than one slice can prepare, so that
// their runs are merged over several slices.
constexpr int SeveralSlices = 5 * TEntryTableModel::SliceRows + 17;
constexpr int ManySlices = 25 * TEntryTableModel::SliceRows + 17;

} // namespace

class TestFileLists : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { FView.reset(); }

    void columns();
    void headerClickSorts_data();
    void headerClickSorts();
    void givenOrderKeepsFoldersFirst();
    void ctrlAndShiftSelectSeveralRows();
    void largeListingFillsInSlices();
    void folderListFillsInSlices();
    void folderListingReplacesOneStillFilling();

private:
    void clickHeader(int column);

    std::unique_ptr<TFileView> FView;
};

void TestFileLists::init() {
    FView = std::make_unique<TFileView>(true, true);
    FView->Entries()->SetRows(sample());
    QVERIFY(ShowAtSize(*FView, QSize(600, 300)));
}

void TestFileLists::clickHeader(int column) {
    QHeaderView* header = FView->header();
    const QPoint inside(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inside);
}

// What each column shows, and what stays behind the text: the name's bytes and the exact size.
void TestFileLists::columns() {
    const TEntryTableModel& model = *FView->Entries();
    QCOMPARE(model.columnCount(), 4);
    QStringList titles;
    for (int column = 0; column < model.columnCount(); ++column)
        titles << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"Name", "Size", "Modified", "Permissions"}));

    const int large = FView->RowShowing("A.txt");
    const int empty = FView->RowShowing("b.bin");
    const int odd = FView->RowShowing("cafй");
    const int folder = FView->RowShowing("Alpha");
    QVERIFY(large >= 0 && empty >= 0 && odd >= 0 && folder >= 0);
    const auto text = [&](int row, int column, int role = Qt::DisplayRole) {
        return model.data(model.index(row, column), role).toString();
    };
    QCOMPARE(text(large, ecSize), QStringLiteral("256.0 MiB"));
    QCOMPARE(text(large, ecSize, Qt::ToolTipRole), QStringLiteral("268,435,456 bytes"));
    QCOMPARE(text(empty, ecSize), QStringLiteral("0 B"));
    QCOMPARE(text(empty, ecSize, Qt::ToolTipRole), QStringLiteral("0 bytes"));
    QCOMPARE(text(odd, ecSize), QStringLiteral("1.5 KiB"));
    QCOMPARE(text(folder, ecSize), QString());
    QCOMPARE(text(large, ecModified), at(3).toLocalTime().toString("yyyy-MM-dd HH:mm"));
    QCOMPARE(text(large, ecPermissions), QStringLiteral("rw-------"));
    QCOMPARE(text(large, ecPermissions, Qt::ToolTipRole), QStringLiteral("Octal 0600"));
    QCOMPARE(model.data(model.index(odd, ecName), TEntryTableModel::NameRole).toByteArray(),
             QByteArray("caf\xE9"));
    QVERIFY(select(*FView, "cafй"));
    QCOMPARE(FView->SelectedName(), QByteArray("caf\xE9"));

    // The local list has no permissions to show.
    TFileView local(false, true);
    QCOMPARE(local.Entries()->columnCount(), 3);
}

// A first click on a header sorts by its column one way, a second the other way; folders come first
// either way.
void TestFileLists::headerClickSorts_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    QTest::addColumn<QStringList>("descending");
    QTest::newRow("name") << int(ecName) << QStringList{"Alpha", "zeta", "A.txt", "b.bin", "cafй"}
                          << QStringList{"zeta", "Alpha", "cafй", "b.bin", "A.txt"};
    QTest::newRow("size") << int(ecSize) << QStringList{"Alpha", "zeta", "b.bin", "cafй", "A.txt"}
                          << QStringList{"zeta", "Alpha", "A.txt", "cafй", "b.bin"};
    QTest::newRow("modified") << int(ecModified) << QStringList{"Alpha", "zeta", "b.bin", "A.txt", "cafй"}
                              << QStringList{"zeta", "Alpha", "cafй", "A.txt", "b.bin"};
}

void TestFileLists::headerClickSorts() {
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    QFETCH(QStringList, descending);
    // Start from another column, so that the first click is a change of column.
    FView->sortByColumn(column == ecName ? ecPermissions : ecName, Qt::AscendingOrder);
    QVERIFY(select(*FView, "A.txt"));
    for (int click = 0; click < 2; ++click) {
        clickHeader(column);
        QCOMPARE(FView->header()->sortIndicatorSection(), column);
        const bool up = FView->header()->sortIndicatorOrder() == Qt::AscendingOrder;
        QCOMPARE(texts(*FView), up ? ascending : descending);
        // The selection stays with its row.
        QCOMPARE(FView->SelectedName(), QByteArray("A.txt"));
    }
    QVERIFY(FView->header()->sortIndicatorOrder() !=
            (texts(*FView) == ascending ? Qt::DescendingOrder : Qt::AscendingOrder));
}

// The remote list starts in the server's order, folders first all the same.
void TestFileLists::givenOrderKeepsFoldersFirst() {
    TFileView remote(true, false);
    remote.Entries()->SetRows(sample());
    QVERIFY(!remote.Sorted());
    QCOMPARE(texts(remote), (QStringList{"zeta", "Alpha", "b.bin", "A.txt", "cafй"}));
}

void TestFileLists::ctrlAndShiftSelectSeveralRows() {
    QCOMPARE(FView->selectionMode(), QAbstractItemView::ExtendedSelection);
    const auto centre = [this](const QString& text) {
        return FView->visualRect(FView->Entries()->index(FView->RowShowing(text), ecName)).center();
    };
    const auto chosen = [this] {
        QStringList names;
        for (const TEntryRow& row : FView->SelectedEntries())
            names << QString::fromLatin1(row.Name);
        return names;
    };
    QTest::mouseClick(FView->viewport(), Qt::LeftButton, {}, centre("zeta"));
    QTest::mouseClick(FView->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre("b.bin"));
    QCOMPARE(chosen(), (QStringList{"zeta", "A.txt", "b.bin"}));
    QTest::mouseClick(FView->viewport(), Qt::LeftButton, Qt::ControlModifier, centre("A.txt"));
    QTest::mouseClick(FView->viewport(), Qt::LeftButton, Qt::ControlModifier, centre("cafй"));
    QCOMPARE(chosen(), (QStringList{"zeta", "b.bin", QString::fromLatin1("caf\xE9")}));
}

// Many rows arrive in slices: the old rows show until the new ones are complete and in order, and a
// newer listing replaces a fill still running.
void TestFileLists::largeListingFillsInSlices() {
    const int many = 5 * TEntryTableModel::SliceRows + 17;
    QList<TEntryRow> rows;
    for (int index = many; index > 0; --index)
        rows.append(
            {"f" + QByteArray::number(index).rightJustified(6, '0'), index % 10 == 0, index, at(1), {}, {}});
    QSignalSpy filled(FView->Entries(), &TEntryTableModel::Filled);

    FView->Entries()->FillRows(rows);
    QVERIFY(FView->Entries()->Filling());
    QCOMPARE(texts(*FView).size(), sample().size());
    QVERIFY(filled.wait(10000));
    QCOMPARE(filled.count(), 1);
    QCOMPARE(FView->count(), many);
    QStringList expected;
    for (int index = 10; index <= many; index += 10)
        expected << "f" + QString::number(index).rightJustified(6, '0');
    for (int index = 1; index <= many; ++index)
        if (index % 10 != 0)
            expected << "f" + QString::number(index).rightJustified(6, '0');
    QCOMPARE(texts(*FView), expected);

    FView->Entries()->FillRows(rows);
    FView->Entries()->FillRows(sample());
    QCOMPARE(filled.count(), 2);
    QVERIFY(!FView->Entries()->Filling());
    QTest::qWait(50);
    QCOMPARE(filled.count(), 2);
    QCOMPARE(FView->count(), sample().size());
}

// A listing of many folders, given in reverse, shows every folder once in the name order (case aside
// first, then upper case first), ".." on top although "+first" sorts before it, and each row keeps its
// name's bytes.
void TestFileLists::folderListFillsInSlices() {
    TFolderView folders;
    folders.SetColumns(1);
    folders.FillFolders({"old"});
    QVERIFY(ShowAtSize(folders, QSize(300, 200)));
    QVERIFY(folders.Sorted());
    const QByteArray cyrillic1251 = "\xCF\xF0\xE8\xE2\xE5\xF2"; // shows as Привет, after the Latin names
    QList<QByteArray> names{cyrillic1251, "."};
    for (int number = ManySlices; number > 0; --number)
        names.append(folderName({}, number));
    names << "+first"
          << "alpha"
          << "Alpha";
    QSignalSpy filled(folders.Entries(), &TEntryTableModel::Filled);

    folders.FillFolders(names);
    QVERIFY(folders.Entries()->Filling());
    QCOMPARE(texts(folders), (QStringList{"..", "old"}));
    QVERIFY(filled.wait(10000));
    QCOMPARE(filled.count(), 1);
    QStringList expected{"..", "+first", ".", "Alpha", "alpha"};
    for (int number = 1; number <= ManySlices; ++number)
        expected << QString::fromLatin1(folderName({}, number));
    expected << QStringLiteral("Привет");
    QCOMPARE(texts(folders), expected);

    QVERIFY(select(folders, "Привет"));
    QCOMPARE(folders.SelectedName(), cyrillic1251);
    QVERIFY(select(folders, "DIR000002"));
    QCOMPARE(folders.SelectedName(), QByteArray("DIR000002"));
}

// A listing that arrives while the last one still fills replaces it whole: no row of the old one, no
// second Filled for it later.
void TestFileLists::folderListingReplacesOneStillFilling() {
    TFolderView folders;
    QVERIFY(ShowAtSize(folders, QSize(300, 200)));
    QList<QByteArray> old;
    for (int number = 0; number < ManySlices; ++number)
        old.append(folderName("old", number));
    QList<QByteArray> current{".."};
    for (int number = SeveralSlices; number > 0; --number)
        current.append(folderName("new", number));
    QSignalSpy filled(folders.Entries(), &TEntryTableModel::Filled);

    folders.FillFolders(old);
    QCoreApplication::processEvents();
    QVERIFY(folders.Entries()->Filling());
    folders.FillFolders(current);
    QVERIFY(filled.wait(10000));
    QTest::qWait(50);
    QCOMPARE(filled.count(), 1);
    QStringList expected{".."};
    for (int number = 1; number <= SeveralSlices; ++number)
        expected << QString::fromLatin1(folderName("new", number));
    QCOMPARE(texts(folders), expected);
}

QTEST_MAIN(TestFileLists)
#include "tst_filelists.moc"
