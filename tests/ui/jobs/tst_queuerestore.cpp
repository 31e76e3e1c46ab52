// The kept queue through the whole window, against pyftpdlib: a row the last run left unfinished comes
// back at start-up marked as such, waits while nothing asks for it, and then (on Retry, or by itself on
// connecting when the setting says so) downloads only what its partial file lacks.
#include "PlainServerWindowFixture.h"
#include "ui/jobs/QueueStore.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/texts/HostAnswer.h"
#include "ui/views/TransferPanel.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>

namespace {

constexpr int StepTimeoutMs = 20000;

QByteArray fileContent(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131) % 251);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestQueueRestore : public PlainServerWindowFixture {
    Q_OBJECT
private slots:
    void cleanupTestCase() { returnToStartDirectory(); }
    void init() { QVERIFY(openWithServer()); }
    void cleanup() { closeWithServer(); }

    void unfinishedDownloadResumes_data();
    void unfinishedDownloadResumes();
};

void TestQueueRestore::unfinishedDownloadResumes_data() {
    QTest::addColumn<bool>("resumeOnConnect");
    QTest::newRow("on Retry") << false;
    QTest::newRow("on connecting") << true;
}

void TestQueueRestore::unfinishedDownloadResumes() {
    QFETCH(bool, resumeOnConnect);
    const QByteArray content = fileContent(3 * 1024 * 1024 + 17);
    constexpr qsizetype Partial = 1024 * 1024;
    QVERIFY(QDir(FServer->rootPath()).mkdir(QStringLiteral("pub")));
    QVERIFY(writeFile(FServer->rootPath() + QStringLiteral("/pub/big.bin"), content));
    const QString localFile = FLocal->filePath(QStringLiteral("big.bin"));
    QVERIFY(writeFile(localFile, content.left(Partial)));

    // What the last run left: the row waiting in the store, queued while the server listed /pub.
    const QString storePath = FLocal->filePath(QStringLiteral("data/queue.sqlite"));
    {
        TTransferQueue lastRun;
        TQueueStore store(storePath);
        QVERIFY2(store.IsOpen(), qPrintable(store.Error()));
        store.Watch(lastRun);
        const THostAnswer host = ParseHostAnswer("127.0.0.1:" + QByteArray::number(FServer->port()));
        lastRun.SetSite({host.Host, host.Port, FServer->user(), int(host.Security), "/pub"});
        TTransferItem item;
        item.Direction = tdDownload;
        item.LocalPath = QFile::encodeName(localFile);
        item.RemoteName = "big.bin";
        item.Size = content.size();
        lastRun.Add({item});
        QCOMPARE(lastRun.Item(0).State, tsWaiting);
    }

    QSettings settings(FLocal->filePath(QStringLiteral("ftpquay.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Connection/ResumeQueueOnConnect"), resumeOnConnect);
    FForm->LoadSettings(settings);
    FForm->KeepQueueIn(storePath);
    TTransferQueue& queue = *FForm->TransferQueue;
    QCOMPARE(queue.rowCount(), 1);
    QCOMPARE(queue.Item(0).State, tsCancelled);
    QVERIFY(queue.data(queue.index(0, qcOutcome)).toString().startsWith(QLatin1String("Interrupted")));

    QVERIFY(connectToServer(StepTimeoutMs));
    if (!resumeOnConnect) {
        QCOMPARE(queue.Item(0).State, tsCancelled);
        FForm->QueuePanel->RetryBtn->click();
    }
    QVERIFY2(WaitUntil([&] { return queue.Item(0).State == tsDone && !FForm->Ftp1->Busy(); }, StepTimeoutMs),
             qPrintable(FForm->Log->toPlainText() + queue.data(queue.index(0, qcOutcome)).toString()));
    QCOMPARE(readFile(localFile), content);
    // Only the tail came: the download restarted inside the partial file (the engine reads back a
    // little of it to check that it matches).
    const QRegularExpressionMatch rest =
        QRegularExpression(QStringLiteral("REST (\\d+)$"), QRegularExpression::MultilineOption)
            .match(FForm->Log->toPlainText());
    QVERIFY2(rest.hasMatch(), qPrintable(FForm->Log->toPlainText()));
    QVERIFY(rest.captured(1).toLongLong() > 0 && rest.captured(1).toLongLong() <= Partial);

    // Done, it is not brought back again.
    QCOMPARE(TQueueStore(storePath).Load().size(), 0);
}

QTEST_MAIN(TestQueueRestore)
#include "tst_queuerestore.moc"
