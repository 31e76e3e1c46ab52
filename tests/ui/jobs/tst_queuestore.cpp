// The transfer queue kept on disk: the rows come back as the queue left them (order, paths made
// absolute, the server they belong to, their outcome), finished ones do not; a restored row runs only
// on its own server, on Retry or ResumeLastRun, and resumes from its partial target without asking;
// a row the program left waiting for its retry comes back unfinished; one program at a time keeps the
// file; a writer killed with SIGKILL in the middle of a queue leaves a whole database holding every
// change it made before, and its lock to be taken over; and a queue kept where earlier versions kept
// it moves to the program's own folder.
#include "ui/jobs/QueueStore.h"
#include "ui/jobs/TransferQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

const TTransferSite SiteA{"127.0.0.1", 2121, "quay", 1, "/pub/data"};
const TTransferSite SiteB{"127.0.0.1", 2121, "other", 1, "/"};

TTransferItem download(const QByteArray& remote, std::int64_t size = 100) {
    TTransferItem item;
    item.Direction = tdDownload;
    item.LocalPath = "/local/" + remote;
    item.RemoteName = remote;
    item.Size = size;
    return item;
}

QStringList remoteNames(const QList<TTransferItem>& items) {
    QStringList names;
    for (const TTransferItem& item : items)
        names << QString::fromUtf8(item.RemoteName);
    return names;
}

} // namespace

class TestQueueStore : public QObject {
    Q_OBJECT
private slots:
    void rowsComeBackAsTheQueueLeftThem();
    void restoredRowsRunOnlyOnTheirServer();
    void rowWaitingForItsRetryIsUnfinished();
    void killedWriterLosesNothing();
    void earlierTitleFolderMovesToTheProgramFolder();
};

void TestQueueStore::rowsComeBackAsTheQueueLeftThem() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/queue.sqlite"));
    {
        TTransferQueue queue;
        TQueueStore store(path);
        QVERIFY2(store.IsOpen(), qPrintable(store.Error()));
        store.Watch(queue);
        queue.SetSite(SiteA);
        bool refuse = false;
        TRowId running = 0;
        queue.OnStart = [&](const TTransferItem& item) {
            if (!refuse)
                running = item.Id;
            return !refuse;
        };
        TTransferItem upload = download("up.txt");
        upload.Direction = tdUpload;
        upload.LocalPath = "/local/\xff-bytes";
        queue.Add({download("done.bin"), download("failed.bin"), download("cancelled.bin"),
                   download("/abs/waiting.bin"), upload});
        queue.TransferEnded(running, true);
        queue.NoteFailure(running, QStringLiteral("550 No such file"));
        queue.TransferEnded(running, false);
        // A folder's contents come right after the running row.
        queue.InsertAfter(running, {download("inside/one.bin")});
        queue.StopRunning();
        queue.TransferEnded(running, false);
        QCOMPARE(queue.RowOf(running), 3);
        refuse = true;
        queue.StopRunning();
        queue.TransferEnded(running, false);
        QCOMPARE(queue.Item(2).State, tsCancelled);
        QCOMPARE(queue.Item(4).State, tsWaiting);
        // The queue drops its done rows by a reset, which the store follows.
        queue.ClearFinished();
        QVERIFY(store.Error().isEmpty());
    }
    TTransferQueue queue;
    auto store = std::make_unique<TQueueStore>(path);
    QVERIFY2(store->IsOpen(), qPrintable(store->Error()));
    const QList<TTransferItem> rows = store->Load();
    QCOMPARE(remoteNames(rows),
             QStringList({"/pub/data/failed.bin", "/pub/data/cancelled.bin", "/pub/data/inside/one.bin",
                          "/abs/waiting.bin", "/pub/data/up.txt"}));
    QCOMPARE(rows[0].State, tsFailed);
    QCOMPARE(rows[0].Reason, QStringLiteral("550 No such file"));
    QCOMPARE(rows[1].State, tsCancelled);
    QCOMPARE(rows[3].State, tsCancelled);
    QCOMPARE(rows[3].Reason, QStringLiteral("not finished when the program last ended"));
    QCOMPARE(rows[4].Direction, tdUpload);
    QCOMPARE(rows[4].LocalPath, QByteArray("/local/\xff-bytes"));
    for (const TTransferItem& row : rows) {
        QVERIFY(row.FromLastRun);
        QVERIFY(row.Site.SameServer(SiteA));
        QCOMPARE(row.Site.Directory, SiteA.Directory);
        QCOMPARE(row.Size, 100);
    }
    // Kept again and read a third time, the names are not joined twice.
    queue.Restore(rows);
    store->Watch(queue);
    // While one program keeps the file, another cannot.
    {
        TQueueStore second(path);
        QVERIFY(!second.IsOpen());
        QVERIFY2(second.Error().contains(QLatin1String("another ftpquay")), qPrintable(second.Error()));
        QVERIFY(second.Load().isEmpty());
    }
    store.reset();
    QCOMPARE(remoteNames(TQueueStore(path).Load()), remoteNames(rows));
}

void TestQueueStore::restoredRowsRunOnlyOnTheirServer() {
    TTransferQueue queue;
    QList<TTransferItem> rows{download("/pub/data/a.bin"), download("/pub/data/b.bin")};
    for (TTransferItem& row : rows) {
        row.Site = SiteA;
        row.State = tsCancelled;
        row.FromLastRun = true;
    }
    queue.Restore(rows);
    QList<QByteArray> started;
    TRowId running = 0;
    int questions = 0;
    queue.OnStart = [&](const TTransferItem& item) {
        started << item.RemoteName;
        running = item.Id;
        return true;
    };
    queue.OnTarget = [](const TTransferItem& item) {
        return item.RemoteName.endsWith("a.bin") ? TTarget{tkFile, 40} : TTarget{};
    };
    queue.OnConflict = [&](const TTransferItem&, std::int64_t, bool, bool&) {
        ++questions;
        return caOverwrite;
    };

    queue.SetSite(SiteB);
    queue.Retry();
    queue.ResumeLastRun();
    QVERIFY(started.isEmpty());
    QCOMPARE(queue.Item(0).State, tsCancelled);

    queue.SetSite(SiteA);
    queue.ResumeLastRun();
    QCOMPARE(started, QList<QByteArray>({"/pub/data/a.bin"}));
    QVERIFY(queue.Item(0).Resume);
    QCOMPARE(queue.Item(0).Offset, 40);
    QCOMPARE(questions, 0);
    queue.TransferEnded(running, true);
    QCOMPARE(started.size(), 2);
    QVERIFY(!queue.Item(0).FromLastRun);
}

// The program ends while a row waits for its retry: the row is not finished, and comes back so.
void TestQueueStore::rowWaitingForItsRetryIsUnfinished() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.sqlite"));
    {
        TTransferQueue queue;
        TQueueStore store(path);
        QVERIFY2(store.IsOpen(), qPrintable(store.Error()));
        store.Watch(queue);
        queue.SetSite(SiteA);
        queue.SetRetryPolicy({5, 60, 1000});
        TRowId running = 0;
        queue.OnStart = [&](const TTransferItem& item) {
            running = item.Id;
            return true;
        };
        queue.Add({download("flaky.bin")});
        queue.NoteFailure(running, QStringLiteral("426 Connection closed"));
        queue.NoteTransient(running);
        queue.TransferEnded(running, false);
        QVERIFY(queue.Retrying());
    }
    const QList<TTransferItem> rows = TQueueStore(path).Load();
    QCOMPARE(remoteNames(rows), QStringList{"/pub/data/flaky.bin"});
    QCOMPARE(rows[0].State, tsCancelled);
    QCOMPARE(rows[0].Reason, QStringLiteral("not finished when the program last ended"));
    QVERIFY(rows[0].FromLastRun);
}

// The child commits each change before it prints the count of rows done, so every printed count is
// in the database; the kill may land after the next row's change too, never in the middle of one.
void TestQueueStore::killedWriterLosesNothing() {
    constexpr int Rows = 50000;
    constexpr int DoneBeforeKill = 300;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.sqlite"));
    QProcess writer;
    writer.start(QStringLiteral(FTPQUAY_QUEUE_WRITER), {path, QString::number(Rows)});
    QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
    QByteArray output;
    const auto lastDone = [&] {
        const QList<QByteArray> lines = output.split('\n');
        // The last line may be cut short; the one before it is whole.
        return lines.size() < 3 ? 0 : lines[lines.size() - 2].toInt();
    };
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     output += writer.readAllStandardOutput();
                     return lastDone() >= DoneBeforeKill || writer.state() != QProcess::Running;
                 },
                 60000),
             writer.readAllStandardError().constData());
    QCOMPARE(writer.state(), QProcess::Running);
    ::kill(pid_t(writer.processId()), SIGKILL);
    QVERIFY(writer.waitForFinished(10000));
    output += writer.readAllStandardOutput();
    const int done = lastDone();
    QVERIFY2(done < Rows, "the writer finished before it was killed");

    {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        check.setDatabaseName(path);
        QVERIFY(check.open());
        QSqlQuery integrity(check);
        QVERIFY(integrity.exec(QStringLiteral("PRAGMA integrity_check")) && integrity.next());
        QCOMPARE(integrity.value(0).toString(), QStringLiteral("ok"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    // The killed writer's lock is taken over.
    TQueueStore store(path);
    QVERIFY2(store.IsOpen(), qPrintable(store.Error()));
    const QList<TTransferItem> rows = store.Load();
    QVERIFY2(rows.size() == Rows - done || rows.size() == Rows - done - 1,
             qPrintable(QStringLiteral("%1 rows kept, %2 of %3 done").arg(rows.size()).arg(done).arg(Rows)));
    const int first = Rows - int(rows.size());
    for (int index = 0; index < rows.size(); ++index) {
        QCOMPARE(rows[index].RemoteName, "/pub/file-" + QByteArray::number(first + index));
        QCOMPARE(rows[index].Size, 1000 + first + index);
        QCOMPARE(rows[index].State, tsCancelled);
    }
    QCOMPARE(rows.first().Reason, QStringLiteral("not finished when the program last ended"));
}

// The first kept queues went to the folder of the window's title; the program's own folder takes them
// over with their write-ahead log, so nothing committed is lost on the way.
void TestQueueStore::earlierTitleFolderMovesToTheProgramFolder() {
    QTemporaryDir data;
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("ftpquay"));
    QCoreApplication::setApplicationName(QStringLiteral("FTP - Quayrell"));
    const QString earlier = data.filePath(QStringLiteral("ftpquay/FTP - Quayrell/queue.sqlite"));
    {
        TTransferQueue queue;
        TQueueStore store(earlier);
        QVERIFY2(store.IsOpen(), qPrintable(store.Error()));
        store.Watch(queue);
        queue.SetSite(SiteA);
        queue.Restore({download("kept.bin")});
    }
    const QString path = TQueueStore::DefaultPath(QStringLiteral("ftpquay"));
    QCOMPARE(path, data.filePath(QStringLiteral("ftpquay/queue.sqlite")));
    QVERIFY(!QFile::exists(earlier));
    QCOMPARE(remoteNames(TQueueStore(path).Load()), QStringList{QStringLiteral("kept.bin")});
    qputenv("XDG_DATA_HOME", savedData);
}

QTEST_GUILESS_MAIN(TestQueueStore)
#include "tst_queuestore.moc"
