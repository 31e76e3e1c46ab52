// The remote pane and the session against a scripted server that checks every command byte for byte:
// the questions of a login, the listing display, names that keep their bytes on their way through the
// window, downloads and uploads, Delete on several rows, the refresh that waits, disconnecting, the log, the
// error messages and the conditions under which the buttons act.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/ScratchFiles.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/disk/LocalDisk.h"
#include "ui/jobs/RunnerSessions.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/texts/FtpMessages.h"
#include "ui/views/Controls.h"
#include "ui/views/FileControls.h"
#include "ui/views/TransferPanel.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

// Answers the save dialog of a download with `target` (or cancels on an empty one), noting the file
// name it proposed.
std::function<void(QWidget*)> answerSaveDialog(const QString& target, QString* proposed) {
    return [target, proposed](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        const auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
        *proposed = nameEdit != nullptr ? nameEdit->text() : QStringLiteral("<no name field>");
        if (target.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(target);
        static_cast<QDialog*>(dialog)->accept();
    };
}

} // namespace

class TestRemotePane : public WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void loginAsksEveryQuestion();
    void emptyHostEndsWithNoServer();
    void listingDisplay_data();
    void listingDisplay();
    void namesKeepTheirBytes();
    void largeFolderListingEndsWhenBothListsShowIt();
    void download_data();
    void download();
    void downloadAsksBeforeReplacing();
    void uploadStoresUnderItsOwnName_data();
    void uploadStoresUnderItsOwnName();
    void refreshWaitsForRunningCommand();
    void remotePathFollowsTheListing();
    void keys_data();
    void keys();
    void renameStartsWithTheOldName_data();
    void renameStartsWithTheOldName();
    void deleteSeveral_data();
    void deleteSeveral();
    void deleteWhenTheConnectionGoes();
    void folderWalkRunsOnTheQueuesSession();
    void disconnectEmptiesListsAtOnce();
    void buttonsActOnlyWhenAllowed();
    void logShowsSentAndReceivedText();
    void logStartsAgainWhenFull();
    void errorMessages_data();
    void errorMessages();

private:
    bool connectAndList(const QList<QByteArray>& lines);
    // The queue's sessions go to FRunner instead, which logs one in and sends it to "/".
    void runQueueOnScriptedServer();
    bool waitIdle();
    QString local(const QString& name) const { return FLocal.path() + '/' + name; }

    QTemporaryDir FLocal;
    std::unique_ptr<ScriptedFtpServer> FServer;
    // The queue runs on connections of its own; the scripted server takes one, so they get this one.
    std::unique_ptr<ScriptedFtpServer> FRunner;
};

void TestRemotePane::initTestCase() {
    QVERIFY(FLocal.isValid());
}

void TestRemotePane::cleanupTestCase() {
    returnToStartDirectory();
}

void TestRemotePane::init() {
    QVERIFY(QDir::setCurrent(FLocal.path()));
    FServer = std::make_unique<ScriptedFtpServer>();
    QVERIFY(openWindow());
}

void TestRemotePane::cleanup() {
    closeWindow();
    FRunner.reset();
    FServer.reset();
}

void TestRemotePane::runQueueOnScriptedServer() {
    FRunner = std::make_unique<ScriptedFtpServer>();
    scriptLogin(*FRunner);
    playScript(*FRunner, {"C:CWD /", "S:250 home"});
    FRunner->start();
    FForm->QueuePanel->SessionsBox->setValue(1);
    TSessionLogin login = FForm->RunnerSessions().Login();
    login.Security = ftpsecPlain;
    login.Port = FRunner->port();
    FForm->RunnerSessions().SetLogin(login);
}

// Connects through the Connect button, answering the questions, and waits for the first listing.
bool TestRemotePane::connectAndList(const QList<QByteArray>& lines) {
    scriptLoginRefusingTls(*FServer);
    scriptListing(*FServer, lines);
    FServer->start();
    ModalSequence answers({answerInput("127.0.0.1:" + QString::number(FServer->port())),
                           answerBox(QMessageBox::Yes), answerInput("joe"), answerInput("secret")});
    FForm->ConnectBtn->click();
    return waitIdle() && answers.allAnswered();
}

// The script is through and the window has taken the result in: no command runs, the cursor is back.
bool TestRemotePane::waitIdle() {
    const bool idle = QTest::qWaitFor(
        [this] { return FServer->done() && !FForm->Ftp1->Busy() && ScreenCursor() == crDefault; }, 20000);
    if (!FServer->failure().isEmpty())
        qWarning() << FServer->failure();
    return idle && FServer->failure().isEmpty();
}

void TestRemotePane::loginAsksEveryQuestion() {
    FServer->reply("220 ready\r\n");
    FServer->expect("AUTH TLS");
    FServer->reply("502 command not implemented\r\n");
    FServer->expect("USER joe");
    FServer->reply("331 password please\r\n");
    FServer->expect("PASS secret");
    FServer->reply("332 account please\r\n");
    FServer->expect("ACCT acct");
    FServer->reply("230 logged in\r\n");
    FServer->expect("SYST");
    FServer->reply("215 UNIX Type: L8\r\n");
    FServer->expect("FEAT");
    FServer->reply("502 command not implemented\r\n");
    scriptListing(*FServer, {unixFile("a.txt")});
    FServer->start();
    InputQuestion asked[4];
    ModalSequence answers({answerInput("127.0.0.1:" + QString::number(FServer->port()), true, &asked[0]),
                           answerBox(QMessageBox::Yes), answerInput("joe", true, &asked[1]),
                           answerInput("secret", true, &asked[2]), answerInput("acct", true, &asked[3])});
    QVERIFY(!FForm->Ftp1->FtpServer().isEmpty());
    FForm->ConnectBtn->click();
    QVERIFY(waitIdle());
    QVERIFY(answers.allAnswered());

    const auto question = [](const InputQuestion& q) {
        return QStringList{q.caption, q.prompt, q.masked ? "masked" : "plain",
                           q.checkBoxShown ? "box" : "no box"};
    };
    QCOMPARE(question(asked[0]), (QStringList{"Hostname", "Enter the hostname.", "plain", "no box"}));
    QCOMPARE(question(asked[1]), (QStringList{"User ID", "Enter the user id.", "plain", "no box"}));
    QCOMPARE(question(asked[2]), (QStringList{"Password", "Enter the password.", "masked", "box"}));
    QCOMPARE(question(asked[3]), (QStringList{"Account", "Enter the account.", "plain", "no box"}));
    QCOMPARE(FForm->Ftp1->FtpServer(), QByteArray("127.0.0.1"));
    QCOMPARE(FForm->Ftp1->FtpPort(), FServer->port());
    QCOMPARE(fileTexts(*FForm->ListBox2), QStringList{"a.txt"});
}

void TestRemotePane::emptyHostEndsWithNoServer() {
    QString message;
    ModalSequence answers({answerInput(""), answerBox(QMessageBox::Ok, &message)});
    FForm->ConnectBtn->click();
    QVERIFY(answers.allAnswered());
    QCOMPARE(message, QStringLiteral("No server specified"));
    QCOMPARE(ScreenCursor(), crDefault);
    QVERIFY(!FForm->Ftp1->Connected());
}

// The folder list is sorted with ".." on top; the detail list keeps the server's order with the
// folders first, and leaves "." and ".." to the folder list.
void TestRemotePane::listingDisplay_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("details");
    QTest::newRow("without ..") << QList<QByteArray>{unixDirectory("beta"), unixFile("z.txt"),
                                                     unixDirectory("Alpha"), unixFile("a.txt"),
                                                     unixDirectory("gamma")}
                                << QStringList{"..", "Alpha", "beta", "gamma"}
                                << QStringList{"beta", "Alpha", "gamma", "z.txt", "a.txt"};
    QTest::newRow("with . and ..") << QList<QByteArray>{unixDirectory("beta"), unixDirectory(".."),
                                                        unixDirectory("."), unixDirectory("+x")}
                                   << QStringList{"+x", ".", "..", "beta"} << QStringList{"beta", "+x"};
    QTest::newRow("empty") << QList<QByteArray>{} << QStringList{".."} << QStringList{};
}

void TestRemotePane::listingDisplay() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QStringList, directories);
    QFETCH(QStringList, details);
    QVERIFY(connectAndList(lines));
    QCOMPARE(texts(*FForm->ListBox1), directories);
    QCOMPARE(texts(*FForm->ListBox2), details);
    QVERIFY(!FForm->ListBox1->HasSelection());
}

// Both lists take a listing of many folders in slices; the wait cursor, which keeps every command
// from starting, stays until both show every folder, once each and in order.
void TestRemotePane::largeFolderListingEndsWhenBothListsShowIt() {
    const int many = 2 * TEntryTableModel::SliceRows + 17;
    QList<QByteArray> lines;
    QStringList folders;
    for (int number = many; number > 0; --number)
        lines.append(unixDirectory("d" + QByteArray::number(number).rightJustified(6, '0')));
    for (int number = 1; number <= many; ++number)
        folders << "d" + QString::number(number).rightJustified(6, '0');
    QList<std::pair<int, TCursor>> filled; // rows shown in both lists, and the cursor, at each Filled
    for (TEntryTableModel* model : {FForm->ListBox1->Entries(), FForm->ListBox2->Entries()})
        connect(model, &TEntryTableModel::Filled, this, [&] {
            filled.append({FForm->ListBox1->count() + FForm->ListBox2->count(), ScreenCursor()});
        });

    QVERIFY(connectAndList(lines));
    QCOMPARE(filled.size(), 2);
    QCOMPARE(filled[0].second, crHourGlass);
    QCOMPARE(filled[1], std::make_pair(2 * many + 1, crDefault));
    QCOMPARE(texts(*FForm->ListBox1), QStringList{".."} + folders);
    QStringList reversed(folders.rbegin(), folders.rend());
    QCOMPARE(texts(*FForm->ListBox2), reversed);
}

// Whatever a name shows as, the server gets back the bytes it listed.
void TestRemotePane::namesKeepTheirBytes() {
    const QByteArray cyrillic1251 = "\xCF\xF0\xE8\xE2\xE5\xF2"; // shows as Привет
    const QByteArray cyrillicUtf8 = "\xD0\x94ocs";              // shows as Дocs
    const QByteArray file1251 = "caf\xE9.txt";                  // shows as cafй.txt
    QVERIFY(connectAndList({unixDirectory(cyrillic1251), unixDirectory(cyrillicUtf8), unixFile(file1251)}));
    QCOMPARE(texts(*FForm->ListBox1), (QStringList{"..", "Дocs", "Привет"}));
    QCOMPARE(fileTexts(*FForm->ListBox2), QStringList{"cafй.txt"});

    // A refused command shows no message, only the server's reply in the log.
    FServer->expect("RMD " + cyrillic1251);
    FServer->reply("550 not empty\r\n");
    scriptListing(*FServer, {unixDirectory(cyrillic1251), unixFile(file1251)});
    QVERIFY(select(*FForm->ListBox1, "Привет"));
    QString confirmation;
    {
        ModalSequence answers({answerBox(QMessageBox::Yes, &confirmation)});
        FForm->RmDirFTPBtn->click();
        QVERIFY(waitIdle());
    }
    QCOMPARE(confirmation, QStringLiteral("Are you sure you want to remove Привет ?"));
    QVERIFY(FForm->Log->toPlainText().contains("550 not empty"));

    FServer->expect("CWD " + cyrillic1251);
    FServer->reply("250 ok\r\n");
    scriptListing(*FServer, {unixFile(file1251)}, "/" + cyrillic1251);
    doubleClick(*FForm, *FForm->ListBox1, "Привет");
    QVERIFY(waitIdle());
    QCOMPARE(texts(*FForm->ListBox1), QStringList{".."});

    const QByteArray renamed = "neu-\xC3\xA4.txt"; // typed as neu-ä.txt, sent as UTF-8
    FServer->expect("RNFR " + file1251);
    FServer->reply("350 go on\r\n");
    FServer->expect("RNTO " + renamed);
    FServer->reply("250 renamed\r\n");
    scriptListing(*FServer, {unixFile(renamed)});
    QVERIFY(select(*FForm->ListBox2, "cafй.txt"));
    {
        InputQuestion asked;
        ModalSequence answers({answerInput("neu-ä.txt", true, &asked)});
        FForm->Button12->click();
        QVERIFY(waitIdle());
        QCOMPARE(asked.caption, QStringLiteral("Rename File"));
        QCOMPARE(asked.prompt, QStringLiteral("Enter new File name:"));
    }
    QCOMPARE(fileTexts(*FForm->ListBox2), QStringList{"neu-ä.txt"});

    FServer->expect("DELE " + renamed);
    FServer->reply("250 deleted\r\n");
    scriptListing(*FServer, {});
    QVERIFY(select(*FForm->ListBox2, "neu-ä.txt"));
    {
        ModalSequence answers({answerBox(QMessageBox::Yes, &confirmation)});
        FForm->Button13->click();
        QVERIFY(waitIdle());
    }
    QCOMPARE(confirmation, QStringLiteral("Are you sure you want to remove neu-ä.txt ?"));
    QVERIFY(FForm->ListBox2->count() == 0);

    // An empty directory name goes to the server as it is.
    FServer->expect("MKD ");
    FServer->reply("550 no name\r\n");
    scriptListing(*FServer, {});
    {
        InputQuestion asked;
        ModalSequence answers({answerInput("", true, &asked)});
        FForm->MkDirFTPBtn->click();
        QVERIFY(waitIdle());
        QCOMPARE(asked.caption, QStringLiteral("Create Directory"));
        QCOMPARE(asked.prompt, QStringLiteral("Enter new directory name:"));
    }
}

void TestRemotePane::download_data() {
    QTest::addColumn<QByteArray>("remote");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("name in code page 1251") << QByteArray("caf\xE9.bin") << QStringLiteral("cafй.bin");
    QTest::newRow("name with a directory") << QByteArray("../up/evil.bin") << QStringLiteral("evil.bin");
    QTest::newRow("name ..") << QByteArray("..") << QString();
}

// "Download as..." keeps the save dialog: it proposes only the last part of the name; the server gets
// the whole name back. The download runs as a row of the queue.
void TestRemotePane::download() {
    QFETCH(QByteArray, remote);
    QFETCH(QString, proposed);
    // Names of dots are hidden names: shown, so that they can be chosen.
    FForm->ListBox2->Entries()->SetShowHidden(true);
    QVERIFY(connectAndList({unixFile(remote)}));
    const QByteArray contents = QByteArray(5000, 'x') + "end";
    runQueueOnScriptedServer();
    scriptRetrieve(*FRunner, remote, contents);
    QVERIFY(FForm->ListBox2->count() == 1);
    FForm->ListBox2->setCurrentRow(0);
    const QString target = local("saved.bin");
    QFile::remove(target);
    QString offered = "<not asked>";
    ModalSequence answers({answerSaveDialog(target, &offered)});
    FForm->DownloadAsItem->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(FRunner->done(), 20000);
    QVERIFY(waitIdle());
    // The queue's session hears the 226 on its own connection, maybe after the browsing one is idle.
    QTRY_VERIFY_WITH_TIMEOUT(!FForm->TransfersPending(), 20000);
    QCOMPARE(FRunner->failure(), QString());
    QCOMPARE(offered, proposed);
    QCOMPARE(readBytes(QFile::encodeName(target)), contents);
    // The queue's row keeps the final count, and the new file shows in the local list; the browsing
    // connection never took part.
    QCOMPARE(FForm->TransferQueue->Item(0).State, tsDone);
    QCOMPARE(FForm->TransferQueue->Item(0).Moved, contents.size());
    QVERIFY(!FServer->commands().contains("RETR " + remote));
    QVERIFY(shows(*FForm->FileListBox1, "saved.bin"));
}

void TestRemotePane::downloadAsksBeforeReplacing() {
    QVERIFY(connectAndList({unixFile("data.bin")}));
    const QString target = local("exists.bin");
    {
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old");
    }
    FForm->Ftp1->SetLocalFile("/previous/choice");
    QVERIFY(select(*FForm->ListBox2, "data.bin"));
    QString question;
    bool stillOpen = false;
    ModalSequence answers({[&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog != nullptr);
        dialog->selectFile(target);
        ModalAnswer refuse(answerBox(QMessageBox::No, &question));
        static_cast<QDialog*>(dialog)->accept();
        stillOpen = dialog->isVisible();
        dialog->reject();
    }});
    FForm->DownloadAsItem->trigger();
    QVERIFY(answers.allAnswered());
    QVERIFY2(question.contains("already exists"), qPrintable(question));
    QVERIFY(stillOpen);
    QTest::qWait(50);
    QCOMPARE(readBytes(QFile::encodeName(target)), QByteArray("old"));
    QCOMPARE(FForm->Ftp1->LocalFile(), QByteArray("/previous/choice"));
    QCOMPARE(FServer->commands().last(), QByteArray("LIST"));
    QCOMPARE(ScreenCursor(), crDefault);
}

// A local name that is not UTF-8 travels as its bytes, and the file keeps its name on the server.
void TestRemotePane::uploadStoresUnderItsOwnName_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("right arrow") << false;
    QTest::newRow("Ctrl+U") << true;
}

void TestRemotePane::uploadStoresUnderItsOwnName() {
    QFETCH(bool, byKey);
    const QByteArray name = "\xE9t\xE9.bin";
    const QByteArray path = QFile::encodeName(FLocal.path()) + '/' + name;
    const QByteArray contents = QByteArray(7000, 'u') + "end";
    QVERIFY(writeBytes(path, contents));
    QVERIFY(connectAndList({}));
    FForm->Button14->click();
    QVERIFY(select(*FForm->FileListBox1, "йtй.bin"));

    runQueueOnScriptedServer();
    FRunner->expect("TYPE I");
    FRunner->reply("200 type set\r\n");
    FRunner->expectPrefix("PORT 127,0,0,1,");
    FRunner->reply("200 port ok\r\n");
    FRunner->expect("STOR " + name);
    FRunner->reply("150 go ahead\r\n");
    FRunner->dataConnect();
    FRunner->dataReceiveUntilClose();
    FRunner->reply("226 stored\r\n");
    // The listing that follows on the browsing connection shows the new file.
    scriptListing(*FServer, {unixFile(name, contents.size())});
    if (byKey) {
        FForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
        QTest::keyClick(FForm->FileListBox1, Qt::Key_U, Qt::ControlModifier);
    } else {
        FForm->SpeedButton1->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(FRunner->done(), 20000);
    QCOMPARE(FRunner->failure(), QString());
    QCOMPARE(FRunner->dataReceived(), contents);
    QTRY_VERIFY(FServer->done());
    QVERIFY(waitIdle());
    QTRY_VERIFY_WITH_TIMEOUT(!FForm->TransfersPending(), 20000);
    // The queue's row is done with every byte, and its session's report is in the log.
    QCOMPARE(FForm->TransferQueue->Item(0).State, tsDone);
    QCOMPARE(FForm->TransferQueue->Item(0).Moved, contents.size());
    QVERIFY(FForm->Log->toPlainText().contains("[1] STOR "));
}

// Refresh waits for the command that runs, without the wait cursor, and then asks for its own listing.
void TestRemotePane::refreshWaitsForRunningCommand() {
    QVERIFY(connectAndList({}));
    FServer->expect("CWD slow");
    FServer->wait(100);
    FServer->reply("250 ok\r\n");
    scriptListing(*FServer, {unixFile("first.txt")});
    scriptListing(*FServer, {unixFile("second.txt")});
    FForm->Ftp1->ChangeDirectory("slow");
    bool waitCursorDuringWait = false;
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] { waitCursorDuringWait |= ScreenCursor() == crHourGlass; });
    probe.start(5);
    FForm->Button15->click();
    probe.stop();
    QVERIFY(waitIdle());
    QVERIFY(!waitCursorDuringWait);
    QCOMPARE(FServer->commands().count("LIST"), 3);
    QCOMPARE(fileTexts(*FForm->ListBox2), QStringList{"second.txt"});
}

// Each key acts on the list that has the focus, through the same questions as the buttons; a command
// is followed by a fresh listing as after a click.
void TestRemotePane::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("answer"); // typed into the input dialog, or "yes" for a confirmation
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<bool>("relists");
    QTest::newRow("Enter on a folder row") << int(Qt::Key_Return) << "ListBox2"
                                           << "d" << QString() << QStringList{"C:CWD d", "S:250 ok"} << true;
    QTest::newRow("Enter on a file row") << int(Qt::Key_Return) << "ListBox2"
                                         << "f" << QString() << QStringList{} << false;
    QTest::newRow("Enter in the folder list")
        << int(Qt::Key_Enter) << "ListBox1"
        << "d" << QString() << QStringList{"C:CWD d", "S:250 ok"} << true;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << "ListBox2"
                               << "f" << QString() << QStringList{"C:CWD ..", "S:250 ok"} << true;
    QTest::newRow("F5") << int(Qt::Key_F5) << "ListBox1" << QString() << QString() << QStringList{} << true;
    QTest::newRow("Delete a file") << int(Qt::Key_Delete) << "ListBox2"
                                   << "f"
                                   << "yes" << QStringList{"C:DELE f", "S:250 deleted"} << true;
    QTest::newRow("Delete a folder's row") << int(Qt::Key_Delete) << "ListBox2"
                                           << "d"
                                           << "yes" << QStringList{"C:RMD d", "S:250 removed"} << true;
    QTest::newRow("Delete in the folder list") << int(Qt::Key_Delete) << "ListBox1"
                                               << "d"
                                               << "yes" << QStringList{"C:RMD d", "S:250 removed"} << true;
    QTest::newRow("F2") << int(Qt::Key_F2) << "ListBox2"
                        << "f"
                        << "g" << QStringList{"C:RNFR f", "S:350 go on", "C:RNTO g", "S:250 renamed"} << true;
    QTest::newRow("F7") << int(Qt::Key_F7) << "ListBox2" << QString() << "new"
                        << QStringList{"C:MKD new", "S:257 \"/new\" created"} << true;
}

void TestRemotePane::keys() {
    QFETCH(int, key);
    QFETCH(QString, list);
    QFETCH(QString, row);
    QFETCH(QString, answer);
    QFETCH(QStringList, script);
    QFETCH(bool, relists);
    QVERIFY(connectAndList({unixDirectory("d"), unixFile("f")}));
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    playScript(*FServer, script);
    if (relists)
        scriptListing(*FServer, {unixDirectory("d"), unixFile("f")});
    QWidget* focus = list == "ListBox1" ? static_cast<QWidget*>(FForm->ListBox1) : FForm->ListBox2;
    if (!row.isEmpty())
        QVERIFY(list == "ListBox1" ? select(*FForm->ListBox1, row) : select(*FForm->ListBox2, row));
    focus->setFocus();
    const qsizetype before = FServer->commands().size();
    {
        ModalSequence answers(answer.isEmpty() ? QList<std::function<void(QWidget*)>>{}
                              : answer == "yes"
                                  ? QList<std::function<void(QWidget*)>>{answerBox(QMessageBox::Yes)}
                                  : QList<std::function<void(QWidget*)>>{answerInput(answer)});
        QTest::keyClick(focus, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QVERIFY(waitIdle());
        QVERIFY(answers.allAnswered());
    }
    if (!relists) {
        QTest::qWait(50);
        QCOMPARE(FServer->commands().size(), before);
    }
}

// F2 asks with the old name filled in, titled for what the row is; that name answered unchanged sends
// nothing.
void TestRemotePane::renameStartsWithTheOldName_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("typed"); // empty: Enter on the name as it stands
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("script");
    QTest::newRow("file") << "f"
                          << "g"
                          << "Rename File"
                          << QStringList{"C:RNFR f", "S:350 go on", "C:RNTO g", "S:250 renamed"};
    QTest::newRow("folder") << "d"
                            << "e"
                            << "Rename Folder"
                            << QStringList{"C:RNFR d", "S:350 go on", "C:RNTO e", "S:250 renamed"};
    QTest::newRow("unchanged") << "f" << QString() << "Rename File" << QStringList{};
}

void TestRemotePane::renameStartsWithTheOldName() {
    QFETCH(QString, row);
    QFETCH(QString, typed);
    QFETCH(QString, caption);
    QFETCH(QStringList, script);
    QVERIFY(connectAndList({unixDirectory("d"), unixFile("f")}));
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    playScript(*FServer, script);
    if (!script.isEmpty())
        scriptListing(*FServer, {unixDirectory("d"), unixFile("f")});
    QVERIFY(select(*FForm->ListBox2, row));
    const qsizetype before = FServer->commands().size();
    InputQuestion asked;
    QString offered;
    ModalAnswer answer([&](QWidget* modal) {
        auto* dialog = dynamic_cast<TInputForm*>(modal);
        if (dialog == nullptr)
            return closeUnexpected(modal);
        offered = dialog->Input->text();
        answerInput(typed.isEmpty() ? offered : typed, true, &asked)(modal);
    });
    FForm->ListBox2->setFocus();
    QTest::keyClick(FForm->ListBox2, Qt::Key_F2);
    QVERIFY(answer.answered());
    QVERIFY(waitIdle());
    QCOMPARE(asked.caption, caption);
    QCOMPARE(offered, row);
    if (script.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(FServer->commands().size(), before);
    }
}

// One question names the count; then one command per entry (RMD for a folder, DELE for a file), each
// after the last one's reply, one listing, and one message naming what the server refused, with its
// reply. In the folder list Delete takes its selected folders. No sends nothing.
void TestRemotePane::deleteSeveral_data() {
    QTest::addColumn<bool>("folderList");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("message"); // the error box after, empty when none comes
    QTest::newRow("all go") << false << QStringList{"f1", "d", "f2"} << int(QMessageBox::Yes)
                            << QStringList{"C:RMD d",       "S:250 removed", "C:DELE f1",
                                           "S:250 deleted", "C:DELE f2",     "S:250 deleted"}
                            << QString();
    QTest::newRow("one refused") << false << QStringList{"f1", "d", "f2"} << int(QMessageBox::Yes)
                                 << QStringList{"C:RMD d",   "S:550 Directory not empty.",
                                                "C:DELE f1", "S:250 deleted",
                                                "C:DELE f2", "S:250 deleted"}
                                 << QStringLiteral("Could not delete d: 550 Directory not empty.");
    QTest::newRow("two refused")
        << false << QStringList{"f1", "d", "f2"} << int(QMessageBox::Yes)
        << QStringList{"C:RMD d",   "S:550 Directory not empty.", "C:DELE f1", "S:250 deleted",
                       "C:DELE f2", "S:550 Permission denied."}
        << QStringLiteral(
               "Could not delete these 2 entries:\nd: 550 Directory not empty.\nf2: 550 Permission denied.");
    QTest::newRow("in the folder list")
        << true << QStringList{"d", "e"} << int(QMessageBox::Yes)
        << QStringList{"C:RMD d", "S:250 removed", "C:RMD e", "S:250 removed"} << QString();
    QTest::newRow("No") << false << QStringList{"f1", "d", "f2"} << int(QMessageBox::No) << QStringList{}
                        << QString();
}

void TestRemotePane::deleteSeveral() {
    QFETCH(bool, folderList);
    QFETCH(QStringList, selected);
    QFETCH(int, answer);
    QFETCH(QStringList, script);
    QFETCH(QString, message);
    const QList<QByteArray> listing{unixDirectory("d"), unixDirectory("e"), unixFile("f1"), unixFile("f2")};
    QVERIFY(connectAndList(listing));
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    playScript(*FServer, script);
    if (!script.isEmpty())
        scriptListing(*FServer, listing);
    if (folderList) {
        QVERIFY(selectRows(*FForm->ListBox1, selected));
        FForm->ListBox1->setFocus();
    } else {
        QVERIFY(selectRows(*FForm->ListBox2, selected));
    }
    const qsizetype before = FServer->commands().size();
    QString question;
    QString error;
    {
        ModalSequence answers({answerBox(answer, &question),
                               message.isEmpty() ? closeUnexpected : answerBox(QMessageBox::Ok, &error)});
        if (folderList)
            QTest::keyClick(FForm->ListBox1, Qt::Key_Delete);
        else
            FForm->Button13->click();
        QVERIFY(waitIdle());
        QTRY_COMPARE(answers.answered(), message.isEmpty() ? 1 : 2);
    }
    QCOMPARE(question,
             QStringLiteral("Are you sure you want to remove these %1 entries ?").arg(selected.size()));
    QCOMPARE(error, message);
    const QList<QByteArray> sent = FServer->commands().mid(before);
    QCOMPARE(sent.count("LIST"), script.isEmpty() ? 0 : 1);
    if (script.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(FServer->commands().size(), before);
    }
}

// The server goes away in the middle of a Delete: the session's own error comes, then one message
// naming every entry that was not deleted, the one waiting for its reply too; nothing waits for ever.
void TestRemotePane::deleteWhenTheConnectionGoes() {
    const QList<QByteArray> listing{unixDirectory("d"), unixFile("f1"), unixFile("f2")};
    QVERIFY(connectAndList(listing));
    playScript(*FServer, {"C:RMD d", "S:250 removed", "C:DELE f1", "close"});
    QVERIFY(selectRows(*FForm->ListBox2, {"d", "f1", "f2"}));
    QString first;
    QString second;
    {
        ModalSequence answers({answerBox(QMessageBox::Yes), answerBox(QMessageBox::Ok, &first),
                               answerBox(QMessageBox::Ok, &second)});
        FForm->Button13->click();
        QTRY_VERIFY_WITH_TIMEOUT(answers.allAnswered(), 5000);
    }
    QVERIFY(
        QTest::qWaitFor([this] { return !FForm->Ftp1->Connected() && ScreenCursor() == crDefault; }, 5000));
    QCOMPARE(second, QStringLiteral("Could not delete these 2 entries:\nf1: the connection was closed\n"
                                    "f2: the connection was closed"));
    QVERIFY(!first.isEmpty());
}

// The directory shown above the remote lists is the one the listing's PWD named, not the one a MKD
// reply before it named; it goes with the session.
// A folder download's walk runs on the queue's session, never on the browsing connection: that one
// stays where the user left it, and has nothing to list again after downloads.
void TestRemotePane::folderWalkRunsOnTheQueuesSession() {
    QVERIFY(connectAndList({unixDirectory("d"), unixFile("f.txt")}));
    runQueueOnScriptedServer();
    playScript(*FRunner, {"C:CWD d", "S:250 in d"});
    scriptListing(*FRunner, {unixFile("inner.txt", 5)}, "/d");
    playScript(*FRunner, {"C:CWD /", "S:250 home"});
    scriptRetrieve(*FRunner, "d/inner.txt", "inner");
    scriptRetrieve(*FRunner, "f.txt", "0123456789");
    QVERIFY(selectRows(*FForm->ListBox2, {"d", "f.txt"}));
    FForm->SpeedButton2->click();
    QTRY_VERIFY_WITH_TIMEOUT(FRunner->done(), 20000);
    QCOMPARE(FRunner->failure(), QString());
    QVERIFY(waitIdle());
    QTRY_VERIFY_WITH_TIMEOUT(!FForm->TransfersPending(), 20000);
    const TTransferQueue& queue = *FForm->TransferQueue;
    QCOMPARE(queue.rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(queue.Item(row).State, tsDone);
    QCOMPARE(readBytes(QFile::encodeName(local("d/inner.txt"))), QByteArray("inner"));
    QVERIFY(!FServer->commands().contains("CWD d"));
    QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/"));
}

// The directory shown above the remote lists is the one the listing's PWD named (its doubled quotes
// made single), not the one a MKD reply before it named; it goes with the session.
void TestRemotePane::remotePathFollowsTheListing() {
    QVERIFY(!FForm->RemotePath->isVisibleTo(FForm.get()));
    QVERIFY(connectAndList({unixDirectory("d")}));
    QVERIFY(FForm->RemotePath->isVisibleTo(FForm.get()));
    QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/"));

    // After "CWD .." only the PWD can tell where the server is.
    playScript(*FServer, {"C:CWD ..", "S:250 up"});
    scriptListing(*FServer, {unixDirectory("d")}, "/pub/say \"\"hi\"\"");
    FForm->Ftp1->ChangeDirectory("..");
    QVERIFY(waitIdle());
    QVERIFY(FServer->commands().contains("PWD"));
    QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/pub/say \"hi\""));

    FServer->expect("MKD new");
    FServer->reply("257 \"/elsewhere/new\" created\r\n");
    scriptListing(*FServer, {unixDirectory("d")});
    FForm->Ftp1->MakeDirectory("new");
    QVERIFY(waitIdle());
    QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/pub/say \"hi\""));

    FServer->expect("QUIT");
    FServer->reply("221 bye\r\n");
    FServer->closeControl();
    FForm->Button11->click();
    QVERIFY(!FForm->RemotePath->isVisibleTo(FForm.get()));
}

void TestRemotePane::disconnectEmptiesListsAtOnce() {
    QVERIFY(connectAndList({unixDirectory("d"), unixFile("f")}));
    FServer->expect("QUIT");
    FServer->reply("221 bye\r\n");
    FServer->closeControl();
    FForm->Button11->click();
    QCOMPARE(FForm->ListBox1->count(), 0);
    QCOMPARE(FForm->ListBox2->count(), 0);
    QCOMPARE(ScreenCursor(), crHourGlass);
    QTRY_VERIFY(!FForm->Ftp1->Connected());
    QTRY_COMPARE(ScreenCursor(), crDefault);
    QCOMPARE(FServer->failure(), QString());
}

void TestRemotePane::buttonsActOnlyWhenAllowed() {
    // Without a connection nothing asks, nothing starts.
    const QList<QAbstractButton*> remoteButtons{FForm->Button11,     FForm->MkDirFTPBtn, FForm->RmDirFTPBtn,
                                                FForm->Button12,     FForm->Button13,    FForm->Button15,
                                                FForm->SpeedButton1, FForm->SpeedButton2};
    FForm->ListBox1->FillFolders({});
    FForm->ListBox1->setCurrentRow(0);
    FForm->ListBox2->Entries()->SetRows({{"f", false, -1, QDateTime(), QByteArray(), QByteArray()}});
    FForm->ListBox2->setCurrentRow(0);
    for (QAbstractButton* button : remoteButtons) {
        ModalAnswer unexpected([](QWidget* modal) { modal->close(); });
        button->click();
        QVERIFY2(!unexpected.answered(), qPrintable(button->objectName()));
        QCOMPARE(ScreenCursor(), crDefault);
    }
    // While the wait cursor shows, Connect asks nothing.
    SetScreenCursor(crHourGlass);
    {
        ModalAnswer unexpected([](QWidget* modal) { modal->close(); });
        FForm->ConnectBtn->click();
        QVERIFY(!unexpected.answered());
    }
    SetScreenCursor(crDefault);

    // Connected, the wait cursor still keeps every remote command from starting, but Disconnect: the
    // user can always leave a session that waits for a silent server.
    QVERIFY(connectAndList({unixDirectory("d"), unixFile("f")}));
    const qsizetype commands = FServer->commands().size();
    QVERIFY(select(*FForm->ListBox1, "d"));
    QVERIFY(select(*FForm->ListBox2, "f"));
    SetScreenCursor(crHourGlass);
    for (QAbstractButton* button : remoteButtons.mid(1) + QList<QAbstractButton*>{FForm->ConnectBtn}) {
        ModalAnswer unexpected([](QWidget* modal) { modal->close(); });
        button->click();
        QVERIFY2(!unexpected.answered(), qPrintable(button->objectName()));
    }
    doubleClick(*FForm, *FForm->ListBox1, "d");
    QTest::qWait(50);
    QCOMPARE(FServer->commands().size(), commands);
    FForm->Button11->click();
    QTRY_COMPARE(FServer->commands().size(), commands + 1);
    QCOMPARE(FServer->commands().last(), QByteArray("QUIT"));
    QTRY_VERIFY_WITH_TIMEOUT(!FForm->Ftp1->Connected(), 5000);
    QTRY_COMPARE(ScreenCursor(), crDefault);
}

void TestRemotePane::logShowsSentAndReceivedText() {
    QVERIFY(connectAndList({unixFile("a.txt")}));
    const QString log = FForm->Log->toPlainText();
    for (const char* line :
         {"220 ready", "USER joe", "PASS ********", "SYST", "215 UNIX Type: L8", "PWD", "LIST", "226 done"})
        QVERIFY2(log.contains(line), line);
    QVERIFY(!log.contains("secret"));
    // Listing lines travel on the data connection and stay out of the log.
    QVERIFY(!log.contains("a.txt"));

    // Each protocol line becomes one log line: a text's own line end ends it, an empty text adds
    // nothing; other notices leave no trace.
    FForm->Log->clear();
    TStarFtp* ftp = FForm->Ftp1.get();
    ftp->OnFtpInfo(ftp, ftpiReceived, "250 one\r\n250 two\r\n");
    ftp->OnFtpInfo(ftp, ftpiReceived, QByteArray());
    ftp->OnFtpInfo(ftp, ftpiSent, "NOOP\r\n");
    for (FtpInfo ignored : {ftpiConnected, ftpiBusy, ftpiLoggedIn, ftpiTransferSize, ftpiListingLine})
        ftp->OnFtpInfo(ftp, ignored, "ignored");
    QCOMPARE(FForm->Log->toPlainText(), QStringLiteral("250 one\n250 two\nNOOP"));
}

// Texts of 1000 characters, numbered, until well past the capacity: the log was emptied once, just
// before the text that would not fit, and holds every text from that one on.
void TestRemotePane::logStartsAgainWhenFull() {
    TStarFtp* ftp = FForm->Ftp1.get();
    const int texts = TForm1::LogCapacity / 1000 + 100;
    for (int number = 1; number <= texts; ++number)
        ftp->OnFtpInfo(ftp, ftpiReceived, QByteArray::number(number).leftJustified(1000, '.'));
    const QStringList lines = FForm->Log->toPlainText().split('\n');
    const int first = lines.first().section('.', 0, 0).toInt();
    QVERIFY2(first > texts - 200 && first < texts - 50, qPrintable(QString::number(first)));
    QCOMPARE(lines.size(), texts - first + 1);
    QCOMPARE(lines.last().section('.', 0, 0).toInt(), texts);
    QVERIFY(FForm->Log->document()->characterCount() <= TForm1::LogCapacity);
}

// The window's part of an error: the file it names, and the box at most. The texts themselves are
// FtpErrorMessage's, checked code by code in tst_windowtexts.
void TestRemotePane::errorMessages_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("ftpeLocalFileOpen") << int(ftpeLocalFileOpen) << "Error opening /tmp/dir/local.bin";
    QTest::newRow("ftpeLocalFileWrite") << int(ftpeLocalFileWrite) << "Error writing to /tmp/dir/local.bin";
    QTest::newRow("ftpeLocalFileRead") << int(ftpeLocalFileRead) << "Error reading from /tmp/dir/local.bin";
    QTest::newRow("ftpeNoRemoteFile") << int(ftpeNoRemoteFile) << "Error opening remote-ф.bin";
    // A code without a text shows no box, and the cursor comes back all the same.
    QTest::newRow("ftpeNone") << int(ftpeNone) << QString();
}

// One plain message box at most, naming the file for the file errors; the default cursor afterwards.
void TestRemotePane::errorMessages() {
    QFETCH(int, code);
    QFETCH(QString, message);
    TStarFtp* ftp = FForm->Ftp1.get();
    ftp->SetLocalFile("/tmp/dir/local.bin");
    ftp->SetRemoteFile("remote-\xF4.bin");
    SetScreenCursor(crHourGlass);
    BoxShown shown;
    ModalAnswer answer(answerBox(QMessageBox::Ok, &shown));
    ftp->OnFtpError(ftp, FtpError(code), "Error");
    QCOMPARE(answer.answered(), !message.isEmpty());
    QCOMPARE(shown.text, message);
    if (answer.answered()) {
        QCOMPARE(shown.title, QCoreApplication::applicationName());
        QCOMPARE(shown.icon, QMessageBox::NoIcon);
    }
    QCOMPARE(ScreenCursor(), crDefault);
}

QTEST_MAIN(TestRemotePane)
#include "tst_remotepane.moc"
