// Connecting at start to the command line's address, against a scripted server: what the address
// gives goes to the server without a question, what it leaves out is asked as after Connect, its path
// is the first CWD after the login, and its password never reaches the log. An ftps:// address gets a
// message and no connection.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "ui/CommandLine.h"
#include "ui/Controls.h"
#include "ui/Ftpmain.h"
#include "ui/ScreenCursor.h"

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
    void refusedWithAMessage_data();
    void refusedWithAMessage();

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

    const QStringList standardLogin{"S:220 ready",         "C:USER joe", "S:331 password please",
                                    "C:PASS secret",       "S:230 in",   "C:SYST",
                                    "S:215 UNIX Type: L8", "C:FEAT",     "S:502 command not implemented"};
    QTest::newRow("everything given, escapes decoded")
        << "ftp://joe:se%40cr%20et@127.0.0.1:%1/pub%20dir/" << QStringList() << QStringList()
        << QStringList{"S:220 ready",         "C:USER joe", "S:331 password please",
                       "C:PASS se@cr et",     "S:230 in",   "C:SYST",
                       "S:215 UNIX Type: L8", "C:FEAT",     "S:502 command not implemented",
                       "C:CWD pub dir",       "S:250 ok"}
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
    QList<std::function<void(QWidget*)>> answering;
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
    QCOMPARE(texts(*FForm->ListBox2), QStringList{"a.txt"});
    const QString log = FForm->Log->toPlainText();
    QVERIFY(log.contains(QLatin1String("PASS ")));
    QVERIFY2(!log.contains(secret), qPrintable(log));
}

// What the engine cannot do yet is refused with a message before anything is sent: FTP over TLS,
// which must never quietly become plain FTP with the password in the clear.
void TestStartAddress::refusedWithAMessage_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");
    QTest::newRow("ftps")
        << "ftps://joe:secret@127.0.0.1:2121"
        << "FTP - Quayrell cannot connect with FTP over TLS (ftps://) yet; nothing was sent "
           "to 127.0.0.1";
}

void TestStartAddress::refusedWithAMessage() {
    QFETCH(QString, address);
    QFETCH(QString, message);
    QString error;
    const std::optional<TStartAddress> parsed = ParseStartAddress(address, error);
    QVERIFY(parsed.has_value());
    QString shown;
    ModalAnswer answer(answerBox(QMessageBox::Ok, &shown));
    FForm->ConnectToAddress(*parsed);
    QVERIFY(answer.answered());
    QCOMPARE(shown, message);
    QVERIFY(!FForm->Ftp1->Connected());
    QVERIFY(!FForm->Log->toPlainText().contains(QLatin1String("USER")));
    QCOMPARE(ScreenCursor(), crDefault);
}

QTEST_MAIN(TestStartAddress)
#include "tst_startaddress.moc"
