// The window over a session that breaks while idle, against pyftpdlib through the fault relay: a
// session the server closed or reset shows as disconnected at once, with its lists kept; a dropped
// one shows nothing until a command meets it. Either way the next command (entering a folder, a
// download, Retry in the queue panel) logs in again, with a line in the log, and does what it was asked
// without a message box.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "PlainServerWindowFixture.h"
#include "support/FaultRelay.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/views/FileView.h"
#include "ui/views/TransferPanel.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

constexpr int StepTimeoutMs = 20000;

} // namespace

class TestReconnect : public PlainServerWindowFixture {
    Q_OBJECT
private slots:
    void cleanupTestCase() { returnToStartDirectory(); }
    void init() { QVERIFY(openWithServer()); }
    void cleanup() { closeWithServer(); }

    void nextCommandConnectsAgain_data();
    void nextCommandConnectsAgain();

private:
    // Connect through the relay, as connectToServer does to the server itself.
    bool connectThrough(const FaultRelay& relay);
};

bool TestReconnect::connectThrough(const FaultRelay& relay) {
    ModalSequence answers({answerInput("127.0.0.1:" + QString::number(relay.port())),
                           answerBox(QMessageBox::Yes), answerInput(QString::fromLatin1(FServer->user())),
                           answerInput(QString::fromLatin1(FServer->password())), closeUnexpected});
    FForm->ConnectBtn->click();
    return WaitUntil(
        [&] {
            return answers.answered() == 4 && FForm->ListBox1->count() > 0 && !FForm->Ftp1->Busy() &&
                   ScreenCursor() == crDefault;
        },
        StepTimeoutMs);
}

void TestReconnect::nextCommandConnectsAgain_data() {
    QTest::addColumn<TRelayFault>("fault");
    QTest::addColumn<QString>("command");
    QTest::newRow("closed, then a download") << frClose << "download";
    QTest::newRow("closed, then Retry") << frClose << "retry";
    QTest::newRow("reset, then a folder") << frReset << "folder";
    QTest::newRow("dropped, then a folder") << frDrop << "folder";
}

void TestReconnect::nextCommandConnectsAgain() {
    QFETCH(TRelayFault, fault);
    QFETCH(QString, command);
    QVERIFY(QDir(FServer->rootPath()).mkdir(QStringLiteral("inside")));
    QFile served(FServer->rootPath() + QStringLiteral("/inside/marker.txt"));
    QVERIFY(served.open(QIODevice::WriteOnly) && served.write("here\n") == 5);
    served.close();
    const QString remoteFile = FServer->rootPath() + QStringLiteral("/data.txt");
    QVERIFY(QFile::copy(served.fileName(), remoteFile));
    FaultRelay relay(FServer->host(), FServer->port());
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    QVERIFY(connectThrough(relay));
    FForm->PassiveCheckBox->setChecked(true);
    if (command == QLatin1String("retry")) {
        // A row that failed, and would not now.
        QVERIFY(QFile::rename(remoteFile, remoteFile + QStringLiteral(".away")));
        QVERIFY(select(*FForm->ListBox2, QStringLiteral("data.txt")));
        FForm->SpeedButton2->click();
        QVERIFY(
            WaitUntil([&] { return FForm->TransferQueue->Item(0).State == tsFailed && !FForm->Ftp1->Busy(); },
                      StepTimeoutMs));
        QVERIFY(QFile::rename(remoteFile + QStringLiteral(".away"), remoteFile));
        QVERIFY(WaitUntil([&] { return ScreenCursor() == crDefault; }, StepTimeoutMs));
    }

    relay.fault(fault, rkControl);
    if (fault != frDrop) {
        // The engine tells the window of the end after it has closed the connection.
        const auto shownLost = [&] {
            return FForm->RemotePath->isVisible() && FForm->RemotePath->text().startsWith(QLatin1String(
                                                         "Disconnected: the connection was lost"));
        };
        QVERIFY2(WaitUntil([&] { return shownLost() && ScreenCursor() == crDefault; }, StepTimeoutMs),
                 qPrintable(FForm->RemotePath->text()));
        QVERIFY(!FForm->Ftp1->Connected());
        QVERIFY(shows(*FForm->ListBox2, QStringLiteral("data.txt")));
    }

    ModalSequence noBox({closeUnexpected});
    if (command != QLatin1String("folder")) {
        if (command == QLatin1String("retry")) {
            FForm->QueuePanel->RetryBtn->click();
        } else {
            QVERIFY(select(*FForm->ListBox2, QStringLiteral("data.txt")));
            FForm->SpeedButton2->click();
        }
        QVERIFY2(WaitUntil(
                     [&] {
                         return FForm->TransferQueue->rowCount() == 1 &&
                                FForm->TransferQueue->Item(0).State == tsDone;
                     },
                     StepTimeoutMs),
                 qPrintable(FForm->Log->toPlainText()));
        QFile local(FLocal->filePath(QStringLiteral("data.txt")));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), QByteArray("here\n"));
    } else {
        doubleClick(*FForm, *FForm->ListBox1, QStringLiteral("inside"));
        QVERIFY2(
            WaitUntil([&] { return shows(*FForm->ListBox2, QStringLiteral("marker.txt")); }, StepTimeoutMs),
            qPrintable(FForm->Log->toPlainText()));
        QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/inside"));
    }
    QVERIFY(WaitUntil([&] { return !FForm->Ftp1->Busy() && ScreenCursor() == crDefault; }, StepTimeoutMs));
    QCOMPARE(noBox.answered(), 0);
    // The browsing session's second login; the queue's own sessions come on top.
    QVERIFY(relay.accepted(rkControl) >= 2);
    QVERIFY(FForm->Log->toPlainText().contains(QStringLiteral("Connecting again to 127.0.0.1")));
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
