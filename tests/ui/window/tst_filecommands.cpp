// The file commands of both panes through the whole window, against a scripted server that checks
// every command byte for byte: "Permissions..." with its dialog and the exact SITE CHMOD it sends, a
// refusal as a message; "Send command..." with its reply in a message box, and the guard that sends
// nothing; hidden files on either side, asked of the server as LIST -a; the name filter, cleared by
// Escape; and the comparison's marks in both panes.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/ScratchFiles.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/views/FileControls.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"
#include "ui/views/PermissionsDialog.h"
#include "ui/window/Ftpmain.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Answers the Permissions dialog: notes the octal it started with, then sets `octal` (typed) and the
// box of `toggle` (0..8, -1 none), and ends it with OK or Cancel.
std::function<void(QWidget*)> answerPermissions(const QString& octal, int toggle, bool recursive, bool ok,
                                                QString* started) {
    // Captures by value because the callback runs after this function has returned. Only the
    // pointer `started` is copied, so the string it points to must outlive the dialog.
    return [=](QWidget* modal) {
        auto* dialog = dynamic_cast<TPermissionsDialog*>(modal);
        // For another dialog `started` stays empty, so the caller's comparison with the expected
        // octal fails instead of the test hanging on an open window.
        if (dialog == nullptr) {
            closeUnexpected(modal);
            return;
        }
        *started = dialog->OctalEdit->text() + (dialog->RecursiveBox->isVisible() ? " folders" : "");
        // Selecting first makes the typed digits replace the starting value: "600" typed over
        // "644" gives 600.
        if (!octal.isEmpty()) {
            dialog->OctalEdit->selectAll();
            QTest::keyClicks(dialog->OctalEdit, octal);
        }
        // The click comes after the typing, so it changes one bit of whatever mode the field has
        // set by then.
        if (toggle >= 0)
            dialog->ModeBoxes[static_cast<std::size_t>(toggle)]->click();
        dialog->RecursiveBox->setChecked(recursive);
        if (ok)
            dialog->Buttons->button(QDialogButtonBox::Ok)->click();
        else
            dialog->reject();
    };
}

} // namespace

// Plays each command against a fresh window and a fresh scripted server. A test first connects,
// then queues the expected commands and replies, registers the answers to the coming dialogs, and
// only then triggers the menu item, because the conversation and the modal windows start from that
// call. waitIdle brings the test back to a quiet session, after which the lists, the message texts
// and the number of commands received are compared.
class TestFileCommands : public WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(FLocal.isValid()); }
    // init makes the scratch folder the working directory. It has to be left before FLocal's
    // destructor removes it, since Windows refuses to delete a process's current directory.
    void cleanupTestCase() { returnToStartDirectory(); }
    void init();
    void cleanup();

    void permissions_data();
    void permissions();
    void sendCommand_data();
    void sendCommand();
    void hiddenFiles();
    void nameFilter();
    void compareMarksBothPanes();

private:
    bool connectAndList(const QList<QByteArray>& lines);
    bool waitIdle();

    // Lives for the whole run, unlike the server and the window: files written by one test are
    // still there in the next. The tests therefore look for rows by name and do not count local
    // files.
    QTemporaryDir FLocal;
    std::unique_ptr<ScriptedFtpServer> FServer;
};

void TestFileCommands::init() {
    // Set before the window is opened, so that the window starts with the scratch folder as its
    // working directory.
    QVERIFY(QDir::setCurrent(FLocal.path()));
    FServer = std::make_unique<ScriptedFtpServer>();
    QVERIFY(openWindow());
}

void TestFileCommands::cleanup() {
    // The window goes first, while the server it may still be connected to exists.
    closeWindow();
    FServer.reset();
}

bool TestFileCommands::connectAndList(const QList<QByteArray>& lines) {
    // Login and listing are queued before the server starts, and the port is read after that, when
    // the address for the first question is put together.
    scriptLoginRefusingTls(*FServer);
    scriptListing(*FServer, lines);
    FServer->start();
    // The answers stand in the order in which the questions come: address with port, a box
    // answered Yes, user name, password. They must be in place before the click that raises the
    // first of them.
    ModalSequence answers({answerInput("127.0.0.1:" + QString::number(FServer->port())),
                           answerBox(QMessageBox::Yes), answerInput("joe"), answerInput("secret")});
    FForm->ConnectBtn->click();
    // Waiting comes first, since the count of answers means something only when the connection has
    // settled; a failed wait skips it.
    return waitIdle() && answers.allAnswered();
}

bool TestFileCommands::waitIdle() {
    // All three are needed: the script can be used up while the client is still reading the last
    // reply, and the cursor shows when the window has finished as well. With nothing left in the
    // script this can be true at once, so it does not prove that no command follows.
    const bool idle = QTest::qWaitFor(
        [this] { return FServer->done() && !FForm->Ftp1->Busy() && ScreenCursor() == crDefault; }, 5000);
    // The caller gets a plain false, so the server's reason is printed here.
    if (!FServer->failure().isEmpty())
        qWarning() << FServer->failure();
    return idle && FServer->failure().isEmpty();
}

void TestFileCommands::permissions_data() {
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("octal"); // typed into the field; empty: left as it started
    QTest::addColumn<int>("toggle");    // the box clicked, -1 none
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("started");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("message");
    // In a script, C: lines are what the window has to send and S: lines what the server answers.
    QTest::newRow("octal typed") << QStringList{"f1"} << "600" << -1 << true << "644"
                                 << QStringList{"C:SITE CHMOD 600 f1", "S:200 SITE CHMOD command ok."} << "";
    // Box 4 is group write: it adds 020 to the starting 644, which gives 664, without anything
    // being typed.
    QTest::newRow("group write box") << QStringList{"f1"} << "" << 4 << true << "644"
                                     << QStringList{"C:SITE CHMOD 664 f1", "S:200 ok"} << "";
    // Four digits must pass through whole. " folders" is what answerPermissions appends when the
    // recursive box is visible, as it is for a folder.
    QTest::newRow("special bits typed") << QStringList{"d"} << "1777" << -1 << true << "755 folders"
                                        << QStringList{"C:SITE CHMOD 1777 d", "S:200 ok"} << "";
    // With several entries the dialog starts from the first one: 755 of d, although f2 has 600.
    // The refusal of f2 gives one message that names it, and d, already changed, is not mentioned.
    QTest::newRow("several, one refused")
        << QStringList{"d", "f2"} << "750" << -1 << true << "755 folders"
        << QStringList{"C:SITE CHMOD 750 d", "S:200 ok", "C:SITE CHMOD 750 f2", "S:550 Permission denied."}
        << "Could not change the permissions of f2: 550 Permission denied.";
    // OK without a change still sends the mode, here the 644 the dialog started with.
    QTest::newRow("no SITE CHMOD") << QStringList{"f1"} << "" << -1 << true << "644"
                                   << QStringList{"C:SITE CHMOD 644 f1", "S:500 Unknown SITE command."}
                                   << "Could not change the permissions of f1: 500 Unknown SITE command.";
    // An empty script stands for "nothing may be sent"; the test then compares the number of
    // commands.
    QTest::newRow("cancelled") << QStringList{"f1"} << "" << -1 << false << "644" << QStringList() << "";
}

void TestFileCommands::permissions() {
    QFETCH(QStringList, selected);
    QFETCH(QString, octal);
    QFETCH(int, toggle);
    QFETCH(bool, ok);
    QFETCH(QStringList, script);
    QFETCH(QString, message);
    // The three entries have different modes, 755, 644 and 600, so the octal noted at the start
    // shows which of them the dialog read.
    const QList<QByteArray> listing{unixDirectory("d"), unixFile("f1"),
                                    "-rw-------   1 o g   5 Jan 12 09:30 f2"};
    QVERIFY(connectAndList(listing));
    playScript(*FServer, script);
    // Queued after the CHMOD replies because the folder is listed again when they are through,
    // even if one was refused. A cancelled dialog causes no listing, and an unused one would keep
    // the server from being done.
    if (!script.isEmpty())
        scriptListing(*FServer, listing);
    QVERIFY(selectRows(*FForm->ListBox2, selected));
    // Taken after the login, so that only commands caused by the dialog can raise the number.
    const qsizetype before = FServer->commands().size();
    QString started;
    QString error;
    {
        // When no message is expected, the second answer closes whatever comes up. A surprise box
        // then fails the count below, 2 instead of 1, rather than blocking the test.
        ModalSequence answers({answerPermissions(octal, toggle, false, ok, &started),
                               message.isEmpty() ? closeUnexpected : answerBox(QMessageBox::Ok, &error)});
        FForm->PermissionsItem->trigger();
        QVERIFY(waitIdle());
        QTRY_COMPARE(answers.answered(), message.isEmpty() ? 1 : 2);
    }
    // QTEST compares with the "started" column of the current row, so that column needs no QFETCH.
    QTEST(started, "started");
    QCOMPARE(error, message);
    if (script.isEmpty()) {
        // Gives a stray command time to reach the server before the count is compared.
        QTest::qWait(50);
        QCOMPARE(FServer->commands().size(), before);
    }
}

void TestFileCommands::sendCommand_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("icon");
    // A multi-line FTP reply opens with code and hyphen and ends with code and space. The lines
    // between may have no code, so " CHMOD UMASK" must appear with its leading blank.
    QTest::addColumn<QString>("shown");
    // A line that must not run twice goes only on a session that has just answered a NOOP.
    QTest::newRow("multi-line reply")
        << "SITE HELP" << QStringList{"C:NOOP",         "S:200 NOOP ok.",
                                      "C:SITE HELP",    "S:214-The following SITE commands are recognized",
                                      "S: CHMOD UMASK", "S:214 Help OK"}
        << int(QMessageBox::NoIcon)
        << "The server replied:\n214-The following SITE commands are recognized\n CHMOD UMASK\n214 Help OK";
    QTest::newRow("refused by the server")
        << "SITE FLY" << QStringList{"C:NOOP", "S:200 NOOP ok.", "C:SITE FLY", "S:500 Unknown SITE command."}
        << int(QMessageBox::Critical) << "The server replied:\n500 Unknown SITE command.";
    // Typed in lower case but reported as PASV, so the guard does not depend on case. It acts
    // before the NOOP, which is why the script is empty.
    QTest::newRow("refused by the guard")
        << "pasv" << QStringList() << int(QMessageBox::Critical)
        << "PASV is the window's own: The window opens every data connection "
           "itself; the Passive check box chooses the mode.";
}

// The line goes out as typed (trimmed), the reply shows whole, and the folder is listed again; a
// refused line sends nothing.
void TestFileCommands::sendCommand() {
    QFETCH(QString, typed);
    QFETCH(QStringList, script);
    QFETCH(int, icon);
    QFETCH(QString, shown);
    QVERIFY(connectAndList({unixFile("f1")}));
    playScript(*FServer, script);
    if (!script.isEmpty())
        scriptListing(*FServer, {unixFile("f1")});
    const qsizetype before = FServer->commands().size();
    BoxShown box;
    {
        // The blanks around the line are there to be trimmed: "  SITE HELP " has to arrive as
        // "SITE HELP", as the script expects. In every row a box follows, be it the reply or the
        // guard's refusal.
        ModalSequence answers({answerInput("  " + typed + " "), answerBox(QMessageBox::Ok, &box)});
        FForm->SendCommandItem->trigger();
        QVERIFY(waitIdle());
        QTRY_COMPARE(answers.answered(), 2);
    }
    QCOMPARE(box.text, shown);
    QCOMPARE(int(box.icon), icon);
    if (script.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(FServer->commands().size(), before);
    }
}

// Hidden entries are left out on both sides until asked for; on a Unix server, asking lists again
// with LIST -a.
void TestFileCommands::hiddenFiles() {
    QVERIFY(writeBytes(QFile::encodeName(FLocal.filePath(".local-hidden")), "h"));
    QVERIFY(writeBytes(QFile::encodeName(FLocal.filePath("local-shown")), "s"));
    QVERIFY(QDir(FLocal.path()).mkpath(".hidden-folder"));
    // init opened the window before these files existed, so the folder is set again to have it
    // read.
    QVERIFY(FForm->DirectoryListBox1->SetDirectory(QFile::encodeName(FLocal.path())));
    QVERIFY(itemNamed(*FForm->DirectoryListBox1, ".hidden-folder") == nullptr);
    QVERIFY(FForm->FileListBox1->RowShowing(".local-hidden") < 0);
    QVERIFY(FForm->FileListBox1->RowShowing("local-shown") >= 0);
    // Ctrl+H in each pane is that pane's item.
    FForm->activateWindow();
    // Shortcuts are delivered only in an active window, so the activation must have happened
    // before the key is sent.
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    FForm->FileListBox1->setFocus();
    QTest::keyClick(FForm->FileListBox1, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(FForm->ShowHiddenLocalItem->isChecked());
    // Both panes use the same keys; the focus decides, and the other pane's item must stay off.
    QVERIFY(!FForm->ShowHiddenRemoteItem->isChecked());
    QVERIFY(FForm->FileListBox1->RowShowing(".local-hidden") >= 0);
    QVERIFY(itemNamed(*FForm->DirectoryListBox1, ".hidden-folder") != nullptr);

    const QList<QByteArray> listing{unixDirectory(".config"), unixFile(".profile"), unixFile("shown")};
    QVERIFY(connectAndList(listing));
    // The plain LIST already delivered the dot names here, so it is the window that leaves them
    // out.
    QCOMPARE(texts(*FForm->ListBox2), (QStringList{"shown"}));
    QVERIFY(FForm->ListBox1->RowShowing(".config") < 0);
    // Queued before the key press, because switching the item on asks the server again straight
    // away.
    scriptListing(*FServer, listing, "/", "LIST -a");
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    FForm->ListBox2->setFocus();
    QTest::keyClick(FForm->ListBox2, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(waitIdle());
    QVERIFY(FForm->ShowHiddenRemoteItem->isChecked());
    QCOMPARE(texts(*FForm->ListBox2), (QStringList{".config", ".profile", "shown"}));
    QVERIFY(FForm->ListBox1->RowShowing(".config") >= 0);
}

// Files only: the folders stay, so that the list still leads into them; Escape in the field clears it.
void TestFileCommands::nameFilter() {
    QVERIFY(connectAndList({unixDirectory("docs"), unixFile("a.txt"), unixFile("b.pdf"), unixFile("c.TXT")}));
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    FForm->ListBox2->setFocus();
    QTest::keyClick(FForm->ListBox2, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(FForm->RemoteFilter->hasFocus());
    QTest::keyClicks(FForm->RemoteFilter, "*.txt");
    // No listing is scripted for this: the filter works on the entries already received. c.TXT
    // stays because the pattern ignores case, and docs because it is a folder.
    QCOMPARE(texts(*FForm->ListBox2), (QStringList{"docs", "a.txt", "c.TXT"}));
    QTest::keyClick(FForm->RemoteFilter, Qt::Key_Escape);
    QCOMPARE(FForm->RemoteFilter->text(), QString());
    QCOMPARE(texts(*FForm->ListBox2), (QStringList{"docs", "a.txt", "b.pdf", "c.TXT"}));
}

// The marks follow both lists: set when turned on, again after a change, gone when turned off.
void TestFileCommands::compareMarksBothPanes() {
    // Four cases by name and size: both.txt has 10 bytes on either side, bigger.txt 99 here
    // against 10 there, and the other two exist on one side only.
    QVERIFY(writeBytes(QFile::encodeName(FLocal.filePath("both.txt")), QByteArray(10, 'x')));
    QVERIFY(writeBytes(QFile::encodeName(FLocal.filePath("local-only.txt")), "x"));
    QVERIFY(writeBytes(QFile::encodeName(FLocal.filePath("bigger.txt")), QByteArray(99, 'x')));
    FForm->FileListBox1->SetDirectory(QFile::encodeName(FLocal.path()));
    QVERIFY(connectAndList({unixFile("both.txt", 10), unixFile("bigger.txt", 10), unixFile("remote-only")}));
    // A missing row gives -1, so Mark is not called with a negative row.
    const auto mark = [](TFileView& view, const QString& name) {
        const int row = view.RowShowing(name);
        return row < 0 ? -1 : int(view.Entries()->Mark(row));
    };
    FForm->CompareItem->trigger();
    QCOMPARE(mark(*FForm->FileListBox1, "local-only.txt"), int(cmOnlyHere));
    QCOMPARE(mark(*FForm->FileListBox1, "bigger.txt"), int(cmSizeDiffers));
    QCOMPARE(mark(*FForm->ListBox2, "remote-only"), int(cmOnlyHere));
    QCOMPARE(mark(*FForm->ListBox2, "bigger.txt"), int(cmSizeDiffers));
    const QModelIndex tinted =
        FForm->ListBox2->Entries()->index(FForm->ListBox2->RowShowing("remote-only"), 0);
    QVERIFY(tinted.data(Qt::BackgroundRole).value<QColor>().isValid());
    QCOMPARE(tinted.data(Qt::ToolTipRole).toString(), QStringLiteral("Only on this side"));

    // The name now exists on both sides, with one byte here. The expected mark relies on
    // unixFile's default size being something other than 1.
    QVERIFY(writeBytes(QFile::encodeName(FLocal.filePath("remote-only")), "x"));
    FForm->Button14->click();
    QCOMPARE(mark(*FForm->ListBox2, "remote-only"), int(cmSizeDiffers));
    FForm->CompareItem->trigger();
    // cmSame also stands for "no mark": local-only.txt has no counterpart, yet it reads cmSame
    // once the comparison is off.
    QCOMPARE(mark(*FForm->FileListBox1, "local-only.txt"), int(cmSame));
    QCOMPARE(mark(*FForm->ListBox2, "bigger.txt"), int(cmSame));
}

// Supplies main with the application object that widgets need. The moc file has to be included
// below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
