// The child of the store's kill test: a queue of downloads kept in the store at the path given, run
// row after row as fast as the store writes. After each row is done (and its change committed) it
// prints the count of rows done so far, so that the test knows what the database must hold when it
// kills this process at an arbitrary moment.
//     queuestore_writer <database> <rows>
#include "ui/jobs/QueueStore.h"
#include "ui/jobs/TransferQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication Application(argc, argv);
    if (argc != 3)
        return 2;
    const int Rows = QByteArray(argv[2]).toInt();
    TTransferQueue Queue;
    TRowId Running = 0;
    Queue.OnStart = [&Running](const TTransferItem& Item) {
        Running = Item.Id;
        return true;
    };
    TQueueStore Store(QString::fromLocal8Bit(argv[1]));
    if (!Store.IsOpen()) {
        std::fprintf(stderr, "%s\n", qPrintable(Store.Error()));
        return 1;
    }
    Store.OnError = [](const QString& Message) {
        std::fprintf(stderr, "%s\n", qPrintable(Message));
    };
    Store.Watch(Queue);
    Queue.SetSite({"127.0.0.1", 2121, "quay", 0, "/pub"});
    QList<TTransferItem> Items;
    for (int Row = 0; Row < Rows; ++Row) {
        TTransferItem Item;
        Item.Direction = tdDownload;
        Item.RemoteName = "file-" + QByteArray::number(Row);
        Item.LocalPath = "/downloads/file-" + QByteArray::number(Row);
        Item.Size = 1000 + Row;
        Items.append(Item);
    }
    Queue.Add(Items);
    std::printf("queued\n");
    std::fflush(stdout);
    for (int Done = 1; Done <= Rows; ++Done) {
        Queue.TransferEnded(Running, true);
        std::printf("%d\n", Done);
        std::fflush(stdout);
    }
    // The test kills it long before this; a test that does not still sees it end.
    QThread::sleep(60);
    return 0;
}
