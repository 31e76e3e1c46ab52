// Connecting at start to the command line's address, against a scripted server: what the address
// gives goes to the server without a question, what it leaves out is asked as after Connect, its path
// is the first CWD after the login, and its password never reaches the log. An ftps:// address gets a
// message and no connection.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/PosixSocket.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/texts/CommandLine.h"
#include "ui/views/Controls.h"
#include "ui/window/Ftpmain.h"

#include <QPlainTextEdit>
#include <QTest>
#include <memory>

class TestStartAddress : public WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void connects_data();
    void connects();
    void ftpsSpeaksTlsFromTheFirstByte();

private:
    std::unique_ptr<ScriptedFtpServer> FServer;
};

void TestStartAddress::init() {
    FServer = std::make_unique<ScriptedFtpServer>();
    QVERIFY(openWindow());
}

void TestStartAddress::cleanup() {
    closeWindow();
    FServer.reset();
}

void TestStartAddress::connects_data() {
    QTest::addColumn<QString>("address"); // %1: the server's port
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QStringList>("login");
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QString>("secret");

    // The window asks for TLS first; the scripted server has none, and the test goes on in plain text.
    const QStringList standardLogin{"S:220 ready",
                                    "C:AUTH TLS",
                                    "S:502 no TLS here",
                                    "C:USER joe",
                                    "S:331 password please",
                                    "C:PASS secret",
                                    "S:230 in",
                                    "C:SYST",
                                    "S:215 UNIX Type: L8",
                                    "C:FEAT",
                                    "S:502 command not implemented"};
    QTest::newRow("everything given, escapes decoded")
        << "ftp://joe:se%40cr%20et@127.0.0.1:%1/pub%20dir/" << QStringList() << QStringList()
        << QStringList{"S:220 ready",
                       "C:AUTH TLS",
                       "S:502 no TLS here",
                       "C:USER joe",
                       "S:331 password please",
                       "C:PASS se@cr et",
                       "S:230 in",
                       "C:SYST",
                       "S:215 UNIX Type: L8",
                       "C:FEAT",
                       "S:502 command not implemented",
                       "C:CWD pub dir",
                       "S:250 ok"}
        << QByteArray("/pub dir") << "se@cr et";
    QTest::newRow("password asked") << "ftp://joe@127.0.0.1:%1" << QStringList{"secret"}
                                    << QStringList{"Password"} << standardLogin << QByteArray("/")
                                    << "secret";
    QTest::newRow("user and password asked")
        << "ftp://127.0.0.1:%1/" << QStringList{"joe", "secret"} << QStringList{"User ID", "Password"}
        << standardLogin << QByteArray("/") << "secret";
}

void TestStartAddress::connects() {
    QFETCH(QString, address);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, questions);
    QFETCH(QStringList, login);
    QFETCH(QByteArray, directory);
    QFETCH(QString, secret);
    playScript(*FServer, login);
    scriptListing(*FServer, {unixFile("a.txt")}, directory);
    FServer->start();

    QString error;
    const std::optional<TStartAddress> parsed = ParseStartAddress(address.arg(FServer->port()), error);
    QVERIFY2(parsed.has_value(), qPrintable(error));
    QList<std::function<void(QWidget*)>> answering{answerBox(QMessageBox::Yes)};
    std::vector<InputQuestion> asked(answers.size());
    for (qsizetype i = 0; i < answers.size(); ++i)
        answering.append(answerInput(answers[i], true, &asked[std::size_t(i)]));
    ModalSequence sequence(answering);
    FForm->ConnectToAddress(*parsed);
    QVERIFY(QTest::qWaitFor(
        [this] { return FServer->done() && !FForm->Ftp1->Busy() && ScreenCursor() == crDefault; }, 5000));
    QVERIFY2(FServer->failure().isEmpty(), qPrintable(FServer->failure()));
    QVERIFY(sequence.allAnswered());

    QStringList captions;
    for (const InputQuestion& question : asked)
        captions.append(question.caption);
    QCOMPARE(captions, questions);
    QCOMPARE(fileTexts(*FForm->ListBox2), QStringList{"a.txt"});
    const QString log = FForm->Log->toPlainText();
    QVERIFY(log.contains(QLatin1String("PASS ")));
    QVERIFY2(!log.contains(secret), qPrintable(log));
}

// ftps:// is implicit TLS: the first bytes on the wire are a TLS handshake record, never a command.
void TestStartAddress::ftpsSpeaksTlsFromTheFirstByte() {
    const PosixSocket listener = PosixSocket::listenLoopback();
    QVERIFY(listener.isValid());
    QString error;
    const std::optional<TStartAddress> parsed =
        ParseStartAddress(QStringLiteral("ftps://joe:secret@127.0.0.1:%1/").arg(listener.localPort()), error);
    QVERIFY2(parsed.has_value(), qPrintable(error));
    // The far end hangs up after the first bytes; the window then reports the connection as failed or
    // closed (either is the engine's to choose, as long as it is reported).
    QString shown;
    ModalAnswer failure(answerBox(QMessageBox::Ok, &shown), 10000);
    FForm->ConnectToAddress(*parsed);
    QCOMPARE(FForm->Ftp1->Security(), ftpsecImplicitTls);
    PosixSocket server;
    QVERIFY(QTest::qWaitFor(
        [&] {
            server = listener.accept();
            return server.isValid();
        },
        5000));
    QVERIFY(QTest::qWaitFor([&] { return server.isReadable(); }, 5000));
    char first[3] = {};
    QCOMPARE(server.receive(first, sizeof first), qsizetype(sizeof first));
    // A TLS record of type handshake (22), version 3.x.
    QCOMPARE(int(first[0]), 22);
    QCOMPARE(int(first[1]), 3);
    server = PosixSocket();
    QTRY_VERIFY_WITH_TIMEOUT(failure.answered(), 10000);
    QVERIFY2(shown.startsWith(QLatin1String("The encrypted connection to the server failed")) ||
                 shown ==
                     QLatin1String("The connection was unexpectedly closed by the remote server 127.0.0.1"),
             qPrintable(shown));
    QTRY_COMPARE(ScreenCursor(), crDefault);
    QVERIFY(!FForm->Log->toPlainText().contains(QLatin1String("USER")));
}

QTEST_MAIN(TestStartAddress)
#include "tst_startaddress.moc"
