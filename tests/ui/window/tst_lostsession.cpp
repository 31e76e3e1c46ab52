// The window's Permissions, Send command and Edit on a browsing session that ended while idle, against
// pyftpdlib, vsftpd and pure-ftpd: closed through the fault relay (the window shows it at once),
// dropped through it (the action meets the reset), or ended by vsftpd's own idle time-out. Each
// action logs in again, with a line in the log, and does once what the user asked; the truth is what
// reached the server's disk: the file's mode, the folder a raw MKD made, the bytes of an edited file
// (whether the loss came before its download or before its upload back). And the window's state
// follows a TLS session vsftpd ends for idleness.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/FaultRelay.h"
#include "support/PureFtpdServer.h"
#include "support/PyFtpdServer.h"
#include "support/ScratchFiles.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"
#include "ui/views/PermissionsDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int StepTimeoutMs = 20000;
// vsftpd's idle time-out for the rows that wait for it, in seconds.
constexpr int IdleTimeout = 3;

enum TServerKind { skPyFtpd, skVsftpd, skPureFtpd };
enum TLoss { lsClosed, lsDropped, lsIdleTimeout };
enum TEditStep { esBeforeDownload, esBeforeUpload };

int ModeOnDisk(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return static_cast<int>(status.st_mode & 07777);
}

// One of the three servers, plain FTP, with "notes.txt" (0666, "first") in the folder it may write.
struct Served {
    std::unique_ptr<PyFtpdServer> pyftpd;
    std::unique_ptr<VsftpdServer> vsftpd;
    std::unique_ptr<PureFtpdServer> pureftpd;
    QByteArray host, user, password;
    quint16 port = 0;
    QString writable; // the folder the session may write, on the disk
    QString folder;   // its name in the server's root, empty when it is the root
    QString notes() const { return writable + QStringLiteral("/notes.txt"); }

    QString start(TServerKind kind, int idleTimeout, bool* skip) {
        QString why;
        *skip = false;
        if (kind != skPyFtpd) {
            why = kind == skVsftpd ? VsftpdServer::whyUnavailable() : PureFtpdServer::whyUnavailable();
            if (!why.isEmpty()) {
                *skip = true;
                return why;
            }
        }
        switch (kind) {
        case skPyFtpd:
            pyftpd = std::make_unique<PyFtpdServer>();
            if (!pyftpd->start())
                return QString::fromLocal8Bit(pyftpd->output());
            host = pyftpd->host(), port = pyftpd->port(), user = pyftpd->user(),
            password = pyftpd->password();
            writable = pyftpd->rootPath();
            break;
        case skVsftpd:
            vsftpd = std::make_unique<VsftpdServer>();
            vsftpd->setPlain(true);
            vsftpd->setIdleSessionTimeout(idleTimeout);
            if (!vsftpd->start(&why))
                return why;
            host = vsftpd->host(), port = vsftpd->port(), user = vsftpd->user(),
            password = vsftpd->password();
            writable = vsftpd->uploadPath();
            folder = QString::fromLatin1(vsftpd->uploadDir().mid(1));
            break;
        case skPureFtpd:
            pureftpd = std::make_unique<PureFtpdServer>();
            if (!pureftpd->start(&why))
                return why;
            host = pureftpd->host(), port = pureftpd->port(), user = pureftpd->user();
            password = pureftpd->password();
            writable = pureftpd->rootPath();
            break;
        }
        if (!writeBytes(QFile::encodeName(notes()), "first") ||
            !QFile::setPermissions(notes(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther))
            return QStringLiteral("cannot write %1").arg(notes());
        // pure-ftpd's session runs as nobody, who may change the modes of its own files only.
        if (kind == skPureFtpd && ::lchown(QFile::encodeName(notes()).constData(), 65534, 65534) != 0)
            return QStringLiteral("cannot give %1 to nobody").arg(notes());
        return QString();
    }
};

// Answers the Permissions dialog with the octal mode typed and OK, noting the dialog's texts.
std::function<void(QWidget*)> answerPermissions(const QString& octal, QStringList* texts) {
    return [=](QWidget* modal) {
        auto* dialog = dynamic_cast<TPermissionsDialog*>(modal);
        if (dialog == nullptr) {
            closeUnexpected(modal);
            return;
        }
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            *texts << label->text();
        dialog->OctalEdit->selectAll();
        QTest::keyClicks(dialog->OctalEdit, octal);
        dialog->Buttons->button(QDialogButtonBox::Ok)->click();
    };
}

} // namespace

Q_DECLARE_METATYPE(TServerKind)
Q_DECLARE_METATYPE(TLoss)
Q_DECLARE_METATYPE(TEditStep)

class TestLostSession : public WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void permissionsAfterLoss_data() { lossRows(); }
    void permissionsAfterLoss();
    void sendCommandAfterLoss_data() { lossRows(); }
    void sendCommandAfterLoss();
    void editAfterLoss_data();
    void editAfterLoss();
    void idleTlsSessionShowsEnded();

private:
    static void lossRows();
    bool connectThroughRelay();
    bool idle() const { return !FForm->Ftp1->Busy() && ScreenCursor() == crDefault; }
    void loseSession(TLoss loss);
    // The action logged in again and the session is back where it was.
    void checkBackAgain();

    std::unique_ptr<QTemporaryDir> FLocal;
    Served FServed;
    std::unique_ptr<FaultRelay> FRelay;
};

void TestLostSession::lossRows() {
    QTest::addColumn<TServerKind>("server");
    QTest::addColumn<TLoss>("loss");
    const std::pair<const char*, TServerKind> servers[] = {
        {"pyftpdlib", skPyFtpd}, {"vsftpd", skVsftpd}, {"pure-ftpd", skPureFtpd}};
    for (const auto& [name, server] : servers) {
        QTest::addRow("%s, closed", name) << server << lsClosed;
        QTest::addRow("%s, dropped", name) << server << lsDropped;
    }
    QTest::newRow("vsftpd, idle time-out") << skVsftpd << lsIdleTimeout;
}

// The tables' rows bring their server and are connected through the relay; a test without rows makes
// its own.
void TestLostSession::init() {
    FLocal = std::make_unique<QTemporaryDir>();
    QVERIFY(FLocal->isValid() && QDir::setCurrent(FLocal->path()));
    if (QTest::currentDataTag() == nullptr) {
        QVERIFY(openWindow());
        return;
    }
    QFETCH(TServerKind, server);
    QFETCH(TLoss, loss);
    bool skip = false;
    const QString why = FServed.start(server, loss == lsIdleTimeout ? IdleTimeout : 0, &skip);
    if (skip)
        QSKIP(qPrintable(why));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    FRelay = std::make_unique<FaultRelay>(FServed.host, FServed.port);
    QVERIFY2(FRelay->start(), qPrintable(FRelay->error()));
    QVERIFY(openWindow());
    FForm->PassiveCheckBox->setChecked(true);
    QVERIFY(connectThroughRelay());
}

void TestLostSession::cleanup() {
    closeWindow();
    FRelay.reset();
    FServed = Served();
    returnToStartDirectory();
    FLocal.reset();
}

bool TestLostSession::connectThroughRelay() {
    ModalSequence answers({answerInput("127.0.0.1:" + QString::number(FRelay->port())),
                           answerBox(QMessageBox::Yes), answerInput(QString::fromLatin1(FServed.user)),
                           answerInput(QString::fromLatin1(FServed.password)), closeUnexpected});
    FForm->ConnectBtn->click();
    if (!WaitUntil([&] { return answers.answered() == 4 && FForm->ListBox1->count() > 0 && idle(); },
                   StepTimeoutMs))
        return false;
    if (!FServed.folder.isEmpty()) {
        doubleClick(*FForm, *FForm->ListBox1, FServed.folder);
        if (!WaitUntil([&] { return FForm->RemotePath->text() == '/' + FServed.folder && idle(); },
                       StepTimeoutMs))
            return false;
    }
    return FForm->Ftp1->Connected() && shows(*FForm->ListBox2, QStringLiteral("notes.txt"));
}

// The browsing connection is the relay's first; the queue's own sessions are left alone, but for the
// server's idle time-out, which ends them too.
void TestLostSession::loseSession(TLoss loss) {
    if (loss == lsDropped) {
        FRelay->fault(frDrop, rkControl, 0);
        return;
    }
    if (loss == lsClosed)
        FRelay->fault(frClose, rkControl, 0);
    const QString reason = loss == lsClosed
                               ? QStringLiteral("Disconnected: the connection was lost")
                               : QStringLiteral("Disconnected: the server closed the session (421");
    QVERIFY2(WaitUntil(
                 [&] {
                     return FForm->RemotePath->text().startsWith(reason) && !FForm->Ftp1->Connected() &&
                            idle();
                 },
                 StepTimeoutMs),
             qPrintable(FForm->RemotePath->text()));
    // The lists stay for the next command.
    QVERIFY(shows(*FForm->ListBox2, QStringLiteral("notes.txt")));
}

void TestLostSession::checkBackAgain() {
    QVERIFY2(WaitUntil([&] { return FForm->Ftp1->Connected() && idle(); }, StepTimeoutMs),
             qPrintable(FForm->Log->toPlainText()));
    QVERIFY2(FForm->Log->toPlainText().contains(QStringLiteral("Connecting again to 127.0.0.1")),
             qPrintable(FForm->Log->toPlainText()));
    QCOMPARE(FForm->RemotePath->text(), '/' + FServed.folder);
}

// vsftpd lets no anonymous session change modes: its refusal is the one message, not the loss.
void TestLostSession::permissionsAfterLoss() {
    QFETCH(TServerKind, server);
    QFETCH(TLoss, loss);
    loseSession(loss);
    QVERIFY(select(*FForm->ListBox2, QStringLiteral("notes.txt")));
    QString refusal;
    QStringList texts;
    {
        ModalSequence answers({answerPermissions(QStringLiteral("600"), &texts),
                               server == skVsftpd ? answerBox(QMessageBox::Ok, &refusal) : closeUnexpected});
        FForm->PermissionsItem->trigger();
        QVERIFY2(WaitUntil([&] { return answers.answered() == (server == skVsftpd ? 2 : 1) && idle(); },
                           StepTimeoutMs),
                 qPrintable(FForm->Log->toPlainText()));
    }
    checkBackAgain();
    // pyftpdlib's MLSD leaves the mode out unless asked for it: the dialog cannot start from it.
    QCOMPARE(texts.contains(QStringLiteral(
                 "Permissions of notes.txt (the server did not list the mode; shown is the usual one):")),
             server == skPyFtpd);
    if (server == skVsftpd) {
        QVERIFY2(refusal.startsWith(QLatin1String("Could not change the permissions of notes.txt: 5")),
                 qPrintable(refusal));
        QCOMPARE(ModeOnDisk(FServed.notes()), 0666);
    } else {
        QCOMPARE(ModeOnDisk(FServed.notes()), 0600);
    }
}

// MKD twice would fail the second time: the reply shown is the one of a folder made once.
void TestLostSession::sendCommandAfterLoss() {
    QFETCH(TLoss, loss);
    loseSession(loss);
    QString reply;
    {
        ModalSequence answers(
            {answerInput(QStringLiteral("MKD made")), answerBox(QMessageBox::Ok, &reply), closeUnexpected});
        FForm->SendCommandItem->trigger();
        QVERIFY2(WaitUntil([&] { return answers.answered() == 2 && idle(); }, StepTimeoutMs),
                 qPrintable(FForm->Log->toPlainText()));
    }
    checkBackAgain();
    QVERIFY2(reply.startsWith(QLatin1String("The server replied:\n257")), qPrintable(reply));
    QVERIFY(QFileInfo(FServed.writable + QStringLiteral("/made")).isDir());
}

void TestLostSession::editAfterLoss_data() {
    QTest::addColumn<TServerKind>("server");
    QTest::addColumn<TLoss>("loss");
    QTest::addColumn<TEditStep>("step");
    const std::pair<const char*, TServerKind> servers[] = {
        {"pyftpdlib", skPyFtpd}, {"vsftpd", skVsftpd}, {"pure-ftpd", skPureFtpd}};
    const std::pair<const char*, TLoss> losses[] = {{"closed", lsClosed}, {"dropped", lsDropped}};
    const std::pair<const char*, TEditStep> steps[] = {{"before the download", esBeforeDownload},
                                                       {"before the upload", esBeforeUpload}};
    for (const auto& [stepName, step] : steps) {
        for (const auto& [serverName, server] : servers)
            for (const auto& [lossName, loss] : losses)
                QTest::addRow("%s, %s, %s", serverName, lossName, stepName) << server << loss << step;
        QTest::addRow("vsftpd, idle time-out, %s", stepName) << skVsftpd << lsIdleTimeout << step;
    }
}

// The editor is a script that writes down the path it was given; the test then saves the copy, as the
// user would, and answers the upload question with Yes.
void TestLostSession::editAfterLoss() {
    QFETCH(TLoss, loss);
    QFETCH(TEditStep, step);
    const QByteArray opened = QFile::encodeName(FLocal->filePath(QStringLiteral("opened")));
    const QByteArray editor = QFile::encodeName(FLocal->filePath(QStringLiteral("editor.sh")));
    QVERIFY(writeBytes(editor, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n"));
    QVERIFY(QFile::setPermissions(QFile::decodeName(editor), QFile::ReadOwner | QFile::ExeOwner));
    {
        ModalSequence answers({answerInput(QFile::decodeName(editor)), closeUnexpected});
        FForm->EditorItem->trigger();
        QVERIFY(WaitUntil([&] { return answers.answered() == 1; }, StepTimeoutMs));
    }
    if (step == esBeforeDownload)
        loseSession(loss);
    QVERIFY(select(*FForm->ListBox2, QStringLiteral("notes.txt")));
    {
        ModalSequence noBox({closeUnexpected});
        FForm->EditItem->trigger();
        QVERIFY2(WaitUntil([&] { return QFileInfo(QFile::decodeName(opened)).size() > 0; }, StepTimeoutMs),
                 qPrintable(FForm->Log->toPlainText()));
        // The copy's time on the server is taken on the browsing connection (its lines carry no
        // session number in the log) once the download is done.
        const QString look = QStringLiteral("\nMDTM /") +
                             (FServed.folder.isEmpty() ? QString() : FServed.folder + '/') +
                             QStringLiteral("notes.txt\n213 ");
        QVERIFY2(WaitUntil(
                     [&] {
                         return FForm->Log->toPlainText().contains(look) && !FForm->TransferQueue->Active() &&
                                idle();
                     },
                     StepTimeoutMs),
                 qPrintable(FForm->Log->toPlainText().right(600)));
        QCOMPARE(noBox.answered(), 0);
    }
    const QByteArray copy = readBytes(opened);
    QCOMPARE(readBytes(copy), QByteArray("first"));
    if (step == esBeforeUpload)
        loseSession(loss);

    ModalSequence answers({answerBox(QMessageBox::Yes), closeUnexpected});
    QVERIFY(writeBytes(copy, "edited by the user"));
    QVERIFY2(WaitUntil([&] { return readBytes(QFile::encodeName(FServed.notes())) == "edited by the user"; },
                       StepTimeoutMs),
             qPrintable(FForm->Log->toPlainText()));
    QVERIFY(WaitUntil([&] { return !FForm->TransferQueue->Active() && idle(); }, StepTimeoutMs));
    QCOMPARE(answers.answered(), 1);
    checkBackAgain();
}

// Nothing shows a session vsftpd ended for idleness as open: the remote caption says it ended, the bottom
// bar no longer names the TLS version, and Refresh logs in again (trusting the same certificate).
void TestLostSession::idleTlsSessionShowsEnded() {
    if (const QString why = VsftpdServer::whyUnavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    VsftpdServer server;
    server.setIdleSessionTimeout(IdleTimeout);
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));
    FForm->Ftp1->SetTrustedCertificates(QFile::encodeName(server.certificates().caFile));
    const auto encrypted = [&] {
        return FForm->SecurityLabel->text().startsWith(QLatin1String("TLSv1."));
    };
    {
        ModalSequence answers({answerInput("127.0.0.1:" + QString::number(server.port())),
                               answerInput(QString::fromLatin1(server.user())),
                               answerInput(QString::fromLatin1(server.password())), closeUnexpected});
        FForm->ConnectBtn->click();
        QVERIFY2(WaitUntil([&] { return answers.answered() == 3 && FForm->ListBox1->count() > 0 && idle(); },
                           StepTimeoutMs),
                 server.output().constData());
        QVERIFY(encrypted());
    }
    ModalSequence noBox({closeUnexpected});
    QVERIFY2(WaitUntil(
                 [&] {
                     return FForm->RemotePath->text().startsWith(QLatin1String("Disconnected: ")) &&
                            !FForm->Ftp1->Connected() && idle();
                 },
                 StepTimeoutMs),
             qPrintable(FForm->RemotePath->text()));
    QCOMPARE(FForm->SecurityLabel->text(), QStringLiteral("Not encrypted"));
    FForm->Button15->click();
    QVERIFY(WaitUntil([&] { return FForm->Ftp1->Connected() && encrypted() && idle(); }, StepTimeoutMs));
    QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/"));
    QCOMPARE(noBox.answered(), 0);
}

QTEST_MAIN(TestLostSession)
#include "tst_lostsession.moc"
