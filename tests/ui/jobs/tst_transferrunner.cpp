// The queue's runner with a real engine and no window (no widgets, no display): the test plays the
// window's part, the remote pane's listing and the answer to the question about an existing target.
// Against a scripted server that checks every command: a folder download's walk (CWD in, the listing,
// CWD back) and the rows it adds, hostile names left out; an upload whose folder is there already; one
// whose folder can be neither made nor opened; a walk that cannot go back, which stops every later
// row; the connection lost in the middle of a walk; a folder the server names as one read already; a
// pipe where a row's local file is. Completions of the runner's commands never reach the window's
// handlers. Against real servers: a tree uploaded, downloaded again byte for byte, and uploaded once
// more onto itself, and a served folder with a link to itself, on pyftpdlib, vsftpd over TLS and
// pure-ftpd.
#include "ftp/Ftp.h"
#include "support/PureFtpdServer.h"
#include "support/PyFtpdServer.h"
#include "support/ScratchFiles.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"
#include "ui/disk/LocalDisk.h"
#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/TransferItems.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/jobs/TransferRunner.h"
#include "ui/texts/EntryNames.h"
#include "ui/texts/FtpMessages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int StepTimeoutMs = 20000;

// A local walk's rows all at once, on the test's thread.
QList<TTransferItem> LocalTreeItems(const QByteArray& path, const QByteArray& remoteName,
                                    TLocalWalkLimits limits = {}) {
    QList<TTransferItem> items;
    WalkLocalUpload(
        path, remoteName, [&items](TTransferItem&& row) { items.append(std::move(row)); }, {}, limits);
    return items;
}

// The runner and its queue on one engine, wired as the window wires them; what would reach the
// window is written down instead.
struct RunnerRig {
    TStarFtp ftp;
    TRemoteJobs jobs{ftp};
    TTransferQueue queue;
    TTransferRunner runner{queue, jobs};
    bool passive = false;
    bool loggedIn = false;
    QByteArray listedDirectory = "/";
    TRemoteFolder listedEntries;
    // The completions, errors and the quit that reached the window's handlers, in order.
    QStringList window;
    // Each run's end: whether it left the remote listing out of date.
    QList<bool> runsEnded;
    // The questions about an existing target ("name size"), answered with `answer`, for all when
    // `answerForAll`.
    QStringList questions;
    TConflictAnswer answer = caSkip;
    bool answerForAll = false;

    RunnerRig() {
        ftp.OnFtpInfo = [this](TStarFtp*, FtpInfo Info, const QByteArray& AddInfo) {
            jobs.NoteInfo(Info, AddInfo);
        };
        ftp.OnFtpError = [this](TStarFtp*, FtpError Error, const QByteArray& AddInfo) {
            const QString Message = FtpErrorMessage(Error, DisplayName(AddInfo), ftp.TimeOutReply());
            if (!jobs.NoteError(Message))
                window << QStringLiteral("error ") + Message;
        };
        ftp.OnLoggedIn = [this](TStarFtp*) {
            loggedIn = true;
        };
        const auto Note = [this](const char* Name) {
            return [this, Name](TStarFtp*) {
                window << QLatin1String(Name);
            };
        };
        jobs.OnDirectoryChanged = Note("DirectoryChanged");
        jobs.OnDirectoryCreated = Note("DirectoryCreated");
        jobs.OnEntryDeleted = Note("EntryDeleted");
        jobs.OnListingDone = Note("ListingDone");
        jobs.OnFileStored = Note("FileStored");
        jobs.OnFileReceived = Note("FileReceived");
        jobs.OnFtpQuit = Note("quit");
        jobs.OnPassive = [this] {
            return passive;
        };
        runner.OnListedDirectory = [this] {
            return listedDirectory;
        };
        runner.OnListedEntries = [this] {
            return listedEntries;
        };
        runner.OnRunEnded = [this](bool RemoteStale) {
            runsEnded << RemoteStale;
        };
        queue.OnConflict = [this](const TTransferItem& Item, std::int64_t TargetSize, bool,
                                  bool& ApplyToAll) {
            questions << QString::fromLatin1(Item.RemoteName) + ' ' + QString::number(TargetSize);
            ApplyToAll = answerForAll;
            return answer;
        };
    }

    bool logIn(const QByteArray& Host, quint16 Port, const QByteArray& User, const QByteArray& Password) {
        ftp.SetFtpServer(Host);
        ftp.SetFtpPort(Port);
        ftp.SetUserName(User);
        ftp.SetUserPassword(Password);
        ftp.Login();
        return WaitUntil([this] { return loggedIn; }, 10000);
    }

    // The queue has run to its end once more.
    bool runEnded(int Runs = 1) {
        return WaitUntil([&] { return runsEnded.size() >= Runs && !queue.Active() && !ftp.Busy(); },
                         StepTimeoutMs);
    }

    QList<TTransferState> states() const {
        QList<TTransferState> States;
        for (int Row = 0; Row < queue.rowCount(); ++Row)
            States << queue.Item(Row).State;
        return States;
    }

    QString outcome(int Row) const { return queue.data(queue.index(Row, qcOutcome)).toString(); }
};

// A local tree of a few files, one large enough to take many reads, and two levels of folders.
struct LocalTree {
    QByteArray root;
    QList<std::pair<QByteArray, QByteArray>> files; // path inside root, contents

    bool write(const QByteArray& Root) {
        root = Root;
        files = {{"a.bin", randomBytes(300 * 1024, 7)},
                 {"notes.txt", "first line\r\nsecond line\n"},
                 {"sub/b.bin", randomBytes(4097, 8)},
                 {"sub/deeper/empty.txt", QByteArray()}};
        for (const auto& [Path, Contents] : files) {
            if (!QDir().mkpath(QFile::decodeName(DirectoryPart(root + '/' + Path))) ||
                !writeBytes(root + '/' + Path, Contents))
                return false;
        }
        return true;
    }

    // Every file of the tree under Other has the same bytes; empty when so, else the first that differs.
    QByteArray firstDifference(const QByteArray& Other) const {
        for (const auto& [Path, Contents] : files)
            if (readBytes(Other + '/' + Path) != Contents)
                return Path;
        return QByteArray();
    }
};

enum TRealServer { rsPyFtpd, rsVsftpd, rsPureFtpd };

// One of the real servers, logged in with the rig's engine and in the folder where the session may
// write: base on the server, writableRoot on the disk.
struct RealServer {
    std::unique_ptr<PyFtpdServer> pyftpd;
    std::unique_ptr<VsftpdServer> vsftpd;
    std::unique_ptr<PureFtpdServer> pureftpd;
    QByteArray base = "/";
    QString writableRoot;
    // Why the server cannot run here; the test is skipped with it.
    QString unavailable;

    bool start(TRealServer server, RunnerRig& rig) {
        QString why;
        if (server == rsVsftpd) {
            unavailable = VsftpdServer::whyUnavailable();
            if (!unavailable.isEmpty())
                return true;
            vsftpd = std::make_unique<VsftpdServer>();
            if (!vsftpd->start(&why))
                return fail(why);
            rig.ftp.SetSecurity(ftpsecTlsRequired);
            rig.ftp.SetTrustedCertificates(QFile::encodeName(vsftpd->certificates().caFile));
            if (!rig.logIn(vsftpd->host(), vsftpd->port(), vsftpd->user(), vsftpd->password()))
                return fail("no login");
            base = vsftpd->uploadDir();
            writableRoot = vsftpd->uploadPath();
            rig.ftp.ChangeDirectory(base);
            if (!WaitUntil([&] { return rig.window.contains(QLatin1String("DirectoryChanged")); }, 10000))
                return fail("no CWD");
        } else if (server == rsPureFtpd) {
            unavailable = PureFtpdServer::whyUnavailable();
            if (!unavailable.isEmpty())
                return true;
            pureftpd = std::make_unique<PureFtpdServer>();
            if (!pureftpd->start(&why))
                return fail(why);
            if (!rig.logIn(pureftpd->host(), pureftpd->port(), pureftpd->user(), pureftpd->password()))
                return fail("no login");
            writableRoot = pureftpd->rootPath();
        } else {
            pyftpd = std::make_unique<PyFtpdServer>();
            if (!pyftpd->start())
                return fail(QString::fromLocal8Bit(pyftpd->output()));
            if (!rig.logIn(pyftpd->host(), pyftpd->port(), pyftpd->user(), pyftpd->password()))
                return fail("no login");
            writableRoot = pyftpd->rootPath();
        }
        rig.listedDirectory = base;
        rig.passive = true;
        return true;
    }

    static bool fail(const QString& why) {
        qWarning("%s", qPrintable(why));
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(TRealServer)

class TestTransferRunner : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void folderDownloadWalksTheFolder();
    void uploadIntoFolderThatIsThere();
    void uploadFolderNeitherMadeNorOpened();
    void walkThatCannotGoBackStopsTheRest();
    void connectionLostDuringWalk();
    void treeBothWaysOnRealServers_data();
    void treeBothWaysOnRealServers();
    void folderLoopByTheServersDirectory();
    void pipeInTheFilesPlace_data();
    void pipeInTheFilesPlace();
    void remoteLoopEnds_data();
    void remoteLoopEnds();

private:
    bool scriptedLogin();
    QByteArray local(const QByteArray& Name) const { return QFile::encodeName(FLocal->path()) + '/' + Name; }

    // A fresh local folder for every test.
    std::optional<QTemporaryDir> FLocal;
    std::unique_ptr<ScriptedFtpServer> FServer;
    std::unique_ptr<RunnerRig> FRig;
};

void TestTransferRunner::init() {
    FLocal.emplace();
    QVERIFY(FLocal->isValid());
    FServer = std::make_unique<ScriptedFtpServer>();
    FRig = std::make_unique<RunnerRig>();
}

void TestTransferRunner::cleanup() {
    FRig.reset();
    FServer.reset();
    FLocal.reset();
}

bool TestTransferRunner::scriptedLogin() {
    scriptLogin(*FServer);
    FServer->start();
    return FRig->logIn("127.0.0.1", FServer->port(), "joe", "secret");
}

// The folder's rows come right after its step, in the listing's order; ".", ".." and a name that
// would climb out of the folder become none. Each folder is read from the listed directory and left
// for it again, so every name stays relative to the same place.
void TestTransferRunner::folderDownloadWalksTheFolder() {
    QVERIFY(scriptedLogin());
    playScript(*FServer, {"C:CWD d", "S:250 in d"});
    scriptListing(*FServer,
                  {unixDirectory("."), unixDirectory(".."), unixFile("a.txt", 3), unixDirectory("sub"),
                   unixFile("../up.txt")},
                  "/d");
    playScript(*FServer, {"C:CWD /", "S:250 home"});
    scriptRetrieve(*FServer, "d/a.txt", "abc");
    playScript(*FServer, {"C:CWD d/sub", "S:250 in sub"});
    scriptListing(*FServer, {}, "/d/sub");
    playScript(*FServer, {"C:CWD /", "S:250 home"});

    FRig->queue.Add({DownloadItem(true, -1, local("d"), "d")});
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QVERIFY(FServer->done());
    QList<QByteArray> names;
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        names << FRig->queue.Item(Row).RemoteName;
    QCOMPARE(names, (QList<QByteArray>{"d", "d/a.txt", "d/sub"}));
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsDone, tsDone}));
    QCOMPARE(readBytes(local("d/a.txt")), QByteArray("abc"));
    QVERIFY(IsLocalDirectory(local("d/sub")));
    QVERIFY(!QFile::exists(QFile::decodeName(local("up.txt"))));
    QVERIFY(!QFile::exists(QFile::decodeName(local("d/up.txt"))));
    QCOMPARE(FRig->window, QStringList());
    QCOMPARE(FRig->runsEnded, QList<bool>{false});
}

// MKD refused: the folder is read instead, and what it holds is what the files inside meet.
void TestTransferRunner::uploadIntoFolderThatIsThere() {
    QVERIFY(QDir(FLocal->path()).mkdir(QStringLiteral("site")));
    QVERIFY(writeBytes(local("site/index.html"), "<p>new</p>"));
    QVERIFY(writeBytes(local("site/new.txt"), "fresh"));
    QVERIFY(scriptedLogin());
    playScript(*FServer, {"C:MKD site", "S:550 site: File exists", "C:CWD site", "S:250 in site"});
    scriptListing(*FServer, {unixFile("index.html", 100)}, "/site");
    playScript(*FServer, {"C:CWD /", "S:250 home", "C:TYPE I", "S:200 type set"});
    FServer->expectPrefix("PORT 127,0,0,1,");
    playScript(*FServer, {"S:200 port ok", "C:STOR site/new.txt", "S:150 go ahead"});
    FServer->dataConnect();
    FServer->dataReceiveUntilClose();
    playScript(*FServer, {"S:226 stored"});

    FRig->answer = caSkip;
    FRig->queue.Add(LocalTreeItems(local("site"), "site"));
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsSkipped, tsDone}));
    QCOMPARE(FRig->outcome(0), QStringLiteral("Done (already there)"));
    QCOMPARE(FRig->questions, QStringList{QStringLiteral("site/index.html 100")});
    QCOMPARE(FServer->dataReceived(), QByteArray("fresh"));
    QCOMPARE(FRig->window, QStringList());
    QCOMPARE(FRig->runsEnded, QList<bool>{true});
}

// Neither made nor opened: the folder fails with both replies, and nothing inside it is sent.
void TestTransferRunner::uploadFolderNeitherMadeNorOpened() {
    QVERIFY(QDir(FLocal->path()).mkdir(QStringLiteral("site")));
    QVERIFY(writeBytes(local("site/index.html"), "<p>new</p>"));
    QVERIFY(writeBytes(local("other.txt"), "other"));
    QVERIFY(scriptedLogin());
    playScript(*FServer, {"C:MKD site", "S:550 Permission denied", "C:CWD site", "S:550 No such directory",
                          "C:TYPE I", "S:200 type set"});
    FServer->expectPrefix("PORT 127,0,0,1,");
    playScript(*FServer, {"S:200 port ok", "C:STOR other.txt", "S:150 go ahead"});
    FServer->dataConnect();
    FServer->dataReceiveUntilClose();
    playScript(*FServer, {"S:226 stored"});

    QList<TTransferItem> items = LocalTreeItems(local("site"), "site");
    items << UploadItem(local("other.txt"), "other.txt");
    FRig->queue.Add(items);
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsFailed, tsFailed, tsDone}));
    QCOMPARE(FRig->queue.Item(0).Reason,
             QStringLiteral("the server neither made the folder (550 Permission denied) nor opened one of "
                            "that name (550 No such directory)"));
    QCOMPARE(FRig->queue.Item(1).Reason,
             QStringLiteral("not sent, as its folder site could not be made or opened"));
    QVERIFY(!FServer->commands().contains("STOR site/index.html"));
    QCOMPARE(FRig->window, QStringList());
}

// Run from wherever the server stayed, the later rows would land in the wrong folder: none starts.
void TestTransferRunner::walkThatCannotGoBackStopsTheRest() {
    QVERIFY(scriptedLogin());
    playScript(*FServer, {"C:CWD d", "S:250 in d"});
    scriptListing(*FServer, {unixFile("inner.txt")}, "/d");
    playScript(*FServer, {"C:CWD /", "S:550 not allowed"});

    FRig->queue.Add(
        {DownloadItem(true, -1, local("d"), "d"), DownloadItem(false, 10, local("f.txt"), "f.txt")});
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QTest::qWait(50);
    QVERIFY(!FServer->commands().contains("RETR f.txt"));
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsFailed, tsCancelled}));
    QVERIFY2(FRig->queue.Item(0).Reason.contains(QLatin1String("did not go back to /")),
             qPrintable(FRig->queue.Item(0).Reason));
    QCOMPARE(FRig->outcome(1), QStringLiteral("Cancelled: not started, as the server did not go back to /"));
    QCOMPARE(FRig->runsEnded, QList<bool>{true});
}

// The session's error goes to the row, not to the window; the rest wait for a new session.
void TestTransferRunner::connectionLostDuringWalk() {
    QVERIFY(scriptedLogin());
    playScript(*FServer, {"C:CWD d", "close"});

    FRig->queue.Add(
        {DownloadItem(true, -1, local("d"), "d"), DownloadItem(false, 10, local("f.txt"), "f.txt")});
    QVERIFY(FRig->runEnded());
    QVERIFY(WaitUntil([this] { return FRig->window.contains(QLatin1String("quit")); }, StepTimeoutMs));
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsFailed, tsWaiting}));
    QVERIFY(!FRig->queue.Item(0).Reason.isEmpty());
    QCOMPARE(FRig->window, QStringList{QStringLiteral("quit")});
}

void TestTransferRunner::treeBothWaysOnRealServers_data() {
    QTest::addColumn<TRealServer>("server");
    QTest::newRow("pyftpdlib") << rsPyFtpd;
    QTest::newRow("vsftpd over TLS") << rsVsftpd;
    QTest::newRow("pure-ftpd") << rsPureFtpd;
}

// Up, down again into another folder, and up once more onto what is there: each server answers MKD of
// an existing folder in its own words, and the runner reads the folder instead. One answer, for all,
// replaces every file.
void TestTransferRunner::treeBothWaysOnRealServers() {
    QFETCH(TRealServer, server);
    RealServer real;
    QVERIFY(real.start(server, *FRig));
    if (!real.unavailable.isEmpty())
        QSKIP(qPrintable(real.unavailable));
    const QString serverRoot = real.writableRoot;
    LocalTree tree;
    QVERIFY(tree.write(local("up/tree")));

    FRig->queue.Add(LocalTreeItems(tree.root, "tree"));
    QVERIFY(FRig->runEnded(1));
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    QCOMPARE(tree.firstDifference(QFile::encodeName(serverRoot + QStringLiteral("/tree"))), QByteArray());

    FRig->queue.ClearFinished();
    QVERIFY(QDir(FLocal->path()).mkdir(QStringLiteral("down")));
    FRig->queue.Add({DownloadItem(true, -1, local("down/tree"), "tree")});
    QVERIFY(FRig->runEnded(2));
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    QCOMPARE(tree.firstDifference(local("down/tree")), QByteArray());
    QVERIFY(IsLocalDirectory(local("down/tree/sub/deeper")));

    FRig->queue.ClearFinished();
    FRig->answer = caOverwrite;
    FRig->answerForAll = true;
    QVERIFY(writeBytes(tree.root + "/notes.txt", "changed"));
    tree.files[1].second = "changed";
    FRig->queue.Add(LocalTreeItems(tree.root, "tree"));
    QVERIFY(FRig->runEnded(3));
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    QCOMPARE(FRig->outcome(0), QStringLiteral("Done (already there)"));
    QCOMPARE(FRig->questions.size(), 1);
    QCOMPARE(tree.firstDifference(QFile::encodeName(serverRoot + QStringLiteral("/tree"))), QByteArray());
    QVERIFY(!FRig->window.contains(QLatin1String("quit")));
}

// The server's answer to PWD names the directory it went into: "d/loop" is "/d" again, so it is not
// read twice; its empty local folder goes, and nothing below it is fetched.
void TestTransferRunner::folderLoopByTheServersDirectory() {
    QVERIFY(scriptedLogin());
    playScript(*FServer, {"C:CWD d", "S:250 ok"});
    scriptListing(*FServer, {unixFile("f.txt", 3), unixDirectory("loop")}, "/d");
    playScript(*FServer, {"C:CWD /", "S:250 home"});
    scriptRetrieve(*FServer, "d/f.txt", "abc");
    playScript(*FServer, {"C:CWD d/loop", "S:250 ok"});
    scriptListing(*FServer, {unixFile("f.txt", 3), unixDirectory("loop")}, "/d");
    playScript(*FServer, {"C:CWD /", "S:250 home"});

    FRig->queue.Add({DownloadItem(true, -1, local("d"), "d")});
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QVERIFY(FServer->done());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsDone, tsSkipped}));
    QCOMPARE(FRig->outcome(2), QStringLiteral("Skipped: folder loop: the server says it is d again"));
    QCOMPARE(readBytes(local("d/f.txt")), QByteArray("abc"));
    QVERIFY(!QFile::exists(QFile::decodeName(local("d/loop"))));
}

void TestTransferRunner::pipeInTheFilesPlace_data() {
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

// A pipe where a row's local file is when the row starts (an upload queued as a file, a download's
// target) fails unopened, since opening a pipe waits for its other end, and asks no question; the
// queue goes on with the next.
void TestTransferRunner::pipeInTheFilesPlace() {
    QFETCH(bool, upload);
    QVERIFY(writeBytes(local("pipe"), "was a file"));
    QVERIFY(writeBytes(local("b.txt"), "bee"));
    const QList<TTransferItem> items =
        upload ? QList<TTransferItem>{UploadItem(local("pipe"), "pipe"), UploadItem(local("b.txt"), "b.txt")}
               : QList<TTransferItem>{DownloadItem(false, 3, local("pipe"), "pipe"),
                                      DownloadItem(false, 3, local("c.txt"), "c.txt")};
    QVERIFY(QFile::remove(QFile::decodeName(local("pipe"))));
    QCOMPARE(::mkfifo(local("pipe").constData(), 0644), 0);
    QVERIFY(scriptedLogin());
    if (upload) {
        playScript(*FServer, {"C:TYPE I", "S:200 type set"});
        FServer->expectPrefix("PORT 127,0,0,1,");
        playScript(*FServer, {"S:200 port ok", "C:STOR b.txt", "S:150 go ahead"});
        FServer->dataConnect();
        FServer->dataReceiveUntilClose();
        playScript(*FServer, {"S:226 stored"});
    } else {
        scriptRetrieve(*FServer, "c.txt", "sea");
    }

    FRig->queue.Add(items);
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QVERIFY(FServer->done());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsFailed, tsDone}));
    QCOMPARE(FRig->outcome(0),
             upload ? QStringLiteral("Failed: not a regular file")
                    : QStringLiteral("Failed: a pipe, socket or device has the local file's name"));
    QCOMPARE(FRig->questions, QStringList());
    QCOMPARE(upload ? FServer->dataReceived() : readBytes(local("c.txt")),
             upload ? QByteArray("bee") : QByteArray("sea"));
}

void TestTransferRunner::remoteLoopEnds_data() {
    QTest::addColumn<TRealServer>("server");
    QTest::addColumn<bool>("resolvesLinks");
    QTest::newRow("pyftpdlib") << rsPyFtpd << false;
    QTest::newRow("vsftpd over TLS") << rsVsftpd << true;
    QTest::newRow("pure-ftpd") << rsPureFtpd << true;
}

// A served folder with a link to itself. vsftpd and pure-ftpd answer PWD with the directory the link
// leads to, so the loop is known at once; pyftpdlib answers with the names it was given
// ("/d/loop/loop"), and the depth limit ends the walk with a row that says so.
void TestTransferRunner::remoteLoopEnds() {
    QFETCH(TRealServer, server);
    QFETCH(bool, resolvesLinks);
    RealServer real;
    QVERIFY(real.start(server, *FRig));
    if (!real.unavailable.isEmpty())
        QSKIP(qPrintable(real.unavailable));
    const QByteArray served = QFile::encodeName(real.writableRoot) + "/d";
    QVERIFY(QDir().mkpath(QFile::decodeName(served)));
    QVERIFY(writeBytes(served + "/f.txt", "eff"));
    QCOMPARE(::symlink(".", (served + "/loop").constData()), 0);

    FRig->queue.Add({DownloadItem(true, -1, local("d"), "d")});
    QVERIFY(FRig->runEnded());
    QByteArray deepest = "d";
    for (int level = 0; level < MaxFolderDepth; ++level)
        deepest += "/loop";
    const QByteArray ending = resolvesLinks ? QByteArray("d/loop") : deepest + "/loop";
    const QString outcome = resolvesLinks
                                ? QStringLiteral("Skipped: folder loop: the server says it is d again")
                                : QStringLiteral("Failed: not downloaded: more than 32 folders deep");
    int endings = 0;
    for (int row = 0; row < FRig->queue.rowCount(); ++row) {
        const bool ends = FRig->queue.Item(row).RemoteName == ending;
        endings += ends;
        QVERIFY2(ends ? FRig->outcome(row) == outcome : FRig->queue.Item(row).State == tsDone,
                 qPrintable(FRig->queue.Item(row).RemoteName + ' ' + FRig->outcome(row)));
    }
    QCOMPARE(endings, 1);
    QCOMPARE(FRig->queue.rowCount(), resolvesLinks ? 3 : 2 * (MaxFolderDepth + 1) + 1);
    QCOMPARE(readBytes(local((resolvesLinks ? QByteArray("d") : deepest) + "/f.txt")), QByteArray("eff"));
}

QTEST_GUILESS_MAIN(TestTransferRunner)
#include "tst_transferrunner.moc"
