/*
 * Keeps a copy of the queue's rows in one SQLite table and reads it back at the next start.
 * Opening goes from folder to lock, database, log mode and table, and a step that fails leaves
 * FOpen false, which makes Load and the writers do nothing. Load has to come before Watch, because
 * Watch begins by replacing the whole table. From then on the queue's model signals lead to
 * RowsInserted, RowsChanged or RewriteAll, which work with FRows, the list that ties a queue row
 * to its database id by index. NoteFailure puts a failure in FError and passes it to OnError when
 * that is set.
 */
#include "ui/jobs/QueueStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>
#include <utility>

namespace {

const char* const Driver = "QSQLITE";

// One table, one row per queue row, ordered by position. Names and paths are blobs: they are the exact
// bytes the disk and the server use, in whatever encoding those have.
const char* const Schema = "CREATE TABLE IF NOT EXISTS queue_rows ("
                           "id INTEGER PRIMARY KEY, position INTEGER NOT NULL, "
                           "host BLOB NOT NULL, port INTEGER NOT NULL, user BLOB NOT NULL, "
                           "security INTEGER NOT NULL, directory BLOB NOT NULL, "
                           "direction INTEGER NOT NULL, local_path BLOB NOT NULL, remote_name BLOB NOT NULL, "
                           "size INTEGER NOT NULL, folder INTEGER NOT NULL, target_chosen INTEGER NOT NULL, "
                           "state INTEGER NOT NULL, reason TEXT NOT NULL)";

// The order matters twice: Load reads the values by number, position being 0 and reason 13, and
// InsertRow lists its placeholders in the same order. The id is left out because SQLite assigns
// it.
const char* const Columns = "position, host, port, user, security, directory, direction, local_path, "
                            "remote_name, size, folder, target_chosen, state, reason";

// Compares only fields that have a column, so a row whose progress alone moved counts as unchanged
// and RowsChanged writes nothing for it.
bool SameStored(const TTransferItem& A, const TTransferItem& B) {
    return A.State == B.State && A.Reason == B.Reason && A.LocalPath == B.LocalPath &&
           A.RemoteName == B.RemoteName && A.Size == B.Size && A.Folder == B.Folder &&
           A.TargetChosen == B.TargetChosen && A.Direction == B.Direction && A.Site.SameServer(B.Site) &&
           A.Site.Directory == B.Site.Directory;
}

// A name relative to the directory it was queued in, made absolute, so that it means the same after a
// new login (which starts in the server's home, wherever the last session was).
QByteArray AbsoluteRemoteName(const QByteArray& Directory, const QByteArray& Name) {
    // With no directory known there is nothing to join, so the name stays relative.
    if (Name.startsWith('/') || Directory.isEmpty())
        return Name;
    // "/pub" and "a.txt" give "/pub/a.txt"; the root "/" already ends in a slash and gives
    // "/a.txt", not "//a.txt".
    return Directory.endsWith('/') ? Directory + Name : Directory + '/' + Name;
}

// A null byte array can be bound as SQL NULL, which the NOT NULL columns refuse; an empty one that
// is not null is stored as a blob of length zero.
QByteArray NotNull(const QByteArray& Bytes) {
    return Bytes.isNull() ? QByteArray("") : Bytes;
}

} // namespace

QString TQueueStore::DefaultPath(const QString& ProgramFolder) {
    const QString FileName = QStringLiteral("/queue.sqlite");
    const QString Folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + '/' + ProgramFolder;
    const QString Path = Folder + FileName;
    const QString Earlier = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + FileName;
    // A queue already at Path wins: nothing is moved over it.
    if (Earlier == Path || !QFile::exists(Earlier) || QFile::exists(Path))
        return Path;
    // The lock as the store takes it: a killed program's is taken over, a running one's is not.
    QLockFile EarlierLock(Earlier + QStringLiteral(".lock"));
    // Waits for nothing: if the lock is held, the files stay where they are and Path is returned
    // all the same. The folder has to exist first, since a rename does not make it.
    if (EarlierLock.tryLock(0) && QDir().mkpath(Folder)) {
        // The log holds changes not yet in the database file itself: the three go together.
        for (const QString& Part : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            if (QFile::exists(Earlier + Part))
                QFile::rename(Earlier + Part, Path + Part);
    }
    return Path;
}

// Qt registers connections by name for the whole process, so the object's address goes into the
// name to keep two living stores apart. OnError cannot be set yet while this runs; the caller
// learns of a failure from IsOpen and Error.
TQueueStore::TQueueStore(const QString& Path)
    : FConnection(QStringLiteral("queue-store-%1").arg(reinterpret_cast<quintptr>(this))) {
    // SQLite makes a missing database file but not its folder, and the lock file needs the folder
    // too.
    if (!QDir().mkpath(QFileInfo(Path).absolutePath())) {
        FError =
            QStringLiteral("The transfer queue cannot be kept: the folder of %1 cannot be made.").arg(Path);
        return;
    }
    FLock = std::make_unique<QLockFile>(Path + QStringLiteral(".lock"));
    // Taken before the database is opened and without waiting, so a second program gives up here
    // before it has touched any row.
    if (!FLock->tryLock(0)) {
        // LockFailedError means that somebody else holds the lock; other errors, such as a folder
        // that may not be written to, get the second message.
        FError = FLock->error() == QLockFile::LockFailedError
                     ? QStringLiteral("The transfer queue is not kept: another ftpquay keeps its own in %1.")
                           .arg(Path)
                     : QStringLiteral("The transfer queue cannot be kept: %1 cannot be locked.").arg(Path);
        return;
    }
    QSqlDatabase Database = QSqlDatabase::addDatabase(QLatin1String(Driver), FConnection);
    Database.setDatabaseName(Path);
    if (!Database.open()) {
        FError = QStringLiteral("The transfer queue cannot be kept in %1: %2")
                     .arg(Path, Database.lastError().text());
        return;
    }
    FOpen = true;
    // The write-ahead log keeps every committed transaction through a kill and never leaves the file
    // half-written; NORMAL syncs at checkpoints, which is enough against a crash of the program.
    QSqlQuery Mode(Database);
    if (!Mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !Mode.next() ||
        Mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        NoteFailure(QStringLiteral("its database cannot use a write-ahead log"));
        FOpen = false;
        return;
    }
    if (!Execute(QStringLiteral("PRAGMA synchronous=NORMAL")) || !Execute(QLatin1String(Schema)))
        FOpen = false;
}

// The watches are lambdas that hold this store and have no context object, so Qt would go on
// calling them after the store is gone if the queue lives longer. FLock is released after this
// body, when the members are destroyed, and so only once the database is closed.
TQueueStore::~TQueueStore() {
    for (const QMetaObject::Connection& Watch : std::as_const(FWatches))
        QObject::disconnect(Watch);
    {
        // The false keeps Qt from opening a connection just to close it. The braces end this
        // handle before removeDatabase, which warns of a connection still in use while a handle
        // exists.
        QSqlDatabase Database = QSqlDatabase::database(FConnection, false);
        if (Database.isOpen())
            Database.close();
    }
    QSqlDatabase::removeDatabase(FConnection);
}

// Only reads: rows that are left out here stay in the table until RewriteAll replaces it. A closed
// store or a failed query gives an empty list.
QList<TTransferItem> TQueueStore::Load() {
    QList<TTransferItem> Items;
    if (!FOpen)
        return Items;
    QSqlQuery Query(QSqlDatabase::database(FConnection));
    if (!Query.exec(
            QStringLiteral("SELECT %1 FROM queue_rows ORDER BY position").arg(QLatin1String(Columns)))) {
        NoteFailure(Query.lastError().text());
        return Items;
    }
    while (Query.next()) {
        TTransferItem Item;
        Item.Site.Host = Query.value(1).toByteArray();
        Item.Site.Port = Query.value(2).toInt();
        Item.Site.User = Query.value(3).toByteArray();
        Item.Site.Security = Query.value(4).toInt();
        Item.Site.Directory = Query.value(5).toByteArray();
        // Any stored number other than tdDownload is read as an upload.
        Item.Direction = Query.value(6).toInt() == tdDownload ? tdDownload : tdUpload;
        Item.LocalPath = Query.value(7).toByteArray();
        Item.RemoteName = AbsoluteRemoteName(Item.Site.Directory, Query.value(8).toByteArray());
        // The runner's sessions start in the row's home; the name is absolute now, so any will do.
        Item.RemoteHome = Item.Site.Directory.isEmpty() ? QByteArray("/") : Item.Site.Directory;
        Item.Size = Query.value(9).toLongLong();
        Item.Folder = Query.value(10).toBool();
        Item.TargetChosen = Query.value(11).toBool();
        const int State = Query.value(12).toInt();
        Item.Reason = Query.value(13).toString();
        if (State == tsDone || State == tsSkipped)
            continue;
        // Nothing comes back as waiting or running. A row stored as tsRunning becomes tsCancelled
        // with the reason set below, while a tsFailed or tsCancelled row keeps the reason it was
        // stored with.
        Item.State = State == tsFailed ? tsFailed : tsCancelled;
        if (State == tsWaiting || State == tsRunning)
            Item.Reason = QStringLiteral("not finished when the program last ended");
        Item.FromLastRun = true;
        Items.append(std::move(Item));
    }
    return Items;
}

// The rows from Load must be in Queue before this call, or the rewrite deletes them from the disk.
// FQueue is set first because RewriteAll reads the queue through it; only the pointer is kept, so
// the store does not own the queue.
void TQueueStore::Watch(TTransferQueue& Queue) {
    FQueue = &Queue;
    RewriteAll();
    FWatches << QObject::connect(
        &Queue, &QAbstractItemModel::rowsInserted,
        [this](const QModelIndex&, int First, int Last) { RowsInserted(First, Last); });
    // The changed columns are ignored, as RowsChanged compares whole rows.
    FWatches << QObject::connect(&Queue, &QAbstractItemModel::dataChanged,
                                 [this](const QModelIndex& TopLeft, const QModelIndex& BottomRight) {
                                     RowsChanged(TopLeft.row(), BottomRight.row());
                                 });
    // The queue resets itself when it drops finished rows; the few rows it then has are written anew.
    FWatches << QObject::connect(&Queue, &QAbstractItemModel::modelReset, [this] { RewriteAll(); });
    FWatches << QObject::connect(&Queue, &QAbstractItemModel::rowsRemoved, [this] { RewriteAll(); });
}

// Moves the later rows up to make room, then inserts the new ones, all in one transaction so that
// no half-shifted order can be left on disk. With First 1 and Last 2 the count is 2: positions 1,
// 2 and 3 become 3, 4 and 5, and 1 and 2 are free.
void TQueueStore::RowsInserted(int First, int Last) {
    if (!FOpen)
        return;
    bool Ok = Begin();
    QSqlQuery Shift(QSqlDatabase::database(FConnection));
    Shift.prepare(
        QStringLiteral("UPDATE queue_rows SET position = position + :count WHERE position >= :first"));
    Shift.bindValue(QStringLiteral(":count"), Last - First + 1);
    Shift.bindValue(QStringLiteral(":first"), First);
    // Skipped when Begin failed, since the statement would otherwise be committed on its own.
    Ok = Ok && Shift.exec();
    QList<TStoredRow> Added;
    for (int Row = First; Ok && Row <= Last; ++Row) {
        TStoredRow Stored{0, FQueue->Item(Row)};
        Ok = InsertRow(Row, Stored.Item, Stored.Id);
        Added.append(std::move(Stored));
    }
    // FRows needs one entry for each queue row, or later indexes would meet the wrong row. If rows
    // 4 to 6 are added and row 5 fails, Added holds two entries and is brought to three.
    if (!Commit(Ok)) {
        // The rows are in the queue all the same; the next rewrite brings the database level again.
        Added.resize(Last - First + 1);
    }
    for (qsizetype Index = 0; Index < Added.size(); ++Index)
        FRows.insert(First + Index, Added[Index]);
}

// Called for progress repaints as well, so a row is written only if a stored field differs. The
// kept copy is replaced only after a successful write; after a failed one the row still differs
// and is tried again at its next change.
void TQueueStore::RowsChanged(int First, int Last) {
    for (int Row = First; FOpen && Row <= Last && Row < FRows.size(); ++Row) {
        const TTransferItem& Now = FQueue->Item(Row);
        if (SameStored(Now, FRows[Row].Item))
            continue;
        if (UpdateRow(FRows[Row].Id, Now))
            FRows[Row].Item = Now;
    }
}

// Deletes and inserts in one transaction, so a program killed halfway leaves the former rows in
// place. The rows get new ids, gathered in a separate list that replaces FRows once the commit has
// succeeded.
void TQueueStore::RewriteAll() {
    if (!FOpen)
        return;
    // The DELETE must not run without a transaction: it would empty the table at once, with no way
    // back.
    bool Ok = Begin() && Execute(QStringLiteral("DELETE FROM queue_rows"));
    QList<TStoredRow> Rows;
    for (int Row = 0; Ok && Row < FQueue->rowCount(); ++Row) {
        TStoredRow Stored{0, FQueue->Item(Row)};
        Ok = InsertRow(Row, Stored.Item, Stored.Id);
        Rows.append(std::move(Stored));
    }
    if (Commit(Ok))
        FRows = std::move(Rows);
    else
        FRows.resize(FQueue->rowCount());
}

// Runs inside the caller's transaction, and sets Id only on success. Position is the row's index
// in the queue.
bool TQueueStore::InsertRow(int Position, const TTransferItem& Item, std::int64_t& Id) {
    QSqlQuery Query(QSqlDatabase::database(FConnection));
    Query.prepare(
        QStringLiteral("INSERT INTO queue_rows (%1) VALUES (:position, :host, :port, :user, :security, "
                       ":directory, :direction, :local_path, :remote_name, :size, :folder, "
                       ":target_chosen, :state, :reason)")
            .arg(QLatin1String(Columns)));
    Query.bindValue(QStringLiteral(":position"), Position);
    Query.bindValue(QStringLiteral(":host"), NotNull(Item.Site.Host));
    Query.bindValue(QStringLiteral(":port"), Item.Site.Port);
    Query.bindValue(QStringLiteral(":user"), NotNull(Item.Site.User));
    Query.bindValue(QStringLiteral(":security"), Item.Site.Security);
    Query.bindValue(QStringLiteral(":directory"), NotNull(Item.Site.Directory));
    Query.bindValue(QStringLiteral(":direction"), int(Item.Direction));
    Query.bindValue(QStringLiteral(":local_path"), NotNull(Item.LocalPath));
    Query.bindValue(QStringLiteral(":remote_name"), NotNull(Item.RemoteName));
    Query.bindValue(QStringLiteral(":size"), qint64(Item.Size));
    Query.bindValue(QStringLiteral(":folder"), int(Item.Folder));
    Query.bindValue(QStringLiteral(":target_chosen"), int(Item.TargetChosen));
    Query.bindValue(QStringLiteral(":state"), int(Item.State));
    Query.bindValue(QStringLiteral(":reason"), Item.Reason.isNull() ? QStringLiteral("") : Item.Reason);
    if (!Query.exec()) {
        NoteFailure(Query.lastError().text());
        return false;
    }
    // The id column is an INTEGER PRIMARY KEY, which in SQLite is the rowid itself, so the last
    // insert id is the value UpdateRow searches for.
    Id = Query.lastInsertId().toLongLong();
    return true;
}

// One statement, and with it one transaction of SQLite's own.
bool TQueueStore::UpdateRow(std::int64_t Id, const TTransferItem& Item) {
    QSqlQuery Query(QSqlDatabase::database(FConnection));
    // The position is not written here; RowsInserted and RewriteAll keep it.
    Query.prepare(
        QStringLiteral("UPDATE queue_rows SET local_path = :local_path, remote_name = :remote_name, "
                       "size = :size, state = :state, reason = :reason "
                       "WHERE id = :id"));
    Query.bindValue(QStringLiteral(":local_path"), NotNull(Item.LocalPath));
    Query.bindValue(QStringLiteral(":remote_name"), NotNull(Item.RemoteName));
    Query.bindValue(QStringLiteral(":size"), qint64(Item.Size));
    Query.bindValue(QStringLiteral(":state"), int(Item.State));
    Query.bindValue(QStringLiteral(":reason"), Item.Reason.isNull() ? QStringLiteral("") : Item.Reason);
    Query.bindValue(QStringLiteral(":id"), qint64(Id));
    if (!Query.exec()) {
        NoteFailure(Query.lastError().text());
        return false;
    }
    return true;
}

bool TQueueStore::Execute(const QString& Statement) {
    QSqlQuery Query(QSqlDatabase::database(FConnection));
    if (Query.exec(Statement))
        return true;
    NoteFailure(Query.lastError().text());
    return false;
}

// The callers go on to Commit even when this returns false; they pass the false along and no row
// is written.
bool TQueueStore::Begin() {
    if (QSqlDatabase::database(FConnection).transaction())
        return true;
    NoteFailure(QSqlDatabase::database(FConnection).lastError().text());
    return false;
}

// Ok tells whether every step since Begin went well. When it is false the work is rolled back
// without a new message; only a failing commit is noted here.
bool TQueueStore::Commit(bool Ok) {
    QSqlDatabase Database = QSqlDatabase::database(FConnection);
    if (Ok && Database.commit())
        return true;
    if (Ok)
        NoteFailure(Database.lastError().text());
    // Needed after a failed commit too: SQLite can leave the transaction open then, and the next
    // Begin would fail inside it.
    Database.rollback();
    return false;
}

// Leaves FOpen alone, so later changes are still tried. A later success does not clear the
// message.
void TQueueStore::NoteFailure(const QString& What) {
    FError = QStringLiteral("The transfer queue could not be saved: %1").arg(What);
    if (OnError)
        OnError(FError);
}
