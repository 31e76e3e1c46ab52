// The rows of a local upload as the walk makes them, on its own thread and back in batches, with no
// window: small trees made in a temporary folder with the entries a user's disk can hold (a pipe, a
// socket, links back up the tree, links out of the chosen folder or to nowhere), and the limits of
// depth and rows. Every walk is awaited for a bounded time, so a walk that opened a pipe, or never
// ended, fails rather than hangs.
#include "support/ScratchFiles.h"
#include "support/WaitUntil.h"
#include "ui/disk/LocalDisk.h"
#include "ui/jobs/LocalWalk.h"
#include "ui/jobs/TransferItems.h"
#include "ui/texts/EntryNames.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int WalkTimeoutMs = 10000;

// A local walk's rows all at once, on the test's thread.
QList<TTransferItem> LocalTreeItems(const QByteArray& path, const QByteArray& remoteName,
                                    TLocalWalkLimits limits = {}) {
    QList<TTransferItem> items;
    WalkLocalUpload(
        path, remoteName, [&items](TTransferItem&& row) { items.append(std::move(row)); }, {}, limits);
    return items;
}

// A Unix socket's file, as a running program leaves one; the socket itself is closed at once.
bool makeSocketFile(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    qstrcpy(address.sun_path, path.constData());
    const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        handle >= 0 && ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (handle >= 0)
        ::close(handle);
    return bound;
}

// One entry of a fixture: "d name" a folder, "f name=contents" a file, "p name" a pipe, "s name" a
// socket, "l name>target" a symbolic link. %T in a target is the temporary folder. The line's
// characters are the name's bytes (Latin-1), so names that are not UTF-8 can be made.
bool makeEntry(const QByteArray& base, const QByteArray& line) {
    const char kind = line[0];
    const QByteArray rest = line.mid(2);
    switch (kind) {
    case 'd': {
        // Folder by folder by the bytes of their names, which Qt's file classes would re-encode.
        QByteArray path = base;
        for (const QByteArray& step : rest.split('/')) {
            path += '/' + step;
            if (!IsLocalDirectory(path) && !CreateLocalDirectory(path))
                return false;
        }
        return true;
    }
    case 'f': {
        const qsizetype equals = rest.indexOf('=');
        return writeBytes(base + '/' + rest.left(equals), rest.mid(equals + 1));
    }
    case 'p':
        return ::mkfifo((base + '/' + rest).constData(), 0644) == 0;
    case 's':
        return makeSocketFile(base + '/' + rest);
    case 'l': {
        const qsizetype arrow = rest.indexOf('>');
        const QByteArray target = rest.mid(arrow + 1).replace("%T", base);
        return ::symlink(target.constData(), (base + '/' + rest.left(arrow)).constData()) == 0;
    }
    default:
        return false;
    }
}

// "pick/sub/ waiting" for a folder's step, "pick/a.txt skipped: why" for a settled row.
QString rowText(const TTransferItem& item) {
    static const char* const states[] = {"waiting", "running", "done", "failed", "skipped", "cancelled"};
    QString text = DisplayName(item.RemoteName) + (item.Folder ? "/ " : " ") + states[item.State];
    if (!item.Reason.isEmpty())
        text += ": " + item.Reason;
    return text;
}

// The rows of one walk through TLocalWalk, in the order they arrived; nothing when it did not end.
std::optional<QStringList> walkRows(const QByteArray& path, const QByteArray& remoteName,
                                    QList<TTransferItem>* items = nullptr, int* batches = nullptr) {
    TLocalWalk walk;
    QList<TTransferItem> rows;
    int delivered = 0;
    bool idle = false;
    walk.OnRows = [&](const QList<TTransferItem>& batch) {
        rows += batch;
        ++delivered;
    };
    walk.OnIdle = [&] {
        idle = true;
    };
    walk.Walk({{path, remoteName}});
    if (!walk.Walking() || !WaitUntil([&] { return idle; }, WalkTimeoutMs))
        return std::nullopt;
    QStringList texts;
    for (const TTransferItem& row : rows)
        texts << rowText(row);
    if (items != nullptr)
        *items = rows;
    if (batches != nullptr)
        *batches = delivered;
    return texts;
}

} // namespace

class TestLocalWalk : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void treeRows_data();
    void treeRows();
    void limitsAreFailedRows_data();
    void limitsAreFailedRows();
    void manyRowsArriveInOrder();
    void destroyedWhileWalking();
    void uploadRefusal_data();
    void uploadRefusal();

private:
    bool makeFixture(const QStringList& entries);
    QByteArray base() const { return FBase; }

    std::optional<QTemporaryDir> FTemp;
    // The temporary folder with every link resolved, as a link's reason names it.
    QByteArray FBase;
};

void TestLocalWalk::init() {
    FTemp.emplace();
    QVERIFY(FTemp->isValid());
    FBase = ResolvedLocalPath(QFile::encodeName(FTemp->path()));
    QVERIFY(!FBase.isEmpty());
}

// By bytes: QTemporaryDir cannot remove names that are not UTF-8.
void TestLocalWalk::cleanup() {
    removeTree(FBase);
    FTemp.reset();
}

// The chosen folder is "pick"; "outside" beside it holds what links may lead out to.
bool TestLocalWalk::makeFixture(const QStringList& entries) {
    const QStringList common{"d pick", "d outside/dir", "f outside/secret.txt=secret",
                             "f outside/dir/x.txt=x"};
    for (const QString& entry : common + entries)
        if (!makeEntry(FBase, entry.toLatin1()))
            return false;
    return true;
}

// Each level is its files by name, then its folders by name, as the queue runs them.
void TestLocalWalk::treeRows_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("pipe and socket skipped unopened")
        << QStringList{"f pick/a.txt=a", "p pick/fifo", "s pick/sock"}
        << QStringList{"pick/ waiting", "pick/a.txt waiting", "pick/fifo skipped: not a regular file",
                       "pick/sock skipped: not a regular file"};
    QTest::newRow("links back up the tree")
        << QStringList{"f pick/f.txt=f",     "l pick/loop>.",      "d pick/sub",
                       "f pick/sub/g.txt=g", "l pick/sub/back>..", "l pick/sub/top>%T/pick"}
        << QStringList{"pick/ waiting",
                       "pick/f.txt waiting",
                       "pick/loop skipped: folder loop: it leads back to pick",
                       "pick/sub/ waiting",
                       "pick/sub/g.txt waiting",
                       "pick/sub/back skipped: folder loop: it leads back to pick",
                       "pick/sub/top skipped: folder loop: it leads back to pick"};
    QTest::newRow("links out of the folder or to nowhere")
        << QStringList{"l pick/up>..", "l pick/root>/", "l pick/secret.txt>../outside/secret.txt",
                       "l pick/dir>%T/outside/dir", "l pick/gone>nothing-here"}
        << QStringList{"pick/ waiting",
                       "pick/dir skipped: a link outside the folder (to %T/outside/dir)",
                       "pick/gone skipped: a link that leads nowhere",
                       "pick/root skipped: a link outside the folder (to /)",
                       "pick/secret.txt skipped: a link outside the folder (to %T/outside/secret.txt)",
                       "pick/up skipped: a link outside the folder (to %T)"};
    // A link that leaves the folder by its name and comes back in is inside; a second way to a folder
    // that is not above it uploads it under both names.
    QTest::newRow("links inside the folder followed")
        << QStringList{"f pick/f.txt=f", "l pick/again.txt>../pick/f.txt", "d pick/sub", "f pick/sub/g.txt=g",
                       "l pick/alias>sub"}
        << QStringList{"pick/ waiting",         "pick/again.txt waiting",   "pick/f.txt waiting",
                       "pick/alias/ waiting",   "pick/alias/g.txt waiting", "pick/sub/ waiting",
                       "pick/sub/g.txt waiting"};
    // Reasons name folders as the window shows names: code page 1251 for bytes that are not UTF-8.
    QTest::newRow("names that are not UTF-8")
        << QStringList{QString::fromLatin1("d pick/\xCF\xE0"), QString::fromLatin1("l pick/\xCF\xE0/l>.")}
        << QStringList{"pick/ waiting", "pick/\u041F\u0430/ waiting",
                       "pick/\u041F\u0430/l skipped: folder loop: it leads back to pick/\u041F\u0430"};
    QTest::newRow("a chosen pipe") << QStringList{"p pick/fifo"}
                                   << QStringList{"pick/ waiting", "pick/fifo skipped: not a regular file"};
}

void TestLocalWalk::treeRows() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, rows);
    QVERIFY(makeFixture(entries));
    QList<TTransferItem> items;
    const std::optional<QStringList> walked = walkRows(base() + "/pick", "pick", &items);
    QVERIFY2(walked, "the walk did not end");
    QCOMPARE(*walked, rows.replaceInStrings("%T", QString::fromUtf8(base())));
    for (const TTransferItem& item : items) {
        QCOMPARE(item.Direction, tdUpload);
        QVERIFY(item.LocalPath.startsWith(base() + "/pick"));
        if (!item.Folder && item.State == tsWaiting)
            QCOMPARE(item.Size, qint64(1));
    }
}

void TestLocalWalk::limitsAreFailedRows_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("maxDepth");
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("too deep") << QStringList{"d pick/a/b/c", "f pick/a/b/c/d.txt=d", "f pick/a/b/e.txt=e"}
                              << 2 << 100
                              << QStringList{"pick/ waiting", "pick/a/ waiting", "pick/a/b/ waiting",
                                             "pick/a/b/e.txt waiting",
                                             "pick/a/b/c failed: not uploaded: more than 2 folders deep"};
    QTest::newRow("too many rows")
        << QStringList{"f pick/1=1", "f pick/2=2", "f pick/3=3", "d pick/z", "f pick/z/4=4"} << 32 << 4
        << QStringList{
               "pick/ waiting", "pick/1 waiting", "pick/2 waiting",
               "pick/3 failed: not queued, nor anything after it: one upload takes at most 4 entries"};
}

// Limits small enough for a small tree: the walk itself, without its thread.
void TestLocalWalk::limitsAreFailedRows() {
    QFETCH(QStringList, entries);
    QFETCH(int, maxDepth);
    QFETCH(int, maxRows);
    QFETCH(QStringList, rows);
    QVERIFY(makeFixture(entries));
    QStringList walked;
    for (const TTransferItem& item : LocalTreeItems(base() + "/pick", "pick", {maxDepth, maxRows}))
        walked << rowText(item);
    QCOMPARE(walked, rows);
}

// More rows than one batch holds arrive whole and in order, in several batches.
void TestLocalWalk::manyRowsArriveInOrder() {
    QStringList entries;
    QStringList expected{"pick/ waiting"};
    for (int index = 0; index < 1200; ++index) {
        const QString name = QStringLiteral("%1.txt").arg(index, 4, 10, QLatin1Char('0'));
        entries << "f pick/" + name + "=x";
        expected << "pick/" + name + " waiting";
    }
    QVERIFY(makeFixture(entries));
    int batches = 0;
    const std::optional<QStringList> walked = walkRows(base() + "/pick", "pick", nullptr, &batches);
    QVERIFY2(walked, "the walk did not end");
    QCOMPARE(*walked, expected);
    QVERIFY(batches > 1);
}

// A walk destroyed on its way stops, and calls nothing any more (the address sanitizer build
// watches for a batch that reaches the walk after it is gone).
void TestLocalWalk::destroyedWhileWalking() {
    QStringList entries;
    for (int index = 0; index < 2000; ++index)
        entries << QStringLiteral("d pick/%1").arg(index);
    QVERIFY(makeFixture(entries));
    int delivered = 0;
    {
        auto walk = std::make_unique<TLocalWalk>();
        walk->OnRows = [&](const QList<TTransferItem>&) {
            ++delivered;
        };
        walk->Walk({{base() + "/pick", "pick"}});
    }
    QTest::qWait(20);
    QCOMPARE(delivered, 0);
}

void TestLocalWalk::uploadRefusal_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("file") << QByteArray("f pick/a.txt=a") << QString();
    QTest::newRow("link to a file") << QByteArray("l pick/a.txt>../outside/secret.txt") << QString();
    QTest::newRow("folder") << QByteArray("d pick/a.txt")
                            << QStringLiteral(
                                   "a folder, not a file: choose the folder itself to upload what it holds");
    QTest::newRow("pipe") << QByteArray("p pick/a.txt") << QStringLiteral("not a regular file");
    QTest::newRow("dangling link") << QByteArray("l pick/a.txt>nowhere")
                                   << QStringLiteral("a link that leads nowhere");
    QTest::newRow("missing") << QByteArray("d pick/other") << QStringLiteral("the file is not there");
}

// What the runner looks at again before a file's STOR.
void TestLocalWalk::uploadRefusal() {
    QFETCH(QByteArray, entry);
    QFETCH(QString, refusal);
    QVERIFY(makeFixture({QString::fromUtf8(entry)}));
    QCOMPARE(UploadRefusal(base() + "/pick/a.txt"), refusal);
}

QTEST_GUILESS_MAIN(TestLocalWalk)
#include "tst_localwalk.moc"
