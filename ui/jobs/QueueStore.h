// TQueueStore: the transfer queue kept on disk, so that it outlives the program, a crash or a kill. The
// rows live in an SQLite database (queue.sqlite in the program's data folder) in write-ahead-log
// mode, and every change to a row is written at once in a transaction of its own: a program killed at
// any moment leaves the database whole, with every change it had made before. What is kept of a row is
// where it belongs (host, port, user, security, the remote directory its name starts in), its paths,
// size, kind and state, and why it failed; never a password.
//
// One running program keeps the file at a time (a lock file beside it, taken over from a program that
// was killed): a second one would replace the first one's rows with its own.
//
// Load reads the rows of the last run; Watch then follows the queue (it is a table model) and writes
// each insertion, change and removal of its rows. The store knows no engine and no widget. Qt Core and
// Qt SQL only; everything runs on the user-interface thread.
#pragma once

#include "ui/jobs/TransferQueue.h"

#include <QList>
#include <QLockFile>
#include <QMetaObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class TQueueStore {
public:
    // The database file in the program's folder of the user's data folder
    // (~/.local/share/ProgramFolder/queue.sqlite, under $XDG_DATA_HOME when that is set), beside no
    // title: the application's name is the window's title, which may change. A queue that an earlier
    // version kept under the title's folder is moved here first, unless a program still holds it.
    static QString DefaultPath(const QString& ProgramFolder);

    // Opens (and makes, with its folder) the database at Path; Error() says why when it could not.
    explicit TQueueStore(const QString& Path);
    ~TQueueStore();

    TQueueStore(const TQueueStore&) = delete;
    TQueueStore& operator=(const TQueueStore&) = delete;

    bool IsOpen() const { return FOpen; }
    // The last failure to open, read or write, as the user reads it; empty when all went well.
    const QString& Error() const { return FError; }
    // A write failed (the disk is full, the file went): the message for the user. The queue goes on
    // all the same; only its copy on disk is behind.
    std::function<void(const QString& Message)> OnError;

    // The rows kept, in queue order, as the queue had them: rows done or skipped are left out, and a
    // row that was waiting or running is interrupted (cancelled, from the last run). Every row comes
    // back from the last run, its remote name joined to the directory it started in.
    QList<TTransferItem> Load();
    // From now on the database holds Queue's rows: what it holds now first, then every change.
    void Watch(TTransferQueue& Queue);

private:
    // What is written of a row, to tell a real change from a repaint of its progress.
    struct TStoredRow {
        std::int64_t Id = 0;
        TTransferItem Item;
    };

    bool Execute(const QString& Statement);
    bool Begin();
    bool Commit(bool Ok);
    bool InsertRow(int Position, const TTransferItem& Item, std::int64_t& Id);
    bool UpdateRow(std::int64_t Id, const TTransferItem& Item);
    void RowsInserted(int First, int Last);
    void RowsChanged(int First, int Last);
    void RewriteAll();
    void NoteFailure(const QString& What);

    std::unique_ptr<QLockFile> FLock;
    QString FConnection;
    bool FOpen = false;
    QString FError;
    TTransferQueue* FQueue = nullptr;
    QList<TStoredRow> FRows; // parallel to the queue's rows
    QList<QMetaObject::Connection> FWatches;
};
