// The queue's runner with real engines of its own and no window (no widgets, no display): the test plays
// the window's part, the remote pane's listing and the answer to the question about an existing
// target. Against a scripted server that checks every command, on one session: the session going to
// the rows' home once and being used row after row, then quitting when idle; a folder download's walk
// (CWD in, the listing, CWD back) and the rows it adds, hostile names left out; an upload whose folder
// is there already; one whose folder can be neither made nor opened; a walk that cannot go back, after
// which the next row goes home first; the connection lost in the middle of a walk; a folder the server
// names as one read already; folders known by MLSD's unique fact where the answer to PWD does not tell
// them apart; a pipe where a row's local file is. Against real servers (pyftpdlib,
// vsftpd over TLS, pure-ftpd): a tree uploaded, downloaded again byte for byte and uploaded once more
// onto itself, on several sessions at once; a served folder with a link to itself; a server that takes
// two connections from an address, which lowers the number of sessions instead of failing rows; one
// that takes one connection from an address, whose rows go on the browsing connection; a certificate
// other than the one accepted, which fails the row and asks nothing; a speed limit for each direction,
// which all the sessions share. Against the scripted server: the
// rows on the browsing connection only once the window's own command has left it, and the connection
// given back in the directory the remote pane lists. Which failures are worth a retry, as a table; and
// with a fault relay between the sessions and each real server: a reset mid-download and mid-upload,
// a reset at login, a 421 at login, a stall past the reply time-out, a 550 and Stop during the wait
// for a retry; an upload on the browsing connection whose connection is reset, its error kept in its
// row.
#include "ftp/Ftp.h"
#include "support/FaultRelay.h"
#include "support/PureFtpdServer.h"
#include "support/PyFtpdServer.h"
#include "support/ScratchFiles.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "support/TestCertificates.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"
#include "ui/disk/LocalDisk.h"
#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/RunnerSessions.h"
#include "ui/jobs/TransferItems.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/jobs/TransferRetry.h"
#include "ui/jobs/TransferRunner.h"
#include "ui/texts/EntryNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int StepTimeoutMs = 20000;

// A local walk's rows all at once, on the test's thread.
QList<TTransferItem> LocalTreeItems(const QByteArray& path, const QByteArray& remoteName) {
    QList<TTransferItem> items;
    WalkLocalUpload(path, remoteName, [&items](TTransferItem&& row) { items.append(std::move(row)); }, {},
                    {});
    return items;
}

// The window's browsing connection, which the runner borrows when no session of its own logs in: a
// real engine, and what the window would see of the loan.
struct BrowsingConnection {
    TStarFtp ftp;
    TRemoteJobs jobs{ftp};
    bool loggedIn = false;
    bool ended = false;
    bool passive = true;
    // Whether the window's own commands leave it free.
    bool free = true;
    // Each time the runner took it (true) and gave it back (false).
    QList<bool> busy;
    QList<QByteArray> sent;
    // The errors no job took: the window would show each in a message box.
    QStringList untaken;

    BrowsingConnection() {
        ftp.OnFtpInfo = [this](TStarFtp*, FtpInfo Info, const QByteArray& AddInfo) {
            jobs.NoteInfo(Info, AddInfo);
            if (Info == ftpiSent)
                sent << AddInfo.trimmed();
        };
        ftp.OnFtpError = [this](TStarFtp*, FtpError Error, const QByteArray& AddInfo) {
            if (!jobs.NoteError(Error, QString::fromUtf8(AddInfo)))
                untaken << QString::fromLatin1(FtpErrorName(Error));
        };
        ftp.OnLoggedIn = [this](TStarFtp*) {
            loggedIn = true;
        };
        jobs.OnPassive = [this] {
            return passive;
        };
        jobs.OnFtpQuit = [this](TStarFtp*) {
            ended = true;
        };
    }

    bool logIn(const QByteArray& Host, quint16 Port, const QByteArray& User, const QByteArray& Password,
               TFtpSecurity Security = ftpsecPlain, const QString& TrustedCa = QString()) {
        ftp.SetFtpServer(Host);
        ftp.SetFtpPort(Port);
        ftp.SetUserName(User);
        ftp.SetUserPassword(Password);
        ftp.SetSecurity(Security);
        ftp.SetTrustedCertificates(QFile::encodeName(TrustedCa));
        ftp.SetTransferMode(BinaryTransfer);
        // A server that takes one connection from an address counts one that has just gone for a
        // moment (the fixture's check that it listens): a refused login is tried again.
        for (int Attempt = 0; Attempt < 5 && !loggedIn; ++Attempt) {
            ended = false;
            if (!ftp.Login() || !WaitUntil([this] { return loggedIn || ended; }, StepTimeoutMs))
                return false;
            if (!loggedIn)
                QTest::qWait(200);
        }
        return loggedIn;
    }

    int transfers() const {
        return static_cast<int>(std::count_if(sent.cbegin(), sent.cend(), [](const QByteArray& Line) {
            return Line.startsWith("RETR ") || Line.startsWith("STOR ");
        }));
    }
};

// A folder walk's CWD in, its MLSD listing with PWD answered by `directory`, and the CWD back to "/".
void scriptMachineWalk(ScriptedFtpServer& server, const QByteArray& folder, const QByteArray& directory,
                       const QList<QByteArray>& lines) {
    playScript(server, {"C:CWD " + QString::fromLatin1(folder), "S:250 ok"});
    scriptListing(server, lines, directory, "MLSD");
    playScript(server, {"C:CWD /", "S:250 home"});
}

// The runner, its sessions and its queue, wired as the window wires them; what would reach the window
// is written down instead.
struct RunnerRig {
    // Before the runner, which may hold it to its end.
    std::optional<BrowsingConnection> browsing;
    TRunnerSessions sessions;
    TTransferQueue queue;
    TTransferRunner runner{queue, sessions};
    bool passive = false;
    QByteArray listedDirectory = "/";
    TRemoteFolder listedEntries;
    // The sessions' dialogue: each line with its session's number.
    QList<std::pair<int, QByteArray>> log;
    // Each run's end: whether it changed something on the server.
    QList<bool> runsEnded;
    QList<TTransferItem> done;
    // The questions about an existing target ("name size"), answered with `answer`, for all when
    // `answerForAll`.
    QStringList questions;
    TConflictAnswer answer = caSkip;
    bool answerForAll = false;
    // The runner's own lines for the log.
    QStringList runnerLog;
    // The sessions' reply time-out, in seconds.
    int timeOutReply = 30;

    RunnerRig() {
        // The tests' retries wait milliseconds, not seconds.
        queue.SetRetryPolicy({5, 2, 1});
        sessions.OnLog = [this](int Session, const QByteArray& Text) {
            log.append({Session, Text.trimmed()});
        };
        sessions.OnPassive = [this] {
            return passive;
        };
        runner.OnListedDirectory = [this] {
            return listedDirectory;
        };
        runner.OnListedEntries = [this] {
            return listedEntries;
        };
        runner.OnRowDone = [this](const TTransferItem& Item) {
            done << Item;
        };
        runner.OnRunEnded = [this](bool RemoteChanged) {
            runsEnded << RemoteChanged;
        };
        queue.OnConflict = [this](const TTransferItem& Item, std::int64_t TargetSize, bool,
                                  bool& ApplyToAll) {
            questions << QString::fromLatin1(Item.RemoteName) + ' ' + QString::number(TargetSize);
            ApplyToAll = answerForAll;
            return answer;
        };
    }

    void logIn(const QByteArray& Host, quint16 Port, const QByteArray& User, const QByteArray& Password,
               TFtpSecurity Security = ftpsecPlain, const QString& TrustedCa = QString(),
               const QByteArray& Accepted = QByteArray()) {
        TSessionLogin Login;
        Login.Host = Host;
        Login.Port = Port;
        Login.User = User;
        Login.Password = Password;
        Login.Security = Security;
        Login.TrustedCertificates = QFile::encodeName(TrustedCa);
        Login.AcceptedCertificate = Accepted;
        Login.TimeOutReply = timeOutReply;
        sessions.SetLogin(Login);
    }

    // The window lends its connection as the window does.
    BrowsingConnection& lendBrowsing() {
        browsing.emplace();
        runner.SetBrowsingConnection(&browsing->jobs);
        runner.OnBrowsingFree = [this] {
            return browsing->free;
        };
        runner.OnBrowsingBusy = [this](bool Busy) {
            browsing->busy << Busy;
        };
        runner.OnLog = [this](const QString& Line) {
            runnerLog << Line;
        };
        return *browsing;
    }

    // The rows start from the listed directory, as the window queues them.
    void add(QList<TTransferItem> Items) {
        for (TTransferItem& Item : Items)
            Item.RemoteHome = listedDirectory;
        queue.Add(Items);
    }

    // The queue has run to its end once more.
    bool runEnded(int Runs = 1, int TimeoutMs = StepTimeoutMs) {
        return WaitUntil([&] { return runsEnded.size() >= Runs && !queue.Active(); }, TimeoutMs);
    }

    QList<TTransferState> states() const {
        QList<TTransferState> States;
        for (int Row = 0; Row < queue.rowCount(); ++Row)
            States << queue.Item(Row).State;
        return States;
    }

    QString outcome(int Row) const { return queue.data(queue.index(Row, qcOutcome)).toString(); }

    // The sessions the server spoke to, by number, and how many logins there were.
    QSet<int> sessionsHeard() const {
        QSet<int> Sessions;
        for (const auto& [Session, Line] : log)
            Sessions << Session;
        return Sessions;
    }
    int logins() const {
        return static_cast<int>(std::count_if(
            log.cbegin(), log.cend(), [](const auto& Line) { return Line.second.startsWith("230"); }));
    }
    bool saw(const QByteArray& Start) const {
        return std::any_of(log.cbegin(), log.cend(),
                           [&](const auto& Line) { return Line.second.startsWith(Start); });
    }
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

// One of the real servers, started for a test, and how the runner logs in to it: vsftpd over TLS with
// the test CA trusted, the others plain.
struct RealServer {
    std::unique_ptr<PyFtpdServer> pyftpd;
    std::unique_ptr<VsftpdServer> vsftpd;
    std::unique_ptr<PureFtpdServer> pureftpd;
    QByteArray base = "/"; // the folder the session may write, on the server
    QString root;          // the same folder on this machine
    // vsftpd in plain FTP, so that a relay between sees its data connections.
    bool plain = false;

    // Empty when it runs; else why not, and skipped when the server cannot run here.
    QString start(TRealServer Server, int MaxPerAddress, bool& Skip) {
        QString Why;
        Skip = false;
        if (Server == rsVsftpd) {
            if (Why = VsftpdServer::whyUnavailable(); !Why.isEmpty()) {
                Skip = true;
                return Why;
            }
            vsftpd = std::make_unique<VsftpdServer>();
            vsftpd->setMaxPerAddress(MaxPerAddress);
            vsftpd->setPlain(plain);
            if (!vsftpd->start(&Why))
                return Why;
            base = vsftpd->uploadDir();
            root = vsftpd->uploadPath();
        } else if (Server == rsPureFtpd) {
            if (Why = PureFtpdServer::whyUnavailable(); !Why.isEmpty()) {
                Skip = true;
                return Why;
            }
            pureftpd = std::make_unique<PureFtpdServer>();
            if (MaxPerAddress > 0)
                pureftpd->setMaxPerAddress(MaxPerAddress);
            if (!pureftpd->start(&Why))
                return Why;
            root = pureftpd->rootPath();
        } else {
            pyftpd = std::make_unique<PyFtpdServer>();
            pyftpd->setMaxPerAddress(MaxPerAddress);
            if (!pyftpd->start())
                return QString::fromLocal8Bit(pyftpd->output());
            root = pyftpd->rootPath();
        }
        return QString();
    }

    QByteArray host() const { return vsftpd ? vsftpd->host() : pureftpd ? pureftpd->host() : pyftpd->host(); }
    QByteArray user() const { return vsftpd ? vsftpd->user() : pureftpd ? pureftpd->user() : pyftpd->user(); }
    QByteArray password() const {
        return vsftpd ? vsftpd->password() : pureftpd ? pureftpd->password() : pyftpd->password();
    }
    quint16 port() const { return vsftpd ? vsftpd->port() : pureftpd ? pureftpd->port() : pyftpd->port(); }

    // Through a relay on RelayPort of the test's own (in plain FTP), when given.
    void logIn(RunnerRig& Rig, quint16 RelayPort = 0) const {
        if (RelayPort != 0)
            Rig.logIn("127.0.0.1", RelayPort, user(), password());
        else if (vsftpd && plain)
            Rig.logIn(vsftpd->host(), vsftpd->port(), user(), password());
        else if (vsftpd)
            Rig.logIn(vsftpd->host(), vsftpd->port(), vsftpd->user(), vsftpd->password(), ftpsecTlsRequired,
                      vsftpd->certificates().caFile);
        else if (pureftpd)
            Rig.logIn(pureftpd->host(), pureftpd->port(), pureftpd->user(), pureftpd->password());
        else
            Rig.logIn(pyftpd->host(), pyftpd->port(), pyftpd->user(), pyftpd->password());
        Rig.listedDirectory = base;
        Rig.passive = true;
    }

    bool logIn(BrowsingConnection& Browsing, quint16 RelayPort = 0) const {
        if (RelayPort != 0)
            return Browsing.logIn("127.0.0.1", RelayPort, user(), password());
        if (vsftpd)
            return Browsing.logIn(vsftpd->host(), vsftpd->port(), vsftpd->user(), vsftpd->password(),
                                  ftpsecTlsRequired, vsftpd->certificates().caFile);
        if (pureftpd)
            return Browsing.logIn(pureftpd->host(), pureftpd->port(), pureftpd->user(), pureftpd->password());
        return Browsing.logIn(pyftpd->host(), pyftpd->port(), pyftpd->user(), pyftpd->password());
    }
};

// Starts the server for the running test, or skips it where the server cannot run here and fails it
// where it should but does not; a macro, since QSKIP and QFAIL return from the test function.
#define START_REAL_SERVER(Real, Server, MaxPerAddress)                                                       \
    do {                                                                                                     \
        bool skip = false;                                                                                   \
        if (const QString why = (Real).start((Server), (MaxPerAddress), skip); !why.isEmpty()) {             \
            if (skip)                                                                                        \
                QSKIP(qPrintable(why));                                                                      \
            QFAIL(qPrintable(why));                                                                          \
        }                                                                                                    \
    } while (false)

} // namespace

Q_DECLARE_METATYPE(TRealServer)

namespace {

// What the relay does to the runner's sessions, one row of the retry tests each.
enum TRetryFault {
    rfResetMidDownload,  // the data connection reset a quarter into a download
    rfResetMidUpload,    // the same for an upload
    rfResetAtLogin,      // the first control connection reset in the greeting
    rfTooManyAtLogin,    // the server takes two connections, the runner asks for four
    rfStallPastTimeOut,  // the data connection stalls for longer than the reply time-out
    rfMissingFile,       // 550: nothing to retry
    rfStopDuringTheWait, // a reset, then Stop while the row waits for its retry
};

} // namespace

Q_DECLARE_METATYPE(TRetryFault)
Q_DECLARE_METATYPE(TRelayKind)
Q_DECLARE_METATYPE(FtpError)

class TestTransferRunner : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void folderDownloadWalksTheFolder();
    void uploadIntoFolderThatIsThere();
    void uploadFolderNeitherMadeNorOpened();
    void walkThatCannotGoBackSendsTheSessionHome();
    void connectionLostDuringWalk();
    void treeBothWaysOnRealServers_data();
    void treeBothWaysOnRealServers();
    void folderLoopByTheServersDirectory();
    void folderLoopByTheUniqueFact_data();
    void folderLoopByTheUniqueFact();
    void secondWayToAFolderByTheUniqueFact();
    void pipeInTheFilesPlace_data();
    void pipeInTheFilesPlace();
    void remoteLoopEnds_data();
    void remoteLoopEnds();
    void serverTakesFewerConnections_data();
    void serverTakesFewerConnections();
    void oneConnectionPerAddress_data();
    void oneConnectionPerAddress();
    void browsingConnectionLentWhenFree();
    void speedLimitSharedBySessions_data();
    void speedLimitSharedBySessions();
    void onlyTheAcceptedCertificate_data();
    void onlyTheAcceptedCertificate();
    void transientOrPermanent_data();
    void transientOrPermanent();
    void refusalForNowRetriedOnTheSameSession();
    void faultsOnTheWayToTheServer_data();
    void faultsOnTheWayToTheServer();
    void browsingConnectionKilledUnderUpload_data();
    void browsingConnectionKilledUnderUpload();

private:
    // The scripted server greets and logs in one session, which first goes to "/".
    void scriptedLogin(bool machineListings = false);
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

// One session at a time, the scripted server's one connection; it quits as soon as it is idle, so
// that the script can end with QUIT.
// machineListings: the server announces MLST, and listings are MLSD.
void TestTransferRunner::scriptedLogin(bool machineListings) {
    if (machineListings) {
        playScript(*FServer, {"S:220 ready", "C:USER joe", "S:331 password please", "C:PASS secret",
                              "S:230 logged in", "C:SYST", "S:215 UNIX Type: L8", "C:FEAT"});
        FServer->reply("211-Features:\r\n MLST type*;size*;unique*;\r\n211 End\r\n");
    } else {
        scriptLogin(*FServer);
    }
    playScript(*FServer, {"C:CWD /", "S:250 home"});
    FServer->start();
    FRig->runner.SetSessionLimit(1);
    FRig->sessions.SetIdleSeconds(0);
    FRig->logIn("127.0.0.1", FServer->port(), "joe", "secret");
}

// The folder's rows come right after its step, in the listing's order; ".", ".." and a name that
// would climb out of the folder become none. Each folder is read from the rows' home and left for it
// again, so every name stays relative to the same place; one login serves every row, and the idle
// session quits.
void TestTransferRunner::folderDownloadWalksTheFolder() {
    scriptedLogin();
    playScript(*FServer, {"C:CWD d", "S:250 in d"});
    scriptListing(*FServer,
                  {unixDirectory("."), unixDirectory(".."), unixFile("a.txt", 3), unixDirectory("sub"),
                   unixFile("../up.txt")},
                  "/d");
    playScript(*FServer, {"C:CWD /", "S:250 home"});
    scriptRetrieve(*FServer, "d/a.txt", "abc");
    playScript(*FServer, {"C:CWD d/sub", "S:250 in sub"});
    scriptListing(*FServer, {}, "/d/sub");
    playScript(*FServer, {"C:CWD /", "S:250 home", "C:QUIT", "S:221 bye"});

    FRig->add({DownloadItem(true, -1, local("d"), "d")});
    QVERIFY(FRig->runEnded());
    QVERIFY(WaitUntil([this] { return FServer->done(); }, StepTimeoutMs));
    QCOMPARE(FServer->failure(), QString());
    QList<QByteArray> names;
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        names << FRig->queue.Item(Row).RemoteName;
    QCOMPARE(names, (QList<QByteArray>{"d", "d/a.txt", "d/sub"}));
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsDone, tsDone}));
    QCOMPARE(readBytes(local("d/a.txt")), QByteArray("abc"));
    QVERIFY(IsLocalDirectory(local("d/sub")));
    QVERIFY(!QFile::exists(QFile::decodeName(local("up.txt"))));
    QVERIFY(!QFile::exists(QFile::decodeName(local("d/up.txt"))));
    QCOMPARE(FRig->logins(), 1);
    QCOMPARE(FRig->done.size(), 3);
    QCOMPARE(FRig->runsEnded, QList<bool>{false});
}

// MKD refused: the folder is read instead, and what it holds is what the files inside meet.
void TestTransferRunner::uploadIntoFolderThatIsThere() {
    QVERIFY(QDir(FLocal->path()).mkdir(QStringLiteral("site")));
    QVERIFY(writeBytes(local("site/index.html"), "<p>new</p>"));
    QVERIFY(writeBytes(local("site/new.txt"), "fresh"));
    scriptedLogin();
    playScript(*FServer, {"C:MKD site", "S:550 site: File exists", "C:CWD site", "S:250 in site"});
    scriptListing(*FServer, {unixFile("index.html", 100)}, "/site");
    playScript(*FServer, {"C:CWD /", "S:250 home", "C:TYPE I", "S:200 type set"});
    FServer->expectPrefix("PORT 127,0,0,1,");
    playScript(*FServer, {"S:200 port ok", "C:STOR site/new.txt", "S:150 go ahead"});
    FServer->dataConnect();
    FServer->dataReceiveUntilClose();
    playScript(*FServer, {"S:226 stored"});

    FRig->answer = caSkip;
    FRig->add(LocalTreeItems(local("site"), "site"));
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsSkipped, tsDone}));
    QCOMPARE(FRig->outcome(0), QStringLiteral("Done (already there)"));
    QCOMPARE(FRig->questions, QStringList{QStringLiteral("site/index.html 100")});
    QCOMPARE(FServer->dataReceived(), QByteArray("fresh"));
    QCOMPARE(FRig->runsEnded, QList<bool>{true});
}

// Neither made nor opened: the folder fails with both replies, and nothing inside it is sent.
void TestTransferRunner::uploadFolderNeitherMadeNorOpened() {
    QVERIFY(QDir(FLocal->path()).mkdir(QStringLiteral("site")));
    QVERIFY(writeBytes(local("site/index.html"), "<p>new</p>"));
    QVERIFY(writeBytes(local("other.txt"), "other"));
    scriptedLogin();
    playScript(*FServer, {"C:MKD site", "S:550 Permission denied", "C:CWD site", "S:550 No such directory",
                          "C:TYPE I", "S:200 type set"});
    FServer->expectPrefix("PORT 127,0,0,1,");
    playScript(*FServer, {"S:200 port ok", "C:STOR other.txt", "S:150 go ahead"});
    FServer->dataConnect();
    FServer->dataReceiveUntilClose();
    playScript(*FServer, {"S:226 stored"});

    QList<TTransferItem> items = LocalTreeItems(local("site"), "site");
    items << UploadItem(local("other.txt"), "other.txt");
    FRig->add(items);
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsFailed, tsFailed, tsDone}));
    QCOMPARE(FRig->queue.Item(0).Reason,
             QStringLiteral("the server neither made the folder (550 Permission denied) nor opened one of "
                            "that name (550 No such directory)"));
    QCOMPARE(FRig->queue.Item(1).Reason,
             QStringLiteral("not sent, as its folder site could not be made or opened"));
    QVERIFY(!FServer->commands().contains("STOR site/index.html"));
}

// The folder was read, so its step is done; the session stays where the server left it, and its next
// row goes home before anything else, so no name lands in the wrong folder.
void TestTransferRunner::walkThatCannotGoBackSendsTheSessionHome() {
    scriptedLogin();
    playScript(*FServer, {"C:CWD d", "S:250 in d"});
    scriptListing(*FServer, {}, "/d");
    playScript(*FServer, {"C:CWD /", "S:550 not allowed", "C:CWD /", "S:250 home"});
    scriptRetrieve(*FServer, "f.txt", "0123456789");

    FRig->add({DownloadItem(true, -1, local("d"), "d"), DownloadItem(false, 10, local("f.txt"), "f.txt")});
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsDone}));
    QCOMPARE(readBytes(local("f.txt")), QByteArray("0123456789"));
}

// Without retries, the lost session's row fails with the reason; the next row's new session cannot
// connect (the scripted server takes one connection), and it fails with that reason: no row waits for
// ever, and nothing is asked.
void TestTransferRunner::connectionLostDuringWalk() {
    FRig->queue.SetRetryPolicy({0, 2, 1});
    scriptedLogin();
    playScript(*FServer, {"C:CWD d", "close"});

    FRig->add({DownloadItem(true, -1, local("d"), "d"), DownloadItem(false, 10, local("f.txt"), "f.txt")});
    QVERIFY(FRig->runEnded());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsFailed, tsFailed}));
    QCOMPARE(FRig->queue.Item(0).Reason,
             QStringLiteral("The connection was unexpectedly closed by the remote server"));
    QVERIFY2(FRig->queue.Item(1).Reason.contains(QLatin1String("refused the connection")),
             qPrintable(FRig->queue.Item(1).Reason));
    QVERIFY(FRig->questions.isEmpty());
}

void TestTransferRunner::treeBothWaysOnRealServers_data() {
    QTest::addColumn<TRealServer>("server");
    QTest::addColumn<bool>("passive");
    QTest::newRow("pyftpdlib") << rsPyFtpd << true;
    QTest::newRow("vsftpd over TLS") << rsVsftpd << true;
    QTest::newRow("pure-ftpd") << rsPureFtpd << true;
    // pyftpdlib 1.5.7 leaves commands unanswered when several sessions from one address use active
    // data connections at once; the other two serve them.
    QTest::newRow("vsftpd over TLS, active") << rsVsftpd << false;
    QTest::newRow("pure-ftpd, active") << rsPureFtpd << false;
}

// Up, down again into another folder, and up once more onto what is there, on four sessions: each
// server answers MKD of an existing folder in its own words, and the runner reads the folder instead.
// One answer, for all, replaces every file.
void TestTransferRunner::treeBothWaysOnRealServers() {
    QFETCH(TRealServer, server);
    QFETCH(bool, passive);
    RealServer real;
    START_REAL_SERVER(real, server, 0);
    real.logIn(*FRig);
    FRig->passive = passive;
    FRig->runner.SetSessionLimit(4);
    LocalTree tree;
    QVERIFY(tree.write(local("up/tree")));
    for (int Index = 0; Index < 8; ++Index) {
        const QByteArray name = "many/f" + QByteArray::number(Index) + ".bin";
        tree.files.append({name, randomBytes(2048 + Index, Index)});
        QVERIFY(QDir().mkpath(QFile::decodeName(tree.root + "/many")));
        QVERIFY(writeBytes(tree.root + '/' + name, tree.files.back().second));
    }

    FRig->add(LocalTreeItems(tree.root, "tree"));
    QVERIFY(FRig->runEnded(1));
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    QCOMPARE(tree.firstDifference(QFile::encodeName(real.root + QStringLiteral("/tree"))), QByteArray());
    // Rows that waited had sessions opened for them (a server slow to log in may see the small files
    // done before the others are in).
    QVERIFY2(FRig->sessionsHeard().size() > 1, "no session was opened beside the first");

    FRig->queue.ClearFinished();
    QVERIFY(QDir(FLocal->path()).mkdir(QStringLiteral("down")));
    const qsizetype downloadLogStart = FRig->log.size();
    FRig->add({DownloadItem(true, -1, local("down/tree"), "tree")});
    QVERIFY(FRig->runEnded(2));
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    QCOMPARE(tree.firstDifference(local("down/tree")), QByteArray());
    QVERIFY(IsLocalDirectory(local("down/tree/sub/deeper")));
    // Where the folders were read with MLSD, its size and modify facts spare each file's SIZE and MDTM;
    // a LIST's time is never taken for the file's, MDTM asks. Either way each copy has its original's
    // time.
    QByteArrayList downloadCommands;
    for (qsizetype Line = downloadLogStart; Line < FRig->log.size(); ++Line)
        downloadCommands << FRig->log[Line].second.left(4);
    if (downloadCommands.contains("MLSD")) {
        QVERIFY(!downloadCommands.contains("SIZE"));
        QVERIFY(!downloadCommands.contains("MDTM"));
    } else {
        QVERIFY(downloadCommands.contains("MDTM"));
    }
    for (const auto& [Path, Contents] : tree.files) {
        const QFileInfo original(real.root + QStringLiteral("/tree/") + QString::fromUtf8(Path));
        const QFileInfo copy(QFile::decodeName(local("down/tree/" + Path)));
        QCOMPARE(copy.lastModified().toSecsSinceEpoch(), original.lastModified().toSecsSinceEpoch());
    }

    FRig->queue.ClearFinished();
    FRig->answer = caOverwrite;
    FRig->answerForAll = true;
    QVERIFY(writeBytes(tree.root + "/notes.txt", "changed"));
    tree.files[1].second = "changed";
    FRig->add(LocalTreeItems(tree.root, "tree"));
    QVERIFY(FRig->runEnded(3));
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    QCOMPARE(FRig->outcome(0), QStringLiteral("Done (already there)"));
    QCOMPARE(FRig->questions.size(), 1);
    QCOMPARE(tree.firstDifference(QFile::encodeName(real.root + QStringLiteral("/tree"))), QByteArray());
}

// A folder whose listing's PWD names one read already is a loop: skipped, its empty local folder gone.
void TestTransferRunner::folderLoopByTheServersDirectory() {
    scriptedLogin();
    playScript(*FServer, {"C:CWD d", "S:250 ok"});
    scriptListing(*FServer, {unixFile("f.txt", 3), unixDirectory("loop")}, "/d");
    playScript(*FServer, {"C:CWD /", "S:250 home"});
    scriptRetrieve(*FServer, "d/f.txt", "abc");
    playScript(*FServer, {"C:CWD d/loop", "S:250 ok"});
    scriptListing(*FServer, {unixFile("f.txt", 3), unixDirectory("loop")}, "/d");
    playScript(*FServer, {"C:CWD /", "S:250 home"});

    FRig->add({DownloadItem(true, -1, local("d"), "d")});
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsDone, tsSkipped}));
    QCOMPARE(FRig->outcome(2), QStringLiteral("Skipped: folder loop: the server says it is d again"));
    QCOMPARE(readBytes(local("d/f.txt")), QByteArray("abc"));
    QVERIFY(!QFile::exists(QFile::decodeName(local("d/loop"))));
}

void TestTransferRunner::folderLoopByTheUniqueFact_data() {
    QTest::addColumn<QByteArray>("chosenUnique");
    QTest::addColumn<QList<QByteArray>>("lines");
    const QList<QByteArray> contents{"type=file;size=3;unique=801g12; f.txt", "type=dir;unique=801g11; loop"};
    QTest::newRow("the chosen row's fact") << QByteArray("801g11") << contents;
    QTest::newRow("the folder's own line")
        << QByteArray() << QList<QByteArray>{"type=cdir;unique=801g11; /d"} + contents;
}

// The server answers PWD with the names it was given ("/d/loop"), but "d/loop" carries the unique fact
// of "d", known from the row that chose it or from the folder's own line: it is not read twice.
void TestTransferRunner::folderLoopByTheUniqueFact() {
    QFETCH(QByteArray, chosenUnique);
    QFETCH(QList<QByteArray>, lines);
    scriptedLogin(true);
    scriptMachineWalk(*FServer, "d", "/d", lines);
    scriptRetrieve(*FServer, "d/f.txt", "abc");
    scriptMachineWalk(*FServer, "d/loop", "/d/loop", lines);

    FRig->add({DownloadItem(true, -1, local("d"), "d", chosenUnique)});
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsDone, tsSkipped}));
    QCOMPARE(FRig->outcome(2), QStringLiteral("Skipped: folder loop: the server says it is d again"));
    QVERIFY(!QFile::exists(QFile::decodeName(local("d/loop"))));
}

// Two names in one folder lead to the same folder, each with its own answer to PWD: the unique fact of
// their lines tells, and the second is not read.
void TestTransferRunner::secondWayToAFolderByTheUniqueFact() {
    scriptedLogin(true);
    scriptMachineWalk(*FServer, "d", "/d", {"type=dir;unique=802g5; a", "type=dir;unique=802g5; b"});
    scriptMachineWalk(*FServer, "d/a", "/d/a", {"type=file;size=3;unique=802g6; f.txt"});
    scriptRetrieve(*FServer, "d/a/f.txt", "abc");
    scriptMachineWalk(*FServer, "d/b", "/d/b", {"type=file;size=3;unique=802g6; f.txt"});

    FRig->add({DownloadItem(true, -1, local("d"), "d")});
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsDone, tsDone, tsSkipped}));
    QCOMPARE(FRig->queue.Item(3).RemoteName, QByteArray("d/b"));
    QCOMPARE(FRig->outcome(3), QStringLiteral("Skipped: the same folder on the server as d/a, read already"));
    QCOMPARE(readBytes(local("d/a/f.txt")), QByteArray("abc"));
    QVERIFY(!QFile::exists(QFile::decodeName(local("d/b"))));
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
    scriptedLogin();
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

    FRig->add(items);
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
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

// A served folder with a link to itself, read on four sessions. vsftpd and pure-ftpd answer PWD with
// the directory the link leads to, so the loop is known at once, whichever session reads it.
// pyftpdlib answers with the names it was given ("/d/loop"), but its lines carry each folder's unique
// fact: a row chosen without one (the remote pane's gives it, tst_queue) is known from "d/loop"'s line
// on, so the loop ends one step later, at "d/loop/loop".
void TestTransferRunner::remoteLoopEnds() {
    QFETCH(TRealServer, server);
    QFETCH(bool, resolvesLinks);
    RealServer real;
    START_REAL_SERVER(real, server, 0);
    real.logIn(*FRig);
    FRig->runner.SetSessionLimit(4);
    const QByteArray served = QFile::encodeName(real.root) + "/d";
    QVERIFY(QDir().mkpath(QFile::decodeName(served)));
    QVERIFY(writeBytes(served + "/f.txt", "eff"));
    QCOMPARE(::symlink(".", (served + "/loop").constData()), 0);

    FRig->add({DownloadItem(true, -1, local("d"), "d")});
    QVERIFY(FRig->runEnded());
    const QByteArray ending = resolvesLinks ? QByteArray("d/loop") : QByteArray("d/loop/loop");
    const QString outcome = QStringLiteral("Skipped: folder loop: the server says it is %1 again")
                                .arg(resolvesLinks ? "d" : "d/loop");
    int endings = 0;
    for (int row = 0; row < FRig->queue.rowCount(); ++row) {
        const bool ends = FRig->queue.Item(row).RemoteName == ending;
        endings += ends;
        QVERIFY2(ends ? FRig->outcome(row) == outcome : FRig->queue.Item(row).State == tsDone,
                 qPrintable(FRig->queue.Item(row).RemoteName + ' ' + FRig->outcome(row)));
    }
    QCOMPARE(endings, 1);
    QCOMPARE(FRig->queue.rowCount(), resolvesLinks ? 3 : 5);
    QCOMPARE(readBytes(local("d/f.txt")), QByteArray("eff"));
}

void TestTransferRunner::serverTakesFewerConnections_data() {
    QTest::addColumn<TRealServer>("server");
    QTest::newRow("pyftpdlib") << rsPyFtpd;
    QTest::newRow("vsftpd over TLS") << rsVsftpd;
    QTest::newRow("pure-ftpd") << rsPureFtpd;
}

// Two connections from one address, four sessions asked for: the refused logins lower the number of
// sessions, and every row is done on those the server took; the next run asks for four again.
void TestTransferRunner::serverTakesFewerConnections() {
    QFETCH(TRealServer, server);
    RealServer real;
    START_REAL_SERVER(real, server, 2);
    QList<TTransferItem> items;
    for (int Index = 0; Index < 12; ++Index) {
        const QByteArray name = "f" + QByteArray::number(Index) + ".txt";
        QVERIFY(writeBytes(QFile::encodeName(real.root) + '/' + name, "file " + name));
        items << DownloadItem(false, 5 + name.size(), local(name), name);
    }
    real.logIn(*FRig);
    FRig->runner.SetSessionLimit(4);
    FRig->add(items);
    QVERIFY(FRig->runEnded());
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    QVERIFY(FRig->saw("421"));
    // Refused connections count against the limit for a moment, so the server may take only one.
    QVERIFY2(FRig->logins() >= 1 && FRig->logins() <= 2, qPrintable(QString::number(FRig->logins())));
    QCOMPARE(FRig->sessions.Allowed(), 4);
    QCOMPARE(readBytes(local("f11.txt")), QByteArray("file f11.txt"));
}

void TestTransferRunner::oneConnectionPerAddress_data() {
    serverTakesFewerConnections_data();
}

// The browsing connection holds the address's one connection, so every session's login is refused:
// the rows go on the browsing connection one at a time, taken once and given back once, downloads and
// an upload whole; the next run asks for sessions again.
void TestTransferRunner::oneConnectionPerAddress() {
    QFETCH(TRealServer, server);
    RealServer real;
    START_REAL_SERVER(real, server, 1);
    const QByteArray served = QFile::encodeName(real.root);
    QList<TTransferItem> items;
    for (int Index = 0; Index < 3; ++Index) {
        const QByteArray name = "f" + QByteArray::number(Index) + ".bin";
        QVERIFY(writeBytes(served + '/' + name, randomBytes(70000 + Index, Index)));
        items << DownloadItem(false, 70000 + Index, local(name), name);
    }
    const QByteArray upload = randomBytes(300 * 1024, 9);
    QVERIFY(writeBytes(local("up.bin"), upload));
    items << UploadItem(local("up.bin"), "up.bin");
    real.logIn(*FRig);
    BrowsingConnection& browsing = FRig->lendBrowsing();
    QVERIFY(real.logIn(browsing));
    FRig->runner.SetSessionLimit(4);

    FRig->add(items);
    QVERIFY(FRig->runEnded());
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    for (int Index = 0; Index < 3; ++Index) {
        const QByteArray name = "f" + QByteArray::number(Index) + ".bin";
        QCOMPARE(readBytes(local(name)), readBytes(served + '/' + name));
    }
    QCOMPARE(readBytes(served + "/up.bin"), upload);
    QVERIFY(FRig->saw("421"));
    QCOMPARE(FRig->logins(), 0);
    QCOMPARE(browsing.transfers(), 4);
    QCOMPARE(browsing.busy, (QList<bool>{true, false}));
    QCOMPARE(FRig->runnerLog.size(), 1);
    QVERIFY2(FRig->runnerLog.constFirst().startsWith(
                 QLatin1String("Queued files go one at a time on this connection: the server takes no more "
                               "connections (421")),
             qPrintable(FRig->runnerLog.constFirst()));
    QCOMPARE(FRig->sessions.Allowed(), 4);
    QCOMPARE(FRig->queue.MaxRunning(), 4);
}

// The session's server refuses it as too many while the window's own command holds the browsing
// connection: the rows wait, and start once the window says it is free; the first goes to the rows'
// home, the next follows there, and the connection goes back to the directory the pane lists before it
// is given back.
void TestTransferRunner::browsingConnectionLentWhenFree() {
    ScriptedFtpServer browsingServer;
    scriptLogin(browsingServer);
    playScript(browsingServer, {"C:CWD /listed", "S:250 ok", "C:CWD /home", "S:250 ok"});
    scriptRetrieve(browsingServer, "one.txt", "first");
    scriptRetrieve(browsingServer, "two.txt", "second");
    playScript(browsingServer, {"C:CWD /listed", "S:250 ok"});
    browsingServer.start();
    playScript(*FServer, {"S:421 Too many connections", "close"});
    FServer->start();
    BrowsingConnection& browsing = FRig->lendBrowsing();
    browsing.passive = false;
    QVERIFY(browsing.logIn("127.0.0.1", browsingServer.port(), "joe", "secret"));
    browsing.ftp.ChangeDirectory("/listed");
    QVERIFY(WaitUntil([&] { return browsing.jobs.Ready(); }, StepTimeoutMs));
    FRig->runner.SetSessionLimit(1);
    FRig->logIn("127.0.0.1", FServer->port(), "joe", "secret");
    FRig->listedDirectory = "/home";
    browsing.free = false;

    FRig->add({DownloadItem(false, 5, local("one.txt"), "one.txt"),
               DownloadItem(false, 6, local("two.txt"), "two.txt")});
    FRig->listedDirectory = "/listed";
    QVERIFY(WaitUntil([this] { return !FRig->runnerLog.isEmpty(); }, StepTimeoutMs));
    QCOMPARE(FRig->runnerLog,
             QStringList{QStringLiteral("Queued files go one at a time on this connection: the server takes "
                                        "no more connections (421 Too many connections).")});
    QCOMPARE(FRig->queue.MaxRunning(), 1);
    QVERIFY(browsing.busy.isEmpty());
    browsing.free = true;
    FRig->runner.BrowsingFreed();
    QVERIFY(FRig->runEnded());
    QVERIFY(WaitUntil([&] { return browsingServer.done(); }, StepTimeoutMs));
    QCOMPARE(browsingServer.failure(), QString());
    QCOMPARE(FRig->states(), (QList<TTransferState>{tsDone, tsDone}));
    QCOMPARE(readBytes(local("two.txt")), QByteArray("second"));
    QVERIFY(WaitUntil([&] { return browsing.busy.size() == 2; }, StepTimeoutMs));
    QCOMPARE(browsing.busy, (QList<bool>{true, false}));
    QCOMPARE(browsing.ftp.CurrentDirectory(), QByteArray("/listed"));
}

void TestTransferRunner::speedLimitSharedBySessions_data() {
    serverTakesFewerConnections_data();
}

// Downloads and uploads at once on three sessions, each direction on a budget far smaller than the
// files: every byte arrives, each budget counted exactly the bytes of its direction, and the sessions
// had to wait for it. Each file is larger than a budget holds, and the budget earns a byte a
// microsecond, some between any two reads or sends: a session that went on with those few bytes
// instead of waiting kept to the budget by spinning, and never waited.
void TestTransferRunner::speedLimitSharedBySessions() {
    QFETCH(TRealServer, server);
    RealServer real;
    START_REAL_SERVER(real, server, 0);
    const QByteArray served = QFile::encodeName(real.root);
    constexpr int Size = 384 * 1024;
    QList<TTransferItem> items;
    for (int Index = 0; Index < 3; ++Index) {
        const QByteArray down = "down" + QByteArray::number(Index) + ".bin";
        const QByteArray up = "up" + QByteArray::number(Index) + ".bin";
        QVERIFY(writeBytes(served + '/' + down, randomBytes(Size + Index, Index)));
        QVERIFY(writeBytes(local(up), randomBytes(Size + Index, 10 + Index)));
        items << DownloadItem(false, Size + Index, local(down), down) << UploadItem(local(up), up);
    }
    real.logIn(*FRig);
    FRig->runner.SetSessionLimit(3);
    FRig->sessions.DownloadLimiter().SetBytesPerSecond(1024 * 1024);
    FRig->sessions.UploadLimiter().SetBytesPerSecond(1024 * 1024);

    FRig->add(items);
    QVERIFY(FRig->runEnded());
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    for (int Index = 0; Index < 3; ++Index) {
        const QByteArray down = "down" + QByteArray::number(Index) + ".bin";
        const QByteArray up = "up" + QByteArray::number(Index) + ".bin";
        QCOMPARE(readBytes(local(down)), readBytes(served + '/' + down));
        QCOMPARE(readBytes(served + '/' + up), readBytes(local(up)));
    }
    const std::int64_t eachWay = 3 * Size + 0 + 1 + 2;
    QCOMPARE(FRig->sessions.DownloadLimiter().BytesSpent(), eachWay);
    QCOMPARE(FRig->sessions.UploadLimiter().BytesSpent(), eachWay);
    QVERIFY(FRig->sessions.DownloadLimiter().Waits() > 0);
    QVERIFY(FRig->sessions.UploadLimiter().Waits() > 0);
}

void TestTransferRunner::onlyTheAcceptedCertificate_data() {
    QTest::addColumn<bool>("sameCertificate");
    QTest::newRow("the accepted one") << true;
    QTest::newRow("another one") << false;
}

// The server's certificate is not trusted (no CA given): the sessions take it only when it is the one
// the user accepted for the browsing connection; another fails the row with that reason.
void TestTransferRunner::onlyTheAcceptedCertificate() {
    QFETCH(bool, sameCertificate);
    QTemporaryDir certificatesDir;
    TestCertificates certificates;
    QString error;
    QVERIFY2(makeTestCertificates(certificatesDir.path(), certificates, &error), qPrintable(error));
    PyFtpdServer server;
    server.setTls(certificates.serverCert, certificates.serverKey);
    QVERIFY2(server.start(), server.output().constData());
    QVERIFY(writeBytes(QFile::encodeName(server.rootPath()) + "/a.txt", "secret bytes"));
    const QByteArray accepted =
        certificateSha256(sameCertificate ? certificates.serverCert : certificates.selfSignedCert);
    QVERIFY(!accepted.isEmpty());
    FRig->logIn(server.host(), server.port(), server.user(), server.password(), ftpsecTlsRequired, QString(),
                accepted);
    FRig->passive = true;

    FRig->add({DownloadItem(false, 12, local("a.txt"), "a.txt")});
    QVERIFY(FRig->runEnded());
    if (sameCertificate) {
        QCOMPARE(FRig->states(), QList<TTransferState>{tsDone});
        QCOMPARE(readBytes(local("a.txt")), QByteArray("secret bytes"));
    } else {
        QCOMPARE(FRig->states(), QList<TTransferState>{tsFailed});
        QCOMPARE(FRig->queue.Item(0).Reason, ChangedCertificateReason());
        QCOMPARE(FRig->queue.Item(0).Tries, 0);
        QVERIFY(!FRig->saw("USER"));
        QVERIFY(!QFile::exists(QFile::decodeName(local("a.txt"))));
    }
}

void TestTransferRunner::transientOrPermanent_data() {
    QTest::addColumn<FtpError>("error");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("transient");
    QTest::newRow("data connection reset") << ftpeDataConnection << QByteArray("150 here it comes") << true;
    QTest::newRow("control connection reset") << ftpeConnectionReset << QByteArray() << true;
    QTest::newRow("closed by the server") << ftpeConnectionClosed << QByteArray("226 ok") << true;
    QTest::newRow("reply time-out") << ftpeReplyTimeout << QByteArray("150 go") << true;
    QTest::newRow("421 greeting") << ftpeServerNotReady << QByteArray("421 Too many connections") << true;
    QTest::newRow("TLS record cut short") << ftpeTlsTruncated << QByteArray("150 go") << true;
    QTest::newRow("refused connection") << ftpeConnectionRefused << QByteArray() << true;
    QTest::newRow("425 no data connection")
        << ftpeNone << QByteArray("425 Can't open data connection") << true;
    QTest::newRow("426 transfer aborted") << ftpeNone << QByteArray("426 Connection closed") << true;
    QTest::newRow("450 file busy") << ftpeNone << QByteArray("450 File unavailable") << true;
    QTest::newRow("421 mid-session") << ftpeUnexpectedReply << QByteArray("421 Timeout") << true;
    QTest::newRow("550 no such file") << ftpeNoRemoteFile << QByteArray("550 No such file") << false;
    QTest::newRow("553 name not allowed") << ftpeNone << QByteArray("553 Could not create file") << false;
    QTest::newRow("530 login refused") << ftpeAccessDenied << QByteArray("530 Login incorrect") << false;
    QTest::newRow("closed after a 5xx") << ftpeConnectionClosed << QByteArray("500 OOPS: fatal") << false;
    QTest::newRow("local disk full") << ftpeLocalFileWrite << QByteArray("150 go") << false;
    QTest::newRow("local file unreadable") << ftpeLocalFileRead << QByteArray("150 go") << false;
    QTest::newRow("local file not opened") << ftpeLocalFileOpen << QByteArray() << false;
    QTest::newRow("certificate rejected")
        << ftpeCertificateRejected << QByteArray("234 AUTH TLS ok") << false;
    QTest::newRow("resumed upload of another size") << ftpeSizeMismatch << QByteArray("213 100") << false;
    QTest::newRow("TLS refused") << ftpeTlsNotOffered << QByteArray("500 AUTH not understood") << false;
    QTest::newRow("a failure without a word") << ftpeNone << QByteArray() << false;
    QTest::newRow("a failure after a positive reply") << ftpeNone << QByteArray("226 done") << false;
}

// The engine's code where it knows what broke, the server's reply where it does not.
void TestTransferRunner::transientOrPermanent() {
    QFETCH(FtpError, error);
    QFETCH(QByteArray, reply);
    QFETCH(bool, transient);
    QCOMPARE(IsTransientFailure(error, reply), transient);
}

// A 425 leaves the session as it was: the row waits without it, and its retry takes the same
// session, idle meanwhile, with no second login.
void TestTransferRunner::refusalForNowRetriedOnTheSameSession() {
    scriptedLogin();
    FRig->sessions.SetIdleSeconds(60);
    scriptRetrieveStart(*FServer, "f.txt", "425 Can't open data connection");
    scriptRetrieve(*FServer, "f.txt", "abc");

    FRig->add({DownloadItem(false, 3, local("f.txt"), "f.txt")});
    QVERIFY(FRig->runEnded());
    QCOMPARE(FServer->failure(), QString());
    QCOMPARE(FRig->states(), QList<TTransferState>{tsDone});
    QCOMPARE(readBytes(local("f.txt")), QByteArray("abc"));
    QCOMPARE(FRig->logins(), 1);
    QCOMPARE(FRig->queue.Item(0).Tries, 1);
}

void TestTransferRunner::faultsOnTheWayToTheServer_data() {
    QTest::addColumn<TRealServer>("server");
    QTest::addColumn<TRetryFault>("fault");
    const std::pair<const char*, TRetryFault> faults[] = {
        {"reset mid-download", rfResetMidDownload},
        {"reset mid-upload", rfResetMidUpload},
        {"reset at login", rfResetAtLogin},
        {"421 at login", rfTooManyAtLogin},
        {"stall past the time-out", rfStallPastTimeOut},
        {"550", rfMissingFile},
        {"Stop during the wait", rfStopDuringTheWait},
    };
    const std::pair<const char*, TRealServer> servers[] = {
        {"pyftpdlib", rsPyFtpd}, {"vsftpd", rsVsftpd}, {"pure-ftpd", rsPureFtpd}};
    for (const auto& [serverName, server] : servers)
        for (const auto& [faultName, fault] : faults)
            QTest::addRow("%s, %s", serverName, faultName) << server << fault;
}

// The relay between the runner's sessions and a real server breaks what a network or a busy server
// breaks. A transient fault is tried again on a new session, which goes on from the bytes already at
// the target (REST), and the file ends the same byte for byte; a 421 at login lowers the number of
// sessions and fails nothing; a 550 fails at once; Stop ends the wait for a retry, and the row with it.
void TestTransferRunner::faultsOnTheWayToTheServer() {
    QFETCH(TRealServer, server);
    QFETCH(TRetryFault, fault);
    RealServer real;
    real.plain = true;
    START_REAL_SERVER(real, server, fault == rfTooManyAtLogin ? 2 : 0);
    FaultRelay relay(real.host(), real.port());
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    FRig->timeOutReply = 1;
    real.logIn(*FRig, relay.port());
    FRig->runner.SetSessionLimit(fault == rfTooManyAtLogin ? 4 : 1);
    if (fault == rfStopDuringTheWait)
        FRig->queue.SetRetryPolicy({5, 60, 1000});
    const QByteArray served = QFile::encodeName(real.root);
    const QByteArray contents = randomBytes(1024 * 1024, 11);
    const int quarter = 256 * 1024;
    QList<TTransferItem> items;
    if (fault == rfResetMidUpload) {
        // Still sending when the reset comes: a file that has all gone into the kernel's buffers by
        // then is one the server saw end early (the relay closes the server's side in order).
        FRig->sessions.UploadLimiter().SetBytesPerSecond(2 * 1024 * 1024);
        QVERIFY(writeBytes(local("big.bin"), contents));
        items << UploadItem(local("big.bin"), "big.bin");
    } else if (fault == rfMissingFile) {
        items << DownloadItem(false, 100, local("missing.bin"), "missing.bin");
    } else {
        const int files = fault == rfTooManyAtLogin ? 4 : 1;
        for (int Index = 0; Index < files; ++Index) {
            const QByteArray name = "big" + QByteArray::number(Index) + ".bin";
            QVERIFY(writeBytes(served + '/' + name, contents));
            items << DownloadItem(false, contents.size(), local(name), name);
        }
    }
    if (fault == rfResetMidDownload || fault == rfResetMidUpload || fault == rfStopDuringTheWait)
        relay.faultAt(frReset, rkData, 0, quarter);
    else if (fault == rfStallPastTimeOut)
        relay.faultAt(frStall, rkData, 0, quarter);
    else if (fault == rfResetAtLogin)
        relay.faultAt(frReset, rkControl, 0, 10);

    FRig->add(items);
    if (fault == rfStopDuringTheWait) {
        QVERIFY(WaitUntil([&] { return FRig->outcome(0).startsWith(QLatin1String("Retrying in")); },
                          StepTimeoutMs));
        QVERIFY2(FRig->outcome(0).startsWith(QLatin1String("Retrying in 60 s (1 of 5): ")),
                 qPrintable(FRig->outcome(0)));
        QVERIFY(FRig->queue.Retrying());
        QVERIFY(FRig->runsEnded.isEmpty());
        FRig->queue.StopRunning();
    }
    QVERIFY(FRig->runEnded());
    QVERIFY(!FRig->queue.Retrying());
    const auto retrieves = std::count_if(FRig->log.cbegin(), FRig->log.cend(), [](const auto& Line) {
        return Line.second.startsWith("RETR ") || Line.second.startsWith("STOR ");
    });
    switch (fault) {
    case rfMissingFile:
        QCOMPARE(FRig->states(), QList<TTransferState>{tsFailed});
        QCOMPARE(FRig->queue.Item(0).Tries, 0);
        QCOMPARE(retrieves, 1);
        return;
    case rfStopDuringTheWait:
        QCOMPARE(FRig->states(), QList<TTransferState>{tsCancelled});
        QCOMPARE(FRig->outcome(0), QStringLiteral("Cancelled"));
        QCOMPARE(retrieves, 1);
        return;
    default:
        break;
    }
    for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
        QVERIFY2(FRig->queue.Item(Row).State == tsDone, qPrintable(FRig->outcome(Row)));
    if (fault == rfResetMidUpload)
        QVERIFY(readBytes(served + "/big.bin") == contents);
    else
        for (const TTransferItem& Item : items)
            QVERIFY2(readBytes(Item.LocalPath) == contents, Item.LocalPath.constData());
    if (fault == rfTooManyAtLogin) {
        QVERIFY(FRig->saw("421") || FRig->saw("530"));
        for (int Row = 0; Row < FRig->queue.rowCount(); ++Row)
            QCOMPARE(FRig->queue.Item(Row).Tries, 0);
        return;
    }
    QCOMPARE(FRig->queue.Item(0).Tries, 1);
    // A new session took the retry, and went on from what the first try had moved.
    QCOMPARE(relay.accepted(rkControl), 2);
    if (fault == rfResetMidDownload) {
        // A reset throws away what the client had not read yet, so on a busy machine the first try
        // may have written nothing: then there is nothing to resume, and no REST may go out.
        QCOMPARE(FRig->saw("REST "), FRig->queue.Item(0).Offset > 0);
    } else if (fault != rfResetAtLogin) {
        QVERIFY(FRig->saw("REST "));
    }
}

void TestTransferRunner::browsingConnectionKilledUnderUpload_data() {
    QTest::addColumn<TRealServer>("server");
    QTest::addColumn<TRelayKind>("connection");
    const std::pair<const char*, TRealServer> servers[] = {
        {"pyftpdlib", rsPyFtpd}, {"vsftpd", rsVsftpd}, {"pure-ftpd", rsPureFtpd}};
    for (const auto& [serverName, server] : servers) {
        QTest::addRow("%s, data connection", serverName) << server << rkData;
        QTest::addRow("%s, control connection", serverName) << server << rkControl;
    }
}

// A server that takes one connection from an address gets the rows on the browsing connection; the
// upload's connection is reset under it. The error is the row's (no message box would show), the row
// waits and tries again, now on a session of the runner's own, as the browsing connection has gone,
// and resumes: the server's copy is the local file.
void TestTransferRunner::browsingConnectionKilledUnderUpload() {
    QFETCH(TRealServer, server);
    QFETCH(TRelayKind, connection);
    RealServer real;
    real.plain = true;
    START_REAL_SERVER(real, server, 1);
    FaultRelay relay(real.host(), real.port());
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    // The server may count the browsing connection for a while after it has gone (pyftpdlib on a busy
    // machine for more than ten seconds): the tries wait half a second, doubling, half a minute in all.
    FRig->queue.SetRetryPolicy({6, 2, 250});
    real.logIn(*FRig, relay.port());
    BrowsingConnection& browsing = FRig->lendBrowsing();
    QVERIFY(real.logIn(browsing, relay.port()));
    // The login's own refusals (the fixture's tries) are the window's.
    browsing.untaken.clear();
    // Still sending when the data connection is reset (see faultsOnTheWayToTheServer).
    FRig->sessions.UploadLimiter().SetBytesPerSecond(1024 * 1024);
    browsing.ftp.SetUploadLimiter(&FRig->sessions.UploadLimiter());
    const QByteArray contents = randomBytes(1024 * 1024, 12);
    QVERIFY(writeBytes(local("up.bin"), contents));

    // The data connection breaks a quarter of the way; the control connection while the data
    // connection stands still there, so that the upload is under way whatever the pace.
    relay.faultAt(connection == rkData ? frReset : frStall, rkData, 0, 256 * 1024);
    FRig->add({UploadItem(local("up.bin"), "up.bin")});
    if (connection == rkControl) {
        QVERIFY(WaitUntil([&] { return FRig->queue.Item(0).Moved >= 128 * 1024; }, StepTimeoutMs));
        QCOMPARE(browsing.transfers(), 1);
        relay.fault(frReset, rkControl, FaultRelay::AnyConnection);
        // The data connection's end then reaches the server, which counts the session until it does.
        QVERIFY(WaitUntil([&] { return FRig->queue.Item(0).State != tsRunning; }, StepTimeoutMs));
        relay.resume();
    }
    QVERIFY(FRig->runEnded(1, 3 * StepTimeoutMs));
    QVERIFY2(FRig->queue.Item(0).State == tsDone, qPrintable(FRig->outcome(0)));
    QCOMPARE(browsing.untaken, QStringList());
    QVERIFY(FRig->queue.Item(0).Tries >= 1);
    QCOMPARE(browsing.transfers(), 1);
    QVERIFY(readBytes(QFile::encodeName(real.root) + "/up.bin") == contents);
}

QTEST_GUILESS_MAIN(TestTransferRunner)
#include "tst_transferrunner.moc"
