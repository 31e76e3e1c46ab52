// The login's questions through the whole window against pyftpdlib, plain and with TLS: every way out
// of every question, the password asked again after "Access denied", the plain-FTP answer remembered,
// and the certificate dialog answered with Enter or for this connection only. Each row is the run of
// questions as the user answers them; afterwards the window must be idle and Connect must work again.
// The cancel and the second password go against vsftpd and pure-ftpd too.
#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/PureFtpdServer.h"
#include "support/PyFtpdServer.h"
#include "support/TestCertificates.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/desktop/Settings.h"
#include "ui/security/CertificateDialog.h"
#include "ui/security/CertificateTrust.h"
#include "ui/sites/PlainFtpAnswers.h"
#include "ui/views/FolderView.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

// The longest wait for the dialogs, for the window to become idle and for a disconnect. It is only
// a limit: a wait ends as soon as its condition holds.
constexpr int StepTimeoutMs = 15000;

// Which certificate the settings should hold for the server after a row: none, the other one
// stored before the row began, or the one the server itself showed.
enum Trusted { trustedNone, trustedOld, trustedNew };

} // namespace

// Lets QTest keep the enum in a data column and QFETCH read it back, which goes through QVariant.
Q_DECLARE_METATYPE(Trusted)

class TestLogin : public WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void flows_data();
    void flows();
    void plainQuestionOutlastsReplyTimeOut();
    void otherServers_data();
    void otherServers();

private:
    bool startServer(bool tls);
    // The answer to one question, by the row's word for it: "<question>[:<how>]". The questions are
    // host, user, password (and "wrong", a wrong password), plain and cert; how is the key or button
    // (Enter when not named). A dialog other than the one the step expects is closed and noted.
    std::function<void(QWidget*)> answer(const QString& step);
    // Runs Connect through the answers and waits until the window is idle again.
    bool run(const QStringList& steps);
    // Takes ready-made answers instead of step words, for a test that needs an answer of its own,
    // such as one that waits first.
    bool runAnswers(QList<std::function<void(QWidget*)>> answers);
    // Counts the log lines that start with the command, so tests can tell how often it went to the
    // server.
    int sent(const QString& command) const;

    // Holds the certificate files for the whole run; they are made once in initTestCase() and used
    // by many rows.
    QTemporaryDir FCertificateDir;
    TestCertificates FCertificates;
    std::unique_ptr<PyFtpdServer> FServer;
    // The server the answers name, whichever fixture runs it.
    quint16 FPort = 0;
    // These and the port are set by whichever test started a server. The answers read them when a
    // dialog appears, so they must be set before Connect is clicked.
    QByteArray FUser;
    QByteArray FPassword;
    // Dialogs that did not fit their step. They are noted here because a check inside an answer
    // could only leave that answer, not the test; the tests compare the list with an empty one
    // after a run.
    QStringList FUnexpected;
};

// Done once for all rows; the files do not change between them.
void TestLogin::initTestCase() {
    QString error;
    QVERIFY2(makeTestCertificates(FCertificateDir.path(), FCertificates, &error), qPrintable(error));
}

// The settings are cleared before the window opens, so that no trusted certificate or remembered
// plain-FTP answer of an earlier row removes a question that this row expects.
void TestLogin::init() {
    OpenSettings()->clear();
    FUnexpected.clear();
    QVERIFY(openWindow());
}

// The window closes first, while the server it may be connected to is still running. Clearing the
// settings last also removes what the window stored.
void TestLogin::cleanup() {
    closeWindow();
    FServer.reset();
    OpenSettings()->clear();
}

// Starts pyftpdlib, with the certificate set before the start, and copies its port and account to
// where the answers look for them. On failure it prints the server's output, as the caller only
// sees false.
bool TestLogin::startServer(bool tls) {
    FServer = std::make_unique<PyFtpdServer>();
    if (tls)
        FServer->setTls(FCertificates.serverCert, FCertificates.serverKey);
    if (!FServer->start()) {
        qWarning() << FServer->output();
        return false;
    }
    FPort = FServer->port();
    FUser = FServer->user();
    FPassword = FServer->password();
    return true;
}

// Turns a step into a function for ModalSequence. "cert:always" splits into the question "cert"
// and the way "always"; plain "host" leaves the way empty, which falls through to the last branch
// of each question.
std::function<void(QWidget*)> TestLogin::answer(const QString& step) {
    const QString question = step.section(QLatin1Char(':'), 0, 0);
    const QString how = step.section(QLatin1Char(':'), 1);
    // The strings are captured by value because the function is called long after answer() has
    // returned. The port, user and password are read through this at the time of the dialog.
    return [this, step, question, how](QWidget* modal) {
        // Closes the dialog as well as noting it: left open, it would hold up the login until the
        // time-out and hide which step went wrong.
        const auto unexpected = [&] {
            FUnexpected << step + QStringLiteral(" met ") + modal->windowTitle();
            modal->close();
        };
        // Both are message boxes. "denied" is the one that ends the login after the third wrong
        // password.
        if (question == QLatin1String("plain") || question == QLatin1String("denied")) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr)
                return unexpected();
            // Set either way, not only for "always", so the result does not hang on the box's
            // initial state. The box without a check box is passed over.
            if (box->checkBox() != nullptr)
                box->checkBox()->setChecked(how == QLatin1String("always"));
            if (how == QLatin1String("Escape"))
                QTest::keyClick(box, Qt::Key_Escape);
            else if (how == QLatin1String("Enter"))
                QTest::keyClick(box, Qt::Key_Return);
            else
                box->button(QMessageBox::Yes) != nullptr ? box->button(QMessageBox::Yes)->click()
                                                         : box->button(QMessageBox::Ok)->click();
            return;
        }
        // Without a named button the answer is a real Enter on the widget that has the focus, so
        // the row tests what the dialog does by default: accept an unknown certificate for one
        // connection, but refuse a changed one.
        if (question == QLatin1String("cert")) {
            auto* dialog = dynamic_cast<TCertificateDialog*>(modal);
            if (dialog == nullptr)
                return unexpected();
            if (how == QLatin1String("connection"))
                dialog->ConnectionButton->click();
            else if (how == QLatin1String("always"))
                dialog->TrustButton->click();
            else
                QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : dialog,
                                Qt::Key_Return);
            return;
        }
        auto* input = dynamic_cast<TInputForm*>(modal);
        // "password" and "wrong" both belong to the Password question and differ only in the text
        // typed. The title is compared by its start, so more may follow the word.
        const QString caption = question == QLatin1String("host")   ? QStringLiteral("Hostname")
                                : question == QLatin1String("user") ? QStringLiteral("User ID")
                                                                    : QStringLiteral("Password");
        if (input == nullptr || !input->windowTitle().startsWith(caption))
            return unexpected();
        const QString text = question == QLatin1String("host")    ? "127.0.0.1:" + QString::number(FPort)
                             : question == QLatin1String("user")  ? QString::fromLatin1(FUser)
                             : question == QLatin1String("wrong") ? QStringLiteral("not-the-password")
                                                                  : QString::fromLatin1(FPassword);
        // Filled in before the way out is chosen, so a cancelled dialog still holds a valid
        // answer. If the login used it anyway, the counts of USER and PASS lines would show it.
        input->Input->setText(text);
        if (how == QLatin1String("Escape"))
            QTest::keyClick(input->Input, Qt::Key_Escape);
        else if (how == QLatin1String("Cancel"))
            input->SpeedButton2->click();
        else if (how == QLatin1String("close"))
            input->close();
        else
            QTest::keyClick(input->Input, Qt::Key_Return);
    };
}

bool TestLogin::run(const QStringList& steps) {
    QList<std::function<void(QWidget*)>> answers;
    for (const QString& step : steps)
        answers << answer(step);
    return runAnswers(answers);
}

// Runs one login from the click on Connect until the window is idle. True means that exactly the
// given questions came: one too few leaves the count short, and one too many is met by the extra
// answer added here.
bool TestLogin::runAnswers(QList<std::function<void(QWidget*)>> answers) {
    // Taken before the extra answer is added, so it is the number of dialogs that should come. For
    // {"host:Escape"} it is 1, though the sequence holds 2 answers.
    const qsizetype steps = answers.size();
    answers << [this](QWidget* modal) {
        FUnexpected << QStringLiteral("a dialog after the last step: ") + modal->windowTitle();
        modal->close();
    };
    // Set up before the click, since the first question may open while click() is still running.
    ModalSequence sequence(answers, StepTimeoutMs);
    FForm->ConnectBtn->click();
    // Idle means more than the last answer given: the session has no work left, the wait cursor is
    // gone and, if the login succeeded, the server's folder has arrived in the list. Going on
    // earlier could catch the window in the middle of the login.
    const bool settled = WaitUntil(
        [&] {
            return sequence.answered() == steps && !FForm->Ftp1->Busy() && ScreenCursor() == crDefault &&
                   (!FForm->Ftp1->Connected() || FForm->ListBox1->count() > 0);
        },
        StepTimeoutMs);
    // Long enough for a dialog that should not come to show itself.
    QTest::qWait(200);
    // The count is compared again because a dialog may have come during the extra wait and been
    // met by the added answer.
    return settled && sequence.answered() == steps;
}

// The multiline option lets ^ match at each line of the log, and the space after the command keeps
// longer words out. "PASS ********" counts as one PASS.
int TestLogin::sent(const QString& command) const {
    const QRegularExpression line(QStringLiteral("^%1 ").arg(command), QRegularExpression::MultilineOption);
    return int(FForm->Log->toPlainText().count(line));
}

void TestLogin::flows_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("oldTrusted"); // another certificate trusted for the server before
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<int>("users");         // USER lines sent
    QTest::addColumn<int>("passes");        // PASS lines sent
    QTest::addColumn<QString>("logged");    // a line the log must show
    QTest::addColumn<QStringList>("again"); // the next Connect after a Disconnect, logging in
    QTest::addColumn<Trusted>("trusted");

    // An empty list means that flows() does no second login for the row.
    const QStringList none;
    // Cancelled before there is a connection, so the server sees neither USER nor PASS.
    QTest::newRow("Escape at Hostname")
        << false << false << QStringList{"host:Escape"} << false << 0 << 0
        << "Connection cancelled at the Hostname question" << none << trustedNone;
    QTest::newRow("Cancel at User ID")
        << false << false << QStringList{"host", "plain", "user:Cancel"} << false << 0 << 0
        << "Connection cancelled at the User ID question" << none << trustedNone;
    // By the time the password is asked for, USER has been sent, hence 1 and 0; at the User ID
    // question both were still 0.
    QTest::newRow("Escape at Password")
        << false << false << QStringList{"host", "plain", "user", "password:Escape"} << false << 1 << 0
        << "Connection cancelled at the Password question" << none << trustedNone;
    QTest::newRow("close box at Password")
        << false << false << QStringList{"host", "plain", "user", "password:close"} << false << 1 << 0
        << "Connection cancelled at the Password question" << none << trustedNone;
    // The %1 stands for the server's port, which is known only once it runs; flows() fills it in.
    QTest::newRow("Escape at the plain-FTP question")
        << false << false << QStringList{"host", "plain:Escape"} << false << 0 << 0
        << "Connection cancelled: 127.0.0.1:%1 offers no encryption" << none << trustedNone;
    // A new try sends USER again before PASS, so two passwords make 2 and 2. The host, the
    // plain-FTP answer and the user name are not asked for again.
    QTest::newRow("wrong, then right password")
        << false << false << QStringList{"host", "plain", "user", "wrong", "password"} << true << 2 << 2
        << "PASS ********" << none << trustedNone;
    // The second USER goes out before the password question comes back, so cancelling there leaves
    // 2 USER lines but only 1 PASS.
    QTest::newRow("wrong, then Escape")
        << false << false << QStringList{"host", "plain", "user", "wrong", "password:Escape"} << false << 2
        << 1 << "Connection cancelled at the Password question" << none << trustedNone;
    // The third refusal ends the login: a message box follows in place of a fourth question, and
    // the log holds the server's 530 reply.
    QTest::newRow("three wrong passwords")
        << false << false << QStringList{"host", "plain", "user", "wrong", "wrong", "wrong", "denied"}
        << false << 3 << 3 << "530" << none << trustedNone;
    // The second login has no "plain" step, which shows that the ticked answer was stored and
    // used.
    QTest::newRow("plain FTP remembered")
        << false << false << QStringList{"host", "plain:always", "user", "password"} << true << 1 << 1
        << "PASS ********" << QStringList{"host", "user", "password"} << trustedNone;
    QTest::newRow("plain FTP for this time only")
        << false << false << QStringList{"host", "plain", "user", "password"} << true << 1 << 1
        << "PASS ********" << QStringList{"host", "plain", "user", "password"} << trustedNone;
    // The certificate is accepted once and not asked about again for the second password, but the
    // next connection asks anew. The logged text stops after "TLSv1." so that it fits whichever
    // 1.x version the two sides agree on.
    QTest::newRow("unknown certificate, Enter: this connection only")
        << true << false << QStringList{"host", "cert", "user", "wrong", "password"} << true << 2 << 2
        << "Encrypted with TLSv1." << QStringList{"host", "cert", "user", "password"} << trustedNone;
    QTest::newRow("unknown certificate, always trusted")
        << true << false << QStringList{"host", "cert:always", "user", "password"} << true << 1 << 1
        << "Encrypted with TLSv1." << QStringList{"host", "user", "password"} << trustedNew;
    // Here Enter must refuse. The login stops before USER, and the fingerprint stored earlier
    // stays in place.
    QTest::newRow("changed certificate, Enter: no connection")
        << true << true << QStringList{"host", "cert"} << false << 0 << 0
        << "Connection cancelled: the certificate of 127.0.0.1:%1 was not accepted" << none << trustedOld;
}

// Runs a row's questions and checks the outcome from several sides: the connection, the commands
// sent, the log, a second login where the row has one, and what the settings remember. It ends by
// showing that Connect still works.
void TestLogin::flows() {
    QFETCH(bool, tls);
    QFETCH(bool, oldTrusted);
    QFETCH(QStringList, steps);
    QFETCH(bool, loggedIn);
    QFETCH(int, users);
    QFETCH(int, passes);
    QFETCH(QString, logged);
    QFETCH(QStringList, again);
    QFETCH(Trusted, trusted);
    QVERIFY(startServer(tls));
    // The self-signed certificate only plays the part of the one trusted earlier; the server shows
    // serverCert, so the two fingerprints differ.
    const QByteArray oldSha256 = certificateSha256(FCertificates.selfSignedCert);
    const QByteArray newSha256 = certificateSha256(FCertificates.serverCert);
    if (oldTrusted)
        TrustCertificate(*OpenSettings(), "127.0.0.1", FServer->port(), oldSha256);

    QVERIFY2(run(steps), qPrintable(FUnexpected.join("; ") + FForm->Log->toPlainText()));
    QCOMPARE(FUnexpected, QStringList());
    QCOMPARE(FForm->Ftp1->Connected(), loggedIn);
    QCOMPARE(sent("USER"), users);
    QCOMPARE(sent("PASS"), passes);
    // Uses replace() and not arg(), because most rows have no %1 in their text and arg() would
    // warn about that.
    QVERIFY2(
        FForm->Log->toPlainText().contains(QString(logged).replace("%1", QString::number(FServer->port()))),
        qPrintable(FForm->Log->toPlainText()));
    if (!again.isEmpty()) {
        FForm->Button11->click();
        // The disconnect goes on after the click returns, so both its end and the normal cursor
        // are waited for before Connect is clicked again.
        QVERIFY(WaitUntil([&] { return !FForm->Ftp1->Connected() && ScreenCursor() == crDefault; },
                          StepTimeoutMs));
        QVERIFY2(run(again), qPrintable(FUnexpected.join("; ")));
        QCOMPARE(FUnexpected, QStringList());
        QVERIFY(FForm->Ftp1->Connected());
    }
    const QByteArray expected = trusted == trustedOld   ? oldSha256
                                : trusted == trustedNew ? newSha256
                                                        : QByteArray();
    // Checked after the second login, so a certificate accepted twice for one connection only must
    // still not be stored. An empty value means that nothing is trusted for this host and port.
    QCOMPARE(TrustedFingerprint(*OpenSettings(), "127.0.0.1", FServer->port()), expected);
    const bool remembered = steps.contains(QStringLiteral("plain:always"));
    // Stored as host and port together, so the answer holds for this one server and not for
    // another on the same machine.
    QCOMPARE(PlainFtpServers(*OpenSettings()),
             remembered ? QStringList{"127.0.0.1:" + QString::number(FServer->port())} : QStringList());

    // Whichever way it ended, the window is idle and Connect asks again.
    if (FForm->Ftp1->Connected()) {
        FForm->Button11->click();
        QVERIFY(WaitUntil([&] { return !FForm->Ftp1->Connected() && ScreenCursor() == crDefault; },
                          StepTimeoutMs));
    }
    // The shortest possible run: the Hostname question must open again and, once cancelled, leave
    // the window idle with no further dialog.
    QVERIFY(run({"host:Escape"}));
    QCOMPARE(FUnexpected, QStringList());
}

// The plain-FTP question left open longer than the reply time-out: the session waits for the answer,
// and the login goes on after it.
void TestLogin::plainQuestionOutlastsReplyTimeOut() {
    QVERIFY(startServer(false));
    // Set before connecting and shorter than the pause in the second answer below, so the time-out
    // would strike while the question is open if it kept counting.
    FForm->Ftp1->SetTimeOutReply(1);
    const std::function<void(QWidget*)> plain = answer(QStringLiteral("plain"));
    QVERIFY(runAnswers({answer(QStringLiteral("host")),
                        [&](QWidget* modal) {
                            // qWait() keeps the event loop going, so timers and the session can
                            // act while the dialog stays open; a plain sleep would hold those up
                            // and prove nothing.
                            QTest::qWait(1500);
                            plain(modal);
                        },
                        answer(QStringLiteral("user")), answer(QStringLiteral("password"))}));
    QCOMPARE(FUnexpected, QStringList());
    QVERIFY(FForm->Ftp1->Connected());
}

// The steps differ by server: with TLS there is no "plain" step, and no "cert" step either, as
// otherServers() trusts the CA. Only the pure-ftpd row without TLS and its cancelled twin answer
// the plain-FTP question.
void TestLogin::otherServers_data() {
    QTest::addColumn<QString>("server"); // vsftpd (TLS; its user is anonymous), pure-ftpd or pure-ftpd TLS
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("passes");
    QTest::newRow("vsftpd: Cancel at User ID")
        << "vsftpd" << QStringList{"host", "user:Cancel"} << false << 0 << 0;
    QTest::newRow("vsftpd: Escape at Password")
        << "vsftpd" << QStringList{"host", "user", "password:Escape"} << false << 1 << 0;
    QTest::newRow("pure-ftpd: Escape at Password")
        << "pure-ftpd" << QStringList{"host", "plain", "user", "password:Escape"} << false << 1 << 0;
    QTest::newRow("pure-ftpd: wrong, then right password")
        << "pure-ftpd" << QStringList{"host", "plain", "user", "wrong", "password"} << true << 2 << 2;
    // The same counts as without TLS: the second password costs another USER and PASS on the
    // encrypted connection too.
    QTest::newRow("pure-ftpd TLS: wrong, then right password")
        << "pure-ftpd TLS" << QStringList{"host", "user", "wrong", "password"} << true << 2 << 2;
}

// The servers' CA is trusted here, so their certificates need no question.
void TestLogin::otherServers() {
    QFETCH(QString, server);
    QFETCH(QStringList, steps);
    QFETCH(bool, loggedIn);
    QFETCH(int, users);
    QFETCH(int, passes);
    // Declared outside the branches so that the server runs until the function ends. Both go when
    // it returns, before cleanup() runs, which is why the window is closed here at the end.
    std::unique_ptr<VsftpdServer> vsftpd;
    std::unique_ptr<PureFtpdServer> pureFtpd;
    QString why;
    if (server == QLatin1String("vsftpd")) {
        // A machine without this server skips the row with the reason instead of failing it.
        if (const QString missing = VsftpdServer::whyUnavailable(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        vsftpd = std::make_unique<VsftpdServer>();
        QVERIFY2(vsftpd->start(&why), qPrintable(why));
        FPort = vsftpd->port();
        FUser = vsftpd->user();
        FPassword = vsftpd->password();
        // Set before Connect, as the certificate is checked while the connection is being made.
        FForm->Ftp1->SetTrustedCertificates(QFile::encodeName(vsftpd->certificates().caFile));
    } else {
        if (const QString missing = PureFtpdServer::whyUnavailable(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        pureFtpd = std::make_unique<PureFtpdServer>();
        // The row's name decides: "pure-ftpd TLS" ends with TLS and turns encryption on,
        // "pure-ftpd" leaves it off. It has to be set before start().
        pureFtpd->setTls(server.endsWith(QLatin1String("TLS")));
        QVERIFY2(pureFtpd->start(&why), qPrintable(why));
        FPort = pureFtpd->port();
        FUser = pureFtpd->user();
        FPassword = pureFtpd->password();
        FForm->Ftp1->SetTrustedCertificates(QFile::encodeName(pureFtpd->certificates().caFile));
    }
    QVERIFY2(run(steps), qPrintable(FUnexpected.join("; ") + FForm->Log->toPlainText()));
    QCOMPARE(FUnexpected, QStringList());
    QCOMPARE(FForm->Ftp1->Connected(), loggedIn);
    QCOMPARE(sent("USER"), users);
    QCOMPARE(sent("PASS"), passes);
    // The window goes before the server it may still be talking to.
    closeWindow();
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
