// The local pane's buttons on a scratch directory: rename (never over another file, always within its
// directory), delete (several entries at once, with one message for those left), make and remove
// directories and refresh, with names that are not UTF-8 among
// them; and View and Run reaching other programs with exact paths.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "ShowWindow.h"
#include "UrlCatcher.h"
#include "support/ScratchFiles.h"
#include "ui/desktop/DesktopLaunch.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/disk/LocalDisk.h"
#include "ui/views/FileControls.h"
#include "ui/views/TextViewer.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace {

// Lists a directory as sorted raw bytes, a slash marking folders, so that one QCOMPARE checks the
// disk's whole state. The sort is by byte value and expected lists have to follow it: "c.txt"
// comes before "caf\xE9.txt" because '.' is less than 'a', and a name starting with \xD0 comes
// after the ASCII ones.
QList<QByteArray> names(const QByteArray& directory) {
    QList<QByteArray> result;
    for (const TLocalEntry& entry : ReadLocalDirectory(directory))
        result << entry.Name + (entry.IsDirectory ? "/" : "");
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

// Each test drives a fresh form on its own scratch directory and checks two things side by side:
// the disk, through names() and readBytes(), and what the pane's lists show. The process's current
// directory is shared state here, since the form opens in it and moves it, so init() and cleanup()
// set it around each test. Buttons are clicked directly; dialogs that open during a click are
// answered by helpers set up before it.
class TestLocalPane : public QObject {
    Q_OBJECT
private slots:
    // Remembered before init() first changes the process's current directory, so that cleanup()
    // can leave the scratch directory before it is deleted.
    void initTestCase() { FStartDirectory = QDir::currentPath(); }
    void cleanupTestCase() { QDir::setCurrent(FStartDirectory); }
    void init();
    void cleanup();

    void rename_data();
    void rename();
    void deleteAsksWithTheFileName();
    void deleteSeveral_data();
    void deleteSeveral();
    void makeDirectoryEntersIt_data();
    void makeDirectoryEntersIt();
    void makeDirectoryThatCannotBeEnteredReports();
    void removeDirectoryShowsTheParent_data();
    void removeDirectoryShowsTheParent();
    void refreshShowsNewFiles_data();
    void refreshShowsNewFiles();
    void keys_data();
    void keys();
    void withoutSelectionNothingHappens();
    void viewTextInTheDesktopOtherFilesInTheViewer();
    void viewWithoutDesktopOpenerUsesTheViewer();
    void runStartsProgramsAndOpensDocuments();

private:
    // The path as the bytes the file system uses. Tests compare bytes rather than QString because
    // one of the names is not valid UTF-8.
    QByteArray root() const { return QFile::encodeName(FRoot->path()); }
    // Joins bytes without any conversion, so a name such as "caf\xE9.txt" reaches the disk with
    // exactly that byte.
    QByteArray at(const QByteArray& name) const { return root() + '/' + name; }
    // Takes the name as the list shows it, "cafй.txt", not the bytes on the disk, "caf\xE9.txt".
    bool selectFile(const QString& shown);

    QString FStartDirectory;
    // Has to outlive the form, whose lists show this directory; cleanup() resets it last.
    std::unique_ptr<QTemporaryDir> FRoot;
    std::unique_ptr<TInputForm> FInput;
    std::unique_ptr<TForm1> FForm;
};

// The order matters: the files and the current directory must be in place before the form is
// built, because its file list opens in the current directory, as the last check confirms.
void TestLocalPane::init() {
    // The screen cursor is shared by the whole process, so a wait cursor left by an earlier test
    // is put back first.
    SetScreenCursor(crDefault);
    FRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(FRoot->isValid());
    // The byte \xE9 followed by a dot is not valid UTF-8. In code page 1251 it is й, which is why
    // the tests look for this file as "cafй.txt" in the list.
    for (const QByteArray& name : {QByteArray("a.txt"), QByteArray("b.txt"), QByteArray("caf\xE9.txt")})
        QVERIFY(writeBytes(at(name), "contents of " + name));
    QVERIFY(QDir::setCurrent(FRoot->path()));
    FInput = std::make_unique<TInputForm>();
    FForm = std::make_unique<TForm1>(*FInput);
    QCOMPARE(FForm->FileListBox1->Directory(), root());
}

// Undoes init() in reverse: the form goes before the input form it was given by reference, and the
// process leaves the directory before it is removed. removeTree() needs root(), which reads FRoot,
// so FRoot is reset after it.
void TestLocalPane::cleanup() {
    FForm.reset();
    FInput.reset();
    QDir::setCurrent(FStartDirectory);
    removeTree(root());
    FRoot.reset();
}

bool TestLocalPane::selectFile(const QString& shown) {
    return select(*FForm->FileListBox1, shown);
}

// Each row gives the entry to select, the text typed into the dialog, whether the dialog is
// accepted, the directory afterwards in byte order, and the file to find the old contents in. Rows
// where nothing may change name the selected file itself as the last value.
void TestLocalPane::rename_data() {
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<QByteArray>>("after");
    QTest::addColumn<QByteArray>("renamed"); // the file that now holds the selected file's contents
    // The name as it is on the disk. Rows select it by its shown text, "cafй.txt", and expect
    // these bytes wherever it is left alone.
    const QByteArray original = "caf\xE9.txt";
    QTest::newRow("new name") << "a.txt"
                              << "c.txt" << true << QList<QByteArray>{"b.txt", "c.txt", original}
                              << QByteArray("c.txt");
    // Only the last part of "elsewhere/d.txt" counts, so the file stays in its directory as d.txt.
    // No directory called elsewhere exists, so a rename that used the whole path could not give
    // this result.
    QTest::newRow("directory typed in front is dropped")
        << "a.txt"
        << "elsewhere/d.txt" << true << QList<QByteArray>{"b.txt", original, "d.txt"} << QByteArray("d.txt");
    // The old name has to be found by its single byte \xE9 while the new one is written as UTF-8,
    // two bytes for each Cyrillic letter.
    QTest::newRow("name not UTF-8, new name UTF-8")
        << "cafй.txt"
        << "Привет.txt" << true
        << QList<QByteArray>{"a.txt", "b.txt", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"}
        << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt");
    // The name offered, taken as it stands, leaves the file as it is, though its bytes are not the
    // shown text's UTF-8.
    QTest::newRow("offered name not UTF-8, unchanged")
        << "cafй.txt"
        << "cafй.txt" << true << QList<QByteArray>{"a.txt", "b.txt", original} << original;
    // An existing file is never replaced, and nothing is reported.
    QTest::newRow("name taken") << "a.txt"
                                << "b.txt" << true << QList<QByteArray>{"a.txt", "b.txt", original}
                                << QByteArray("a.txt");
    // Accepting an empty name counts as no rename: the dialog closes and the directory stays as it
    // was.
    QTest::newRow("empty name") << "a.txt"
                                << "" << true << QList<QByteArray>{"a.txt", "b.txt", original}
                                << QByteArray("a.txt");
    // The typed name is a valid, free one, so only the cancelled dialog can be what keeps a.txt in
    // place.
    QTest::newRow("cancelled") << "a.txt"
                               << "c.txt" << false << QList<QByteArray>{"a.txt", "b.txt", original}
                               << QByteArray("a.txt");
}

// Follows the contents, not just the name: they are read before the click through the list's own
// path and looked for afterwards under the name the row expects.
void TestLocalPane::rename() {
    QFETCH(QString, selected);
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QList<QByteArray>, after);
    QFETCH(QByteArray, renamed);
    QVERIFY(selectFile(selected));
    const QByteArray contents = readBytes(FForm->FileListBox1->FileName());
    // Kept to show that b.txt still has its own contents in the row that types b.txt as the new
    // name; the directory listing alone would look the same if it had been replaced.
    const QByteArray untouched = readBytes(at("b.txt"));
    InputQuestion asked;
    // Has to exist before the click, because the dialog opens and closes within click() and the
    // test gets no turn in between.
    ModalSequence answers({answerInput(typed, ok, &asked)});
    FForm->Button8->click();
    QVERIFY(answers.allAnswered());
    QCOMPARE(asked.caption, QStringLiteral("Rename File"));
    QCOMPARE(asked.prompt, QStringLiteral("Enter new name:"));
    QCOMPARE(names(root()), after);
    QCOMPARE(readBytes(at(renamed)), contents);
    if (after.contains("b.txt"))
        QCOMPARE(readBytes(at("b.txt")), untouched);
    // The list was read again after the rename and holds one row for each entry on the disk, with
    // no extra row for the parent.
    QCOMPARE(FForm->FileListBox1->count(), after.size());
}

// Goes through the same question twice, first with No and then with Yes, on the file whose name is
// not UTF-8: the question must show readable text while the deletion must hit the exact bytes.
void TestLocalPane::deleteAsksWithTheFileName() {
    QString question;
    QVERIFY(selectFile("cafй.txt"));
    {
        // The inner block ends this sequence before the next one is set up, so the second question
        // cannot be taken by the first one's answers.
        ModalSequence answers({answerBox(QMessageBox::No, &question)});
        FForm->Button9->click();
        QVERIFY(answers.allAnswered());
    }
    QCOMPARE(question, QStringLiteral("Are you sure you want to delete cafй.txt ?"));
    QVERIFY(names(root()).contains("caf\xE9.txt"));
    {
        ModalSequence answers({answerBox(QMessageBox::Yes)});
        FForm->Button9->click();
        QVERIFY(answers.allAnswered());
    }
    // The inner parentheses are needed: without them the preprocessor would split the macro's
    // argument at the comma inside the braces.
    QCOMPARE(names(root()), (QList<QByteArray>{"a.txt", "b.txt"}));
    QVERIFY(!shows(*FForm->FileListBox1, "cafй.txt"));
}

// One question names the count; then every selected entry goes but a folder that is not empty, which
// the one message after names with the system's reason. No deletes nothing.
void TestLocalPane::deleteSeveral_data() {
    // The rows select three entries each, which is the number the question in deleteSeveral() is
    // checked against.
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QList<QByteArray>>("left");
    // How the error box after starts (the system's reason follows), empty when none comes.
    QTest::addColumn<QString>("message");
    // The starting state: the three files from init() and the two folders deleteSeveral() adds.
    // Folders carry the slash that names() gives them.
    const QList<QByteArray> all{"a.txt", "b.txt", "caf\xE9.txt", "full/", "sub/"};
    QTest::newRow("files and an empty folder")
        << QStringList{"a.txt", "sub", "cafй.txt"} << int(QMessageBox::Yes)
        << QList<QByteArray>{"b.txt", "full/"} << QString();
    // The folder stands in the middle of the selection, so the row also shows that the deletion
    // goes on after a failure: b.txt, which comes after it, must be gone too.
    QTest::newRow("a folder that is not empty among them")
        << QStringList{"a.txt", "full", "b.txt"} << int(QMessageBox::Yes)
        << QList<QByteArray>{"caf\xE9.txt", "full/", "sub/"} << QStringLiteral("Could not delete full: ");
    QTest::newRow("No") << QStringList{"a.txt", "full", "b.txt"} << int(QMessageBox::No) << all << QString();
}

// Checks the count of questions, their text, the disk and the list in one run. full holds a file
// so that removing it fails, while sub is empty and can go.
void TestLocalPane::deleteSeveral() {
    QFETCH(QStringList, selected);
    QFETCH(int, answer);
    QFETCH(QList<QByteArray>, left);
    QFETCH(QString, message);
    QVERIFY(CreateLocalDirectory(at("sub")));
    QVERIFY(CreateLocalDirectory(at("full")));
    QVERIFY(writeBytes(at("full/kept.txt"), "kept"));
    // The folders were made behind the form's back, so the list has to be refreshed before
    // selectRows() can find them.
    FForm->Button14->click();
    QVERIFY(selectRows(*FForm->FileListBox1, selected));
    QString question;
    QString error;
    {
        // There is a second answer in each row. Where no message is due it is closeUnexpected,
        // which closes a stray box instead of leaving the click waiting on it; that is why
        // answered() is compared with 1 or 2 rather than asking for allAnswered().
        ModalSequence answers({answerBox(answer, &question),
                               message.isEmpty() ? closeUnexpected : answerBox(QMessageBox::Ok, &error)});
        FForm->Button9->click();
        QCOMPARE(answers.answered(), message.isEmpty() ? 1 : 2);
    }
    QCOMPARE(question, QStringLiteral("Are you sure you want to delete these 3 entries ?"));
    // With a message expected, the text must start with the row's prefix and be longer than it, so
    // "Could not delete full: " with no reason after it fails.
    QVERIFY2(message.isEmpty() ? error.isEmpty() : error.startsWith(message) && error.size() > message.size(),
             qPrintable(error));
    // a.txt is selected in each row and is either deleted or left after a No, so it has no place
    // in the error.
    QVERIFY(!error.contains("a.txt"));
    QCOMPARE(names(root()), left);
    QCOMPARE(FForm->FileListBox1->count(), left.size());
    // Holds in each row: full is not selected, cannot be removed, or is spared by the No. It would
    // catch a deletion that emptied the folder first.
    QCOMPARE(readBytes(at("full/kept.txt")), QByteArray("kept"));
}

// A name that is already a directory is no error: the pane enters it just as it enters a new one.
void TestLocalPane::makeDirectoryEntersIt_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("new directory") << false;
    QTest::newRow("existing directory") << true;
}

void TestLocalPane::makeDirectoryEntersIt() {
    QFETCH(bool, exists);
    if (exists)
        QVERIFY(CreateLocalDirectory(at("made")));
    // Lies beside the new directory, not in it. Together with the files from init() it keeps the
    // parent's list from being empty, so the count of 0 at the end can only come from the new
    // directory.
    QVERIFY(writeBytes(at("made-marker"), ""));
    InputQuestion asked;
    ModalSequence answers({answerInput("made", true, &asked)});
    FForm->Button2->click();
    QVERIFY(answers.allAnswered());
    QCOMPARE(asked.caption, QStringLiteral("Create Directory"));
    QCOMPARE(asked.prompt, QStringLiteral("Enter new directory name:"));
    QVERIFY(IsLocalDirectory(at("made")));
    // The tree, the file list and the process's current directory must move together; a pane
    // showing one directory while the process is in another would act on the wrong files.
    QCOMPARE(FForm->DirectoryListBox1->Directory(), at("made"));
    QCOMPARE(FForm->FileListBox1->Directory(), at("made"));
    // Compared with the canonical path because the temporary directory's path may run through a
    // symbolic link, which the current directory comes back without.
    QCOMPARE(LocalCurrentDirectory(), QFile::encodeName(QDir(FRoot->path() + "/made").canonicalPath()));
    QCOMPARE(FForm->FileListBox1->count(), 0);
}

// The directory cannot be made, so the tree cannot enter it and says so.
void TestLocalPane::makeDirectoryThatCannotBeEnteredReports() {
    QString error;
    // The parent "missing" does not exist, so "deeper" cannot be made in it. Two dialogs follow
    // from one click: the name is asked for, then the failure is reported.
    ModalSequence answers({answerInput("missing/deeper"), answerBox(QMessageBox::Ok, &error)});
    FForm->Button2->click();
    QVERIFY(answers.allAnswered());
    QVERIFY2(error.contains("missing/deeper"), qPrintable(error));
    // After the failure the tree still stands where it was, not in a directory that does not
    // exist.
    QCOMPARE(FForm->DirectoryListBox1->Directory(), root());
}

void TestLocalPane::removeDirectoryShowsTheParent_data() {
    QTest::addColumn<bool>("empty");
    QTest::newRow("empty directory") << true;
    QTest::newRow("directory with a file") << false;
}

// Removing a directory that still holds files leaves it, silently; the parent shows either way.
void TestLocalPane::removeDirectoryShowsTheParent() {
    QFETCH(bool, empty);
    // Again a name that is not UTF-8: the question shows it as doomedй while the removal has to
    // use the byte \xE9.
    const QByteArray doomed = at("doomed\xE9");
    QVERIFY(CreateLocalDirectory(doomed));
    if (!empty)
        QVERIFY(writeBytes(doomed + "/inside.txt", "x"));
    // The button removes the directory the tree stands in, so the tree has to enter it first.
    QVERIFY(FForm->DirectoryListBox1->SetDirectory(doomed));
    QString question;
    ModalSequence answers({answerBox(QMessageBox::Yes, &question)});
    FForm->Button3->click();
    QVERIFY(answers.allAnswered());
    QCOMPARE(question, QStringLiteral("Are you sure you want to remove %1/doomedй ?").arg(FRoot->path()));
    // Reads both rows at once: the empty directory is gone, the one holding inside.txt is still
    // there.
    QCOMPARE(IsLocalDirectory(doomed), !empty);
    QCOMPARE(FForm->DirectoryListBox1->Directory(), root());
    // The tree must agree with the disk: the folder's item is missing after a removal and present
    // when the directory was left.
    QCOMPARE(itemNamed(*FForm->DirectoryListBox1, "doomedй") != nullptr, !empty);
    // a.txt lies in the parent, so seeing it proves that the file list moved up with the tree.
    QVERIFY(shows(*FForm->FileListBox1, "a.txt"));
}

// F5 reads the list again, as Refresh does.
void TestLocalPane::refreshShowsNewFiles_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Refresh") << false;
    QTest::newRow("F5") << true;
}

void TestLocalPane::refreshShowsNewFiles() {
    QFETCH(bool, byKey);
    // Written after the form has read the directory. The check that it is not yet shown proves
    // that its later appearance comes from the refresh and not from an automatic update.
    QVERIFY(writeBytes(at("later.txt"), "new"));
    QVERIFY(!shows(*FForm->FileListBox1, "later.txt"));
    if (byKey) {
        // A key needs a shown, active window and the focus in the list to reach its handler; the
        // button's click() in the other branch needs none of that.
        QVERIFY(ShowAtSize(*FForm, QSize(900, 600)));
        FForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
        FForm->FileListBox1->setFocus();
        QTest::keyClick(FForm->FileListBox1, Qt::Key_F5);
    } else {
        FForm->Button14->click();
    }
    QVERIFY(shows(*FForm->FileListBox1, "later.txt"));
    // The refresh must leave the list's filter as it was, or files could vanish from view
    // afterwards.
    QCOMPARE(FForm->FileListBox1->Mask(), QStringLiteral("*.*"));
}

// Each key acts in the local pane as its button does, on files and on folders' rows alike.
void TestLocalPane::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("start"); // the folder the pane starts in, under the scratch root
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("answer"); // typed into the input dialog, or "yes" for a confirmation
    QTest::addColumn<QList<QByteArray>>("after");
    // The folder the tree stands in afterwards, under the scratch root; empty stands for the root
    // itself. The column before it, by contrast, lists the scratch root whichever folder is shown.
    QTest::addColumn<QByteArray>("folder");
    const QList<QByteArray> all{"a.txt", "b.txt", "caf\xE9.txt", "sub/"};
    QTest::newRow("Enter on a folder's row")
        << int(Qt::Key_Return) << QByteArray() << "sub" << QString() << all << QByteArray("sub");
    // Enter on a file changes nothing and asks nothing: the tree stays in the root and the files
    // are as before.
    QTest::newRow("Enter on a file's row")
        << int(Qt::Key_Return) << QByteArray() << "a.txt" << QString() << all << QByteArray();
    // Starts in sub and ends in the root, with no row selected, as going up does not depend on the
    // selection.
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << QByteArray("sub") << QString() << QString() << all
                               << QByteArray();
    // The new directory is entered, as with the button, so the folder afterwards is made.
    QTest::newRow("F7") << int(Qt::Key_F7) << QByteArray() << QString() << "made"
                        << QList<QByteArray>{"a.txt", "b.txt", "caf\xE9.txt", "made/", "sub/"}
                        << QByteArray("made");
    QTest::newRow("F2 on a file") << int(Qt::Key_F2) << QByteArray() << "a.txt"
                                  << "z.txt" << QList<QByteArray>{"b.txt", "caf\xE9.txt", "sub/", "z.txt"}
                                  << QByteArray();
    // A folder is renamed in place and not entered: the tree stays in the root and sub is listed
    // as top.
    QTest::newRow("F2 on a folder") << int(Qt::Key_F2) << QByteArray() << "sub"
                                    << "top" << QList<QByteArray>{"a.txt", "b.txt", "caf\xE9.txt", "top/"}
                                    << QByteArray();
    QTest::newRow("Delete a file") << int(Qt::Key_Delete) << QByteArray() << "cafй.txt"
                                   << "yes" << QList<QByteArray>{"a.txt", "b.txt", "sub/"} << QByteArray();
    QTest::newRow("Delete an empty folder")
        << int(Qt::Key_Delete) << QByteArray() << "sub"
        << "yes" << QList<QByteArray>{"a.txt", "b.txt", "caf\xE9.txt"} << QByteArray();
}

// Sends one key to the file list and then compares the disk, the tree's folder and the list's
// length with the row.
void TestLocalPane::keys() {
    QFETCH(int, key);
    QFETCH(QByteArray, start);
    QFETCH(QString, row);
    QFETCH(QString, answer);
    QFETCH(QList<QByteArray>, after);
    QFETCH(QByteArray, folder);
    QVERIFY(CreateLocalDirectory(at("sub")));
    // Set even when the start is the root already shown: sub was created after the form read the
    // directory, and a row may select it right after this.
    QVERIFY(FForm->DirectoryListBox1->SetDirectory(start.isEmpty() ? root() : at(start)));
    QVERIFY(ShowAtSize(*FForm, QSize(900, 600)));
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    if (!row.isEmpty())
        QVERIFY(selectFile(row));
    FForm->FileListBox1->setFocus();
    {
        // An empty answer gives an empty sequence, for keys that open no dialog. The list type is
        // spelled out in each branch because the branches of ?: must agree on one type.
        ModalSequence answers(answer.isEmpty() ? QList<std::function<void(QWidget*)>>{}
                              : answer == "yes"
                                  ? QList<std::function<void(QWidget*)>>{answerBox(QMessageBox::Yes)}
                                  : QList<std::function<void(QWidget*)>>{answerInput(answer)});
        QTest::keyClick(FForm->FileListBox1, Qt::Key(key));
        QVERIFY(answers.allAnswered());
    }
    QCOMPARE(names(root()), after);
    // Checked apart from the disk, since Enter and Backspace change only the folder shown.
    QCOMPARE(FForm->DirectoryListBox1->Directory(), folder.isEmpty() ? root() : at(folder));
    // The list shows the disk as it is now.
    QCOMPARE(FForm->FileListBox1->count(), int(names(FForm->DirectoryListBox1->Directory()).size()));
}

// View, Run, Rename and Delete are each clicked with nothing selected. The test looks at the three
// ways they could still act: a dialog, a URL handed to the desktop and the program's own viewer.
void TestLocalPane::withoutSelectionNothingHappens() {
    UrlCatcher catcher;
    // Takes over file URLs, so that an opening attempt is recorded here instead of starting a
    // program on the machine running the tests.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    for (QPushButton* button : {FForm->Button6, FForm->Button7, FForm->Button8, FForm->Button9}) {
        // A new one for each button, so a failure names the button that caused it. It closes the
        // dialog, as the click would otherwise not return.
        ModalAnswer unexpected([](QWidget* modal) { modal->close(); });
        button->click();
        QVERIFY2(!unexpected.answered(), qPrintable(button->objectName()));
    }
    QDesktopServices::unsetUrlHandler("file");
    QVERIFY(catcher.urls.isEmpty());
    QVERIFY(FForm->findChild<QPlainTextEdit*>("TextViewer") == nullptr);
}

// Views a text file and then a binary one with the same button; the first must reach the desktop
// as a URL and the second must open in the form's own viewer.
void TestLocalPane::viewTextInTheDesktopOtherFilesInTheViewer() {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QVERIFY(selectFile("cafй.txt"));
    FForm->Button6->click();
    // One of each byte value, so the data holds a zero byte and control characters and is not
    // valid UTF-8.
    QByteArray binary;
    for (int byte = 0; byte < 256; ++byte)
        binary += char(byte);
    QVERIFY(writeBytes(at("blob.bin"), binary));
    FForm->Button14->click();
    QVERIFY(selectFile("blob.bin"));
    FForm->Button6->click();
    QDesktopServices::unsetUrlHandler("file");

    // Exactly one URL: the text file went to the desktop and blob.bin did not.
    QCOMPARE(catcher.urls, QList<QUrl>{LocalFileUrl(at("caf\xE9.txt"))});
    QCOMPARE(QByteArray::fromPercentEncoding(catcher.urls.first().toEncoded().mid(7)), at("caf\xE9.txt"));
    auto* viewer = FForm->findChild<QPlainTextEdit*>("TextViewer");
    QVERIFY(viewer != nullptr);
    QVERIFY(viewer->isVisible());
    QVERIFY(viewer->isReadOnly());
    QCOMPARE(viewer->windowTitle(), QStringLiteral("blob.bin"));
    // Not UTF-8, so shown in code page 1251.
    QVERIFY(viewer->toPlainText().contains("ABCXYZ") || viewer->toPlainText().contains("ABC"));
    // The bytes 0xE0 to 0xE4 are абвгд in code page 1251 and stand next to each other in the data,
    // which counts up from 0 to 255.
    QVERIFY(viewer->toPlainText().contains(QStringLiteral("абвгд")));
    viewer->close();
}

// With no opener on the desktop the program's own viewer shows even a text file.
void TestLocalPane::viewWithoutDesktopOpenerUsesTheViewer() {
    // With an empty PATH no opener program can be found by name. The old value is put back as soon
    // as the click returns, before the checks on the viewer, because a failing check leaves the
    // function at once.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "");
    QVERIFY(selectFile("a.txt"));
    FForm->Button6->click();
    qputenv("PATH", path);
    auto* viewer = FForm->findChild<QPlainTextEdit*>("TextViewer");
    QVERIFY(viewer != nullptr);
    // The whole text as init() wrote it, with nothing added or cut.
    QCOMPARE(viewer->toPlainText(), QStringLiteral("contents of a.txt"));
    QCOMPARE(viewer->windowTitle(), QStringLiteral("a.txt"));
}

// Covers the three outcomes of Run: a script that starts, a document that is not executable, and
// an executable file that the system refuses to start.
void TestLocalPane::runStartsProgramsAndOpensDocuments() {
    const QByteArray program = at("run\xE9.sh");
    const QByteArray marker = at("ran");
    // The script writes to its own working directory, and the marker is looked for in the scratch
    // root, so the test also shows that the program is started there.
    QVERIFY(writeBytes(program, "#!/bin/sh\necho started > \"$PWD/ran\"\n"));
    QVERIFY(::chmod(program.constData(), 0755) == 0);
    // Has the executable bit but no "#!" line, so the permission alone does not make it a program:
    // starting it fails and the desktop gets it instead.
    const QByteArray notAProgram = at("plain.sh");
    QVERIFY(writeBytes(notAProgram, "just text, no interpreter line\n"));
    QVERIFY(::chmod(notAProgram.constData(), 0755) == 0);
    // The scripts were written after the form read the directory, so they can be selected only
    // after a refresh.
    FForm->Button14->click();

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QVERIFY(selectFile("runй.sh"));
    FForm->Button7->click();
    // The program runs beside the test, so the marker is polled for until it holds the whole line,
    // not read once.
    QTRY_COMPARE(readBytes(marker), QByteArray("started\n"));
    // A document, and an executable file the system cannot run, open in the desktop's application.
    QVERIFY(selectFile("b.txt"));
    FForm->Button7->click();
    QVERIFY(selectFile("plain.sh"));
    FForm->Button7->click();
    QDesktopServices::unsetUrlHandler("file");
    // Both URLs in the order of the clicks. The started script must not appear among them, or it
    // would have been run and opened as well.
    QCOMPARE(catcher.urls, (QList<QUrl>{LocalFileUrl(at("b.txt")), LocalFileUrl(notAProgram)}));
}

QTEST_MAIN(TestLocalPane)
#include "tst_localpane.moc"
