// The window's side of FTP over TLS against real servers: the question when a server has no TLS
// (answered Yes and No; never asked for a site that requires TLS), the certificate dialog against pyftpdlib
// serving certificates the window does not trust (trusted and remembered, a changed fingerprint, an expired
// certificate accepted for the session only), and the session's state in the bottom bar.
#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/PyFtpdServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "support/TestCertificates.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/desktop/Settings.h"
#include "ui/security/CertificateDialog.h"
#include "ui/security/CertificateTrust.h"
#include "ui/sites/Sites.h"
#include "ui/views/Controls.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

constexpr int StepTimeoutMs = 10000;

// What the certificate dialog showed, and which of its buttons it had.
struct CertificateShown {
    QString warning;
    QString details;
    bool trustOffered = false;
    bool sessionOffered = false;
};

enum CertificateAnswer { trustIt, thisSessionOnly, cancelIt };

std::function<void(QWidget*)> answerCertificate(CertificateAnswer answer, CertificateShown* shown) {
    return [answer, shown](QWidget* modal) {
        auto* dialog = dynamic_cast<TCertificateDialog*>(modal);
        if (dialog == nullptr)
            return closeUnexpected(modal);
        shown->warning = dialog->Warning->text();
        shown->details = dialog->Details->text();
        shown->trustOffered = dialog->TrustButton != nullptr;
        shown->sessionOffered = dialog->ConnectionButton != nullptr;
        QPushButton* button = answer == trustIt           ? dialog->TrustButton
                              : answer == thisSessionOnly ? dialog->ConnectionButton
                                                          : dialog->CancelButton;
        if (button == nullptr)
            return closeUnexpected(modal);
        button->click();
    };
}

} // namespace

class TestSecurity : public WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void plainTextQuestion_data();
    void plainTextQuestion();
    void requiredTlsNeverAsks();
    void trustedCertificateIsRemembered();
    void changedCertificateWarns();
    void expiredCertificateForThisSessionOnly();
    void implicitTlsAgainstVsftpd();

private:
    bool startTlsServer(const QString& cert, const QString& key);
    // Connect with the host, user and password answered, the certificate question between the host
    // and the user when `certificate` is given.
    QList<std::function<void(QWidget*)>> loginAnswers(const std::function<void(QWidget*)>& certificate = {});
    bool settles(const std::function<bool()>& shown);

    QTemporaryDir FCertificateDir;
    TestCertificates FCertificates;
    std::unique_ptr<PyFtpdServer> FServer;
};

void TestSecurity::initTestCase() {
    QString error;
    QVERIFY2(makeTestCertificates(FCertificateDir.path(), FCertificates, &error), qPrintable(error));
}

void TestSecurity::init() {
    OpenSettings()->clear();
    QVERIFY(openWindow());
}

void TestSecurity::cleanup() {
    closeWindow();
    FServer.reset();
    OpenSettings()->clear();
}

bool TestSecurity::startTlsServer(const QString& cert, const QString& key) {
    FServer = std::make_unique<PyFtpdServer>();
    FServer->setTls(cert, key);
    if (FServer->start())
        return true;
    qWarning() << FServer->output();
    return false;
}

QList<std::function<void(QWidget*)>>
TestSecurity::loginAnswers(const std::function<void(QWidget*)>& certificate) {
    QList<std::function<void(QWidget*)>> answers{
        answerInput("127.0.0.1:" + QString::number(FServer->port()))};
    if (certificate)
        answers << certificate;
    answers << answerInput(QString::fromLatin1(FServer->user()))
            << answerInput(QString::fromLatin1(FServer->password())) << closeUnexpected;
    return answers;
}

bool TestSecurity::settles(const std::function<bool()>& shown) {
    return WaitUntil([&] { return !FForm->Ftp1->Busy() && ScreenCursor() == crDefault && shown(); },
                     StepTimeoutMs);
}

void TestSecurity::plainTextQuestion_data() {
    QTest::addColumn<bool>("goOn");
    QTest::newRow("Yes goes on in plain text") << true;
    QTest::newRow("No disconnects") << false;
}

// A server without TLS: one question, before the user name goes out. Yes logs in unencrypted, and the
// bottom bar says so; No ends the session with nothing more to answer and nothing of the user's sent.
void TestSecurity::plainTextQuestion() {
    QFETCH(bool, goOn);
    ScriptedFtpServer server;
    if (goOn) {
        scriptLoginRefusingTls(server);
        scriptListing(server, {unixFile("a.txt")});
    } else {
        playScript(server, {"S:220 ready", "C:AUTH TLS", "S:502 command not implemented"});
        server.expectClosed();
    }
    server.start();
    QString question;
    ModalSequence answers({answerInput("127.0.0.1:" + QString::number(server.port())),
                           answerBox(goOn ? QMessageBox::Yes : QMessageBox::No, &question),
                           answerInput("joe"), answerInput("secret"), closeUnexpected});
    FForm->ConnectBtn->click();
    QVERIFY(settles([&] { return server.done(); }));
    QCOMPARE(server.failure(), QString());
    QCOMPARE(question,
             QStringLiteral("The server 127.0.0.1:%1 does not support encryption. Your password and "
                            "files would be sent in plain text. Continue?")
                 .arg(server.port()));
    QCOMPARE(answers.answered(), goOn ? 4 : 2);
    QCOMPARE(FForm->Ftp1->Connected(), goOn);
    QVERIFY(!server.commands().contains("USER joe") || goOn);
    QCOMPARE(FForm->SecurityLabel->text(), QStringLiteral("Not encrypted"));
}

// A site that requires TLS, on a server without it: no question, the session ends with a message
// before the user name goes out.
void TestSecurity::requiredTlsNeverAsks() {
    ScriptedFtpServer server;
    playScript(server, {"S:220 ready", "C:AUTH TLS", "S:502 command not implemented"});
    server.expectClosed();
    server.start();
    TSite site;
    site.Host = QStringLiteral("127.0.0.1");
    site.Port = server.port();
    site.User = QStringLiteral("joe");
    site.SecurityMode = QStringLiteral("tls-required");
    QString message;
    ModalSequence answers({answerBox(QMessageBox::Ok, &message), closeUnexpected});
    FForm->ConnectToSite(site, "secret");
    QVERIFY(settles([&] { return server.done() && answers.answered() >= 1; }));
    QCOMPARE(server.failure(), QString());
    QCOMPARE(message,
             QStringLiteral("The server does not support encryption. The connection was closed before "
                            "your password was sent."));
    QTest::qWait(100);
    QCOMPARE(answers.answered(), 1);
    QVERIFY(!FForm->Ftp1->Connected());
}

// The test CA is not trusted, so its server certificate needs the user's word: the dialog shows what
// identifies it, trusting it remembers it by fingerprint for this host and port, and the next session
// to the same server goes through without the dialog. The bottom bar shows the TLS version meanwhile.
void TestSecurity::trustedCertificateIsRemembered() {
    QVERIFY(startTlsServer(FCertificates.serverCert, FCertificates.serverKey));
    QCOMPARE(FForm->SecurityLabel->text(), QStringLiteral("Not encrypted"));
    CertificateShown shown;
    {
        ModalSequence answers(loginAnswers(answerCertificate(trustIt, &shown)));
        FForm->ConnectBtn->click();
        QVERIFY2(settles([&] { return answers.answered() == 4 && FForm->ListBox1->count() > 0; }),
                 FServer->output().constData());
    }
    const QByteArray sha256 = certificateSha256(FCertificates.serverCert);
    QVERIFY2(shown.details.contains(FingerprintText(sha256)), qPrintable(shown.details));
    for (const char* part : {"CN=127.0.0.1", "CN=ftpquay test CA", "Valid from:", "Valid until:", "Problem:"})
        QVERIFY2(shown.details.contains(QLatin1String(part)), part);
    QVERIFY(shown.trustOffered && shown.sessionOffered);
    QVERIFY(!shown.warning.contains(QLatin1String("changed")));
    QVERIFY2(FForm->SecurityLabel->text().startsWith(QLatin1String("TLSv1.")),
             qPrintable(FForm->SecurityLabel->text()));
    QCOMPARE(CertificateStanding(*OpenSettings(), "127.0.0.1", FServer->port(), sha256), csTrusted);

    FForm->Button11->click();
    QVERIFY(settles([&] { return !FForm->Ftp1->Connected(); }));
    QCOMPARE(FForm->SecurityLabel->text(), QStringLiteral("Not encrypted"));
    ModalSequence again(loginAnswers());
    FForm->ConnectBtn->click();
    QVERIFY(settles([&] { return again.answered() == 3 && FForm->ListBox1->count() > 0; }));
    QVERIFY(FForm->Ftp1->Connected());
}

// Another certificate is trusted for this host and port: the dialog warns of it, and Cancel ends the
// session before the user name is asked, without a second message, keeping the trusted fingerprint.
void TestSecurity::changedCertificateWarns() {
    QVERIFY(startTlsServer(FCertificates.serverCert, FCertificates.serverKey));
    const QByteArray before = certificateSha256(FCertificates.selfSignedCert);
    TrustCertificate(*OpenSettings(), "127.0.0.1", FServer->port(), before);
    CertificateShown shown;
    ModalSequence answers({answerInput("127.0.0.1:" + QString::number(FServer->port())),
                           answerCertificate(cancelIt, &shown), closeUnexpected});
    FForm->ConnectBtn->click();
    QVERIFY(settles([&] { return answers.answered() >= 2 && !FForm->Ftp1->Connected(); }));
    QTest::qWait(100);
    QCOMPARE(answers.answered(), 2);
    QVERIFY2(shown.warning.contains(QLatin1String("has changed since you chose to trust it")),
             qPrintable(shown.warning));
    QCOMPARE(CertificateStanding(*OpenSettings(), "127.0.0.1", FServer->port(), before), csTrusted);
    QVERIFY(!FServer->output().contains("USER"));
}

// An expired certificate from a trusted CA: the dialog offers this session only, and nothing is
// remembered, so the next session asks again.
void TestSecurity::expiredCertificateForThisSessionOnly() {
    QVERIFY(startTlsServer(FCertificates.expiredCert, FCertificates.expiredKey));
    FForm->Ftp1->SetTrustedCertificates(QFile::encodeName(FCertificates.caFile));
    CertificateShown shown;
    {
        ModalSequence answers(loginAnswers(answerCertificate(thisSessionOnly, &shown)));
        FForm->ConnectBtn->click();
        QVERIFY2(settles([&] { return answers.answered() == 4 && FForm->ListBox1->count() > 0; }),
                 FServer->output().constData());
    }
    QVERIFY(shown.sessionOffered && !shown.trustOffered);
    QVERIFY2(shown.warning.contains(QLatin1String("this connection only")), qPrintable(shown.warning));
    QCOMPARE(CertificateStanding(*OpenSettings(), "127.0.0.1", FServer->port(),
                                 certificateSha256(FCertificates.expiredCert)),
             csUnknown);
}

// ftps:// typed as the Hostname answer logs in with implicit TLS (vsftpd with implicit_ssl), lists, and
// is offered again as ftps:// at the next Connect.
void TestSecurity::implicitTlsAgainstVsftpd() {
    if (const QString why = VsftpdServer::whyUnavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    VsftpdServer server;
    server.setImplicitTls(true);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(QFile(server.rootPath() + QStringLiteral("/served.txt")).open(QIODevice::WriteOnly));
    FForm->Ftp1->SetTrustedCertificates(QFile::encodeName(server.certificates().caFile));
    const QString answer = QStringLiteral("ftps://127.0.0.1:%1").arg(server.port());
    ModalSequence answers({answerInput(answer), answerInput(QString::fromLatin1(server.user())),
                           answerInput(QString::fromLatin1(server.password())), closeUnexpected});
    FForm->ConnectBtn->click();
    QVERIFY2(settles([&] { return answers.answered() == 3 && FForm->ListBox2->count() > 0; }),
             server.output().constData());
    QCOMPARE(FForm->Ftp1->Security(), ftpsecImplicitTls);
    QVERIFY(FForm->SecurityLabel->text().startsWith(QLatin1String("TLSv1.")));
    FForm->SaveSettings(*OpenSettings());
    QCOMPARE(OpenSettings()->value(QStringLiteral("Session/LastHost")).toString(), answer);
}

QTEST_MAIN(TestSecurity)
#include "tst_security.moc"
