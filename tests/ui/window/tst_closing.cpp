// Closing the main window: at once without a session; with an open session only after QUIT has been
// answered and the connection is gone; during a running command only when that connection goes.
// Each case runs the application's real message loop, which ends the program when it returns.
#include "ftp/Ftp.h"
#include "net/MessageLoop.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "ui/views/Controls.h"
#include "ui/views/FileView.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

constexpr int LoopGaveUp = 99;

// Runs the message loop as the program does, with `step` called from inside it. A loop that nothing
// ends stops after a few seconds with LoopGaveUp.
int runProgramLoop(const std::function<void()>& step) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { PostQuitMessage(LoopGaveUp); });
    watchdog.start(5000);
    QTimer::singleShot(0, &watchdog, step);
    return RunMessageLoop();
}

} // namespace

class TestClosing : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void withoutSessionEndsAtOnce();
    void openSessionQuitsFirst();
    void duringCommandEndsAtOnce();

private:
    bool logIn();

    std::unique_ptr<ScriptedFtpServer> FServer;
    std::unique_ptr<TInputForm> FInput;
    std::unique_ptr<TForm1> FForm;
};

void TestClosing::init() {
    FServer = std::make_unique<ScriptedFtpServer>();
    FInput = std::make_unique<TInputForm>();
    FForm = std::make_unique<TForm1>(*FInput);
    // The scripted listings are active-mode conversations (PORT, the server connects).
    FForm->PassiveCheckBox->setChecked(false);
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
}

void TestClosing::cleanup() {
    FForm.reset();
    FInput.reset();
    FServer.reset();
}

// Logs in and waits for the listing that follows, so the session is idle.
bool TestClosing::logIn() {
    scriptLogin(*FServer);
    scriptListing(*FServer, {unixFile("a.txt")});
    FServer->start();
    TStarFtp& ftp = *FForm->Ftp1;
    ftp.SetFtpServer("127.0.0.1");
    ftp.SetFtpPort(FServer->port());
    ftp.SetUserName("joe");
    ftp.SetUserPassword("secret");
    if (!ftp.Login())
        return false;
    return QTest::qWaitFor([&] { return FServer->done() && FForm->ListBox2->count() == 1 && !ftp.Busy(); },
                           5000) &&
           FServer->failure().isEmpty();
}

void TestClosing::withoutSessionEndsAtOnce() {
    const int result = runProgramLoop([this] { FForm->Button10->click(); });
    QCOMPARE(result, 0);
    QVERIFY(!FForm->isVisible());
    QVERIFY(FServer->commands().isEmpty());
}

void TestClosing::openSessionQuitsFirst() {
    QVERIFY(logIn());
    bool refused = false;
    const int result = runProgramLoop([&] {
        refused = !FForm->close();
        FServer->expect("QUIT");
        FServer->reply("221 bye\r\n");
        FServer->closeControl();
    });
    QCOMPARE(result, 0);
    QVERIFY(refused);
    // The loop ended only once the server had answered and closed: the script is through.
    QVERIFY(FServer->done());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FServer->commands().last(), QByteArray("QUIT"));
    QVERIFY(!FForm->Ftp1->Connected());
}

// Closing while a command waits for a server that never answers nor closes: QUIT goes out at once and
// the program ends within the engine's short grace period, not at the server's pleasure.
void TestClosing::duringCommandEndsAtOnce() {
    QVERIFY(logIn());
    FServer->expect("CWD slow");
    FServer->expect("QUIT");
    FForm->Ftp1->ChangeDirectory("slow");
    QTRY_VERIFY(FServer->commands().contains("CWD slow"));
    bool refused = false;
    QElapsedTimer closing;
    closing.start();
    const int result = runProgramLoop([&] { refused = !FForm->close(); });
    QCOMPARE(result, 0);
    QVERIFY(refused);
    QVERIFY(closing.elapsed() < 5000);
    QTRY_VERIFY(FServer->done());
    QCOMPARE(FServer->failure(), QString());
    QVERIFY(!FForm->Ftp1->Connected());
}

QTEST_MAIN(TestClosing)
#include "tst_closing.moc"
