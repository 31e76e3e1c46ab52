// The local pane's controls on a scratch directory: the tree enters directories and makes them the
// process's current directory, the file list follows it and honours its mask, and the list box keeps
// its order and its columns.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "ui/views/Controls.h"
#include "ui/views/FileControls.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class TestFileControls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { QDir::setCurrent(FStartDirectory); }
    void init();

    void treeShowsPathAndSubdirectories();
    void enteringADirectory_data();
    void enteringADirectory();
    void missingDirectoryKeepsEverything();
    void mask_data();
    void mask();
    void selectedFileName();
    void driveSelectorFollowsTree();

    void columnsWrapToTheRight();

private:
    QString path(const QString& name) const { return FRoot.path() + '/' + name; }
    QByteArray pathBytes(const QString& name) const { return QFile::encodeName(path(name)); }

    QString FStartDirectory;
    QTemporaryDir FRoot;
    std::unique_ptr<TFileListBox> FFiles;
    std::unique_ptr<TDirectoryListBox> FTree;
};

void TestFileControls::initTestCase() {
    FStartDirectory = QDir::currentPath();
    QVERIFY(FRoot.isValid());
    for (const char* dir : {"alpha", "Beta", ".hidden"})
        QVERIFY(QDir(FRoot.path()).mkdir(dir));
    for (const char* file : {"b.txt", "A.TXT", ".dot", "noext", "alpha/inside.txt"}) {
        QFile f(path(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

void TestFileControls::init() {
    QVERIFY(QDir::setCurrent(FRoot.path()));
    FFiles = std::make_unique<TFileListBox>();
    FTree = std::make_unique<TDirectoryListBox>();
    FTree->SetFileList(FFiles.get());
    FTree->resize(300, 400);
    FFiles->resize(300, 400);
    FTree->show();
    QVERIFY(QTest::qWaitForWindowExposed(FTree.get()));
}

void TestFileControls::treeShowsPathAndSubdirectories() {
    const QString root = QDir(FRoot.path()).canonicalPath();
    QVERIFY(FTree->SetDirectory(QFile::encodeName(root)));
    QStringList expected{QString::fromUtf8(FTree->Drive())};
    expected << root.mid(FTree->Drive().size()).split('/', Qt::SkipEmptyParts);
    const int pathLength = expected.size();
    expected << ".hidden"
             << "alpha"
             << "Beta";
    QCOMPARE(texts(*FTree), expected);
    QCOMPARE(FTree->currentRow(), pathLength - 1);
    // Deeper levels are indented further.
    QVERIFY(FTree->item(pathLength)->data(TListBox::IndentRole).toInt() >
            FTree->item(pathLength - 1)->data(TListBox::IndentRole).toInt());
}

void TestFileControls::enteringADirectory_data() {
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("double click") << false;
    QTest::newRow("Enter") << true;
}

void TestFileControls::enteringADirectory() {
    QFETCH(bool, byKeyboard);
    QSignalSpy changed(FTree.get(), &TDirectoryListBox::Changed);
    QListWidgetItem* alpha = itemNamed(*FTree, "alpha");
    QVERIFY(alpha != nullptr);
    if (byKeyboard) {
        FTree->setCurrentItem(alpha);
        QTest::keyClick(FTree->viewport(), Qt::Key_Return);
    } else {
        // Through the window, so that the platform layer makes the second click a double click.
        const QPoint centre = FTree->viewport()->mapTo(FTree.get(), FTree->visualItemRect(alpha).center());
        QTest::mouseDClick(FTree->windowHandle(), Qt::LeftButton, {}, centre);
    }
    const QString alphaPath = QDir(path("alpha")).canonicalPath();
    QCOMPARE(QDir(QFile::decodeName(FTree->Directory())).canonicalPath(), alphaPath);
    QCOMPARE(QDir::current().canonicalPath(), alphaPath);
    QCOMPARE(FFiles->Directory(), FTree->Directory());
    QCOMPARE(texts(*FFiles), QStringList{"inside.txt"});
    QCOMPARE(FTree->currentItem()->text(), QStringLiteral("alpha"));
    QCOMPARE(changed.count(), 1);

    // The way back up is an entry of the tree too.
    QListWidgetItem* parent = FTree->item(FTree->currentRow() - 1);
    FTree->setCurrentItem(parent);
    QTest::keyClick(FTree->viewport(), Qt::Key_Return);
    QCOMPARE(QDir::current().canonicalPath(), QDir(FRoot.path()).canonicalPath());
}

void TestFileControls::missingDirectoryKeepsEverything() {
    const QByteArray before = FTree->Directory();
    const QStringList entries = texts(*FTree);
    BoxShown shown;
    ModalAnswer answer(answerBox(QMessageBox::Ok, &shown));
    QVERIFY(!FTree->SetDirectory(pathBytes("missing")));
    QVERIFY(answer.answered());
    QVERIFY2(shown.text.contains(path("missing")), qPrintable(shown.text));
    QCOMPARE(shown.icon, QMessageBox::Critical);
    QCOMPARE(FTree->Directory(), before);
    QCOMPARE(texts(*FTree), entries);
    QCOMPARE(QDir::current().canonicalPath(), QDir(QFile::decodeName(before)).canonicalPath());
}

void TestFileControls::mask_data() {
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("every file") << "*.*" << QStringList{".dot", "A.TXT", "b.txt", "noext"};
    QTest::newRow("extension, any case") << "*.txt" << QStringList{"A.TXT", "b.txt"};
    QTest::newRow("two patterns") << "*.txt;no*" << QStringList{"A.TXT", "b.txt", "noext"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestFileControls::mask() {
    QFETCH(QString, mask);
    QFETCH(QStringList, files);
    FFiles->SetMask(mask);
    QCOMPARE(fileTexts(*FFiles), files);
    // Setting the same mask again reads nothing new; another mask does.
    QFile created(path("zz.txt"));
    QVERIFY(created.open(QIODevice::WriteOnly));
    FFiles->SetMask(mask);
    QCOMPARE(fileTexts(*FFiles), files);
    FFiles->SetMask("");
    FFiles->SetMask(mask);
    QCOMPARE(texts(*FFiles).contains("zz.txt"), !mask.isEmpty());
    QVERIFY(created.remove());
}

void TestFileControls::selectedFileName() {
    QCOMPARE(FFiles->FileName(), QByteArray());
    QVERIFY(select(*FFiles, "b.txt"));
    QCOMPARE(FFiles->FileName(), FTree->Directory() + "/b.txt");
    // A folder's row is no file.
    QVERIFY(select(*FFiles, "alpha"));
    QCOMPARE(FFiles->FileName(), QByteArray());
}

void TestFileControls::driveSelectorFollowsTree() {
    TDriveComboBox drives;
    QVERIFY(drives.count() > 0);
    drives.SetDirList(FTree.get());
    QCOMPARE(drives.Drive(), FTree->Drive());
    QVERIFY(drives.findData(QByteArray("/")) >= 0);
    QVERIFY(FTree->SetDirectory("/"));
    QCOMPARE(drives.Drive(), FTree->Drive());
    QCOMPARE(FTree->item(0)->text(), QString::fromUtf8(FTree->Drive()));
}

void TestFileControls::columnsWrapToTheRight() {
    TListBox list;
    list.SetItemHeight(16);
    list.SetColumns(1);
    list.resize(200, 100);
    for (int i = 0; i < 30; ++i)
        list.addItem(QString("item %1").arg(i));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QRect first = list.visualItemRect(list.item(0));
    const QRect last = list.visualItemRect(list.item(29));
    QCOMPARE(first.height(), 16);
    QCOMPARE(first.width(), list.viewport()->width());
    QVERIFY(last.left() >= first.right());
    QVERIFY(list.horizontalScrollBar()->maximum() > 0);
    QVERIFY(!list.verticalScrollBar()->isVisible());

    list.SetColumns(2);
    QCOMPARE(list.visualItemRect(list.item(0)).width(), list.viewport()->width() / 2);
}

QTEST_MAIN(TestFileControls)
#include "tst_filecontrols.moc"
