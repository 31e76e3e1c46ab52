// The remote pane's file commands on a real engine and real servers, with no window: SITE CHMOD of a
// file and of a folder with everything in it, checked on the server's disk (pyftpdlib, pure-ftpd), and
// refused by vsftpd, which lets no anonymous session change modes, with the server's reply in the
// report; a raw command line and its reply; and hidden files, which a listing shows only when asked
// for them where the server lists them with LIST (vsftpd), and always where it lists with MLSD
// (pyftpdlib, pure-ftpd), the window leaving them out itself then. And a remote file edited in place:
// downloaded into a private folder, the copy changed by the test and its bytes uploaded through the
// queue, a change on the server since then a question first, and the copies gone at the end.
#include "ftp/Ftp.h"
#include "support/PureFtpdServer.h"
#include "support/PyFtpdServer.h"
#include "support/ScratchFiles.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"
#include "ui/disk/LocalDisk.h"
#include "ui/jobs/RemoteChmod.h"
#include "ui/jobs/RemoteEdit.h"
#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/RunnerSessions.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/jobs/TransferRunner.h"
#include "ui/texts/EntryNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int StepTimeoutMs = 20000;

enum TRealServer { rsPyFtpd, rsVsftpd, rsPureFtpd };

// The Unix mode bits of a file on the server's disk.
int ModeOnDisk(const QString& Path) {
    struct stat Status {};
    if (::lstat(QFile::encodeName(Path).constData(), &Status) != 0)
        return -1;
    return static_cast<int>(Status.st_mode & 07777);
}

// One of the three servers behind one face, logged in, its session in the folder it may write.
class ServerSession {
public:
    TStarFtp ftp;
    TRemoteJobs jobs{ftp};
    TTransferQueue queue;
    // The queue runs on sessions of its own, logged in as this one.
    TRunnerSessions sessions;
    TTransferRunner runner{queue, sessions};
    QStringList done; // the completions that reached the window's handlers
    QByteArray replies;

    ServerSession() {
        ftp.OnFtpInfo = [this](TStarFtp*, FtpInfo Info, const QByteArray& AddInfo) {
            jobs.NoteInfo(Info, AddInfo);
            if (Info == ftpiReceived)
                replies += AddInfo;
        };
        ftp.OnLoggedIn = [this](TStarFtp*) {
            done << QStringLiteral("LoggedIn");
        };
        jobs.OnDirectoryChanged = [this](TStarFtp*) {
            done << QStringLiteral("DirectoryChanged");
        };
        jobs.OnListingDone = [this](TStarFtp*) {
            done << QStringLiteral("ListingDone");
        };
        jobs.OnCommandDone = [this](TStarFtp*) {
            done << QStringLiteral("CommandDone ") + (ftp.Success() ? "ok" : "failed");
        };
        jobs.OnPassive = [] {
            return true;
        };
        runner.OnListedDirectory = [this] {
            return home;
        };
        runner.OnListedEntries = [] {
            return TRemoteFolder();
        };
    }

    // Starts the server, logs in and changes into the folder the session may write. Empty when it
    // did; otherwise why not, and skip says whether the server cannot run here at all.
    QString start(TRealServer Server, bool& Skip) {
        QString Why;
        Skip = false;
        if (Server == rsVsftpd || Server == rsPureFtpd) {
            Why = Server == rsVsftpd ? VsftpdServer::whyUnavailable() : PureFtpdServer::whyUnavailable();
            if (!Why.isEmpty()) {
                Skip = true;
                return Why;
            }
        }
        QByteArray User;
        QByteArray Password;
        quint16 Port = 0;
        if (Server == rsVsftpd) {
            FVsftpd = std::make_unique<VsftpdServer>();
            if (!FVsftpd->start(&Why))
                return Why;
            ftp.SetSecurity(ftpsecTlsRequired);
            ftp.SetTrustedCertificates(QFile::encodeName(FVsftpd->certificates().caFile));
            Port = FVsftpd->port();
            User = FVsftpd->user();
            Password = FVsftpd->password();
            home = FVsftpd->uploadDir();
            root = FVsftpd->uploadPath();
        } else if (Server == rsPureFtpd) {
            FPure = std::make_unique<PureFtpdServer>();
            if (!FPure->start(&Why))
                return Why;
            Port = FPure->port();
            User = FPure->user();
            Password = FPure->password();
            root = FPure->rootPath();
        } else {
            FPy = std::make_unique<PyFtpdServer>();
            if (!FPy->start())
                return QString::fromLocal8Bit(FPy->output());
            Port = FPy->port();
            User = FPy->user();
            Password = FPy->password();
            root = FPy->rootPath();
        }
        ftp.SetFtpServer("127.0.0.1");
        ftp.SetFtpPort(Port);
        ftp.SetUserName(User);
        ftp.SetUserPassword(Password);
        ftp.SetInitialDirectory(home);
        ftp.Login();
        if (!WaitUntil([this] { return done.contains(QLatin1String("LoggedIn")); }, 10000))
            return QStringLiteral("no login: ") + QString::fromLocal8Bit(replies);
        TSessionLogin Login;
        Login.Host = ftp.FtpServer();
        Login.Port = Port;
        Login.Security = ftp.Security();
        Login.User = User;
        Login.Password = Password;
        Login.TrustedCertificates = ftp.TrustedCertificates();
        sessions.SetLogin(Login);
        return QString();
    }

    // The names of a fresh listing of the session's folder.
    std::optional<QList<QByteArray>> listedNames() {
        done.clear();
        ftp.GetListing();
        if (!WaitUntil([this] { return done.contains(QLatin1String("ListingDone")) && !ftp.Busy(); },
                       StepTimeoutMs) ||
            !ftp.Success())
            return std::nullopt;
        QList<QByteArray> Names;
        for (const TFtpListEntry& Entry : ftp.Entries())
            Names << Entry.Name;
        return Names;
    }

    QByteArray home = "/";
    QString root; // the session's folder on the disk

private:
    std::unique_ptr<PyFtpdServer> FPy;
    std::unique_ptr<VsftpdServer> FVsftpd;
    std::unique_ptr<PureFtpdServer> FPure;
};

} // namespace

Q_DECLARE_METATYPE(TRealServer)

class TestRemoteFiles : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { FSession.reset(); }

    void chmodOnRealServers_data();
    void chmodOnRealServers();
    void commandLineReply_data() { chmodOnRealServers_data(); }
    void commandLineReply();
    void hiddenFilesOnRealServers_data() { chmodOnRealServers_data(); }
    void hiddenFilesOnRealServers();
    void editInPlace_data() { chmodOnRealServers_data(); }
    void editInPlace();
    void unsentChangesStay_data() { chmodOnRealServers_data(); }
    void unsentChangesStay();

private:
    std::unique_ptr<ServerSession> FSession;
};

void TestRemoteFiles::init() {
    QFETCH(TRealServer, server);
    FSession = std::make_unique<ServerSession>();
    bool skip = false;
    const QString why = FSession->start(server, skip);
    if (skip)
        QSKIP(qPrintable(why));
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestRemoteFiles::chmodOnRealServers_data() {
    QTest::addColumn<TRealServer>("server");
    QTest::newRow("pyftpdlib") << rsPyFtpd;
    QTest::newRow("vsftpd over TLS") << rsVsftpd;
    QTest::newRow("pure-ftpd") << rsPureFtpd;
}

// A file alone, then a folder with everything in it; vsftpd refuses each, and the report says so with
// its reply, the modes on the disk untouched.
void TestRemoteFiles::chmodOnRealServers() {
    QFETCH(TRealServer, server);
    const QString root = FSession->root;
    for (const char* folder : {"tree", "tree/sub"})
        QVERIFY(QDir(root).mkpath(QLatin1String(folder)));
    for (const char* file : {"alone.txt", "tree/a.txt", "tree/sub/b.txt"}) {
        QVERIFY(writeBytes(QFile::encodeName(root + '/' + QLatin1String(file)), "x"));
        QVERIFY(QFile::setPermissions(root + '/' + QLatin1String(file), QFile::ReadOwner | QFile::WriteOwner |
                                                                            QFile::ReadGroup |
                                                                            QFile::ReadOther));
    }
    // pure-ftpd's session runs as nobody (65534), who may change the modes of its own files only.
    if (server == rsPureFtpd)
        for (const char* entry : {"alone.txt", "tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt"})
            QCOMPARE(::lchown(QFile::encodeName(root + '/' + QLatin1String(entry)).constData(), 65534, 65534),
                     0);

    TRemoteChmod chmod(FSession->jobs);
    std::optional<QStringList> refused;
    chmod.OnDone = [&](const QStringList& Refused, bool) {
        refused = Refused;
    };
    const auto run = [&](const QList<TChmodEntry>& entries, int bits, bool recursive) {
        refused.reset();
        chmod.Start(entries, bits, recursive, FSession->home);
        return WaitUntil([&] { return refused.has_value() && !FSession->ftp.Busy(); }, StepTimeoutMs);
    };

    QVERIFY(run({{"alone.txt", false}}, 0600, false));
    if (server == rsVsftpd) {
        QCOMPARE(refused->size(), 1);
        QVERIFY2(refused->first().startsWith(QLatin1String("alone.txt: 5")), qPrintable(refused->first()));
        QCOMPARE(ModeOnDisk(root + "/alone.txt"), 0644);
    } else {
        QCOMPARE(*refused, QStringList());
        QCOMPARE(ModeOnDisk(root + "/alone.txt"), 0600);
    }

    QVERIFY(run({{"tree", true}}, 0750, true));
    if (server == rsVsftpd) {
        QCOMPARE(refused->size(), 4);
        QVERIFY2(refused->last().startsWith(QLatin1String("tree: 5")), qPrintable(refused->last()));
        QCOMPARE(ModeOnDisk(root + "/tree/sub/b.txt"), 0644);
    } else {
        QCOMPARE(*refused, QStringList());
        for (const char* entry : {"tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt"})
            QCOMPARE(ModeOnDisk(root + '/' + QLatin1String(entry)), 0750);
    }
    // The walks went back where they started: the next listing is the same folder's.
    const std::optional<QList<QByteArray>> names = FSession->listedNames();
    QVERIFY(names);
    QVERIFY(names->contains("alone.txt") && names->contains("tree"));
}

// A command of the server's own goes out as typed, and its reply is there to show.
void TestRemoteFiles::commandLineReply() {
    FSession->replies.clear();
    FSession->ftp.SendCommandLine("NOOP");
    QVERIFY(WaitUntil([this] { return FSession->done.contains(QLatin1String("CommandDone ok")); },
                      StepTimeoutMs));
    QVERIFY2(FSession->replies.startsWith("200"), FSession->replies.constData());
    // One the server does not know fails, and the session goes on.
    FSession->ftp.SendCommandLine("XNOSUCHCOMMAND");
    QVERIFY(WaitUntil([this] { return FSession->done.contains(QLatin1String("CommandDone failed")); },
                      StepTimeoutMs));
    QVERIFY(FSession->ftp.Connected());
    // A line break never reaches the server.
    FSession->done.clear();
    FSession->replies.clear();
    FSession->ftp.SendCommandLine("NOOP\r\nDELE x");
    QVERIFY(WaitUntil([this] { return FSession->done.contains(QLatin1String("CommandDone failed")); },
                      StepTimeoutMs));
    QCOMPARE(FSession->replies, QByteArray());
}

void TestRemoteFiles::hiddenFilesOnRealServers() {
    QFETCH(TRealServer, server);
    QVERIFY(writeBytes(QFile::encodeName(FSession->root + "/.hidden"), "h"));
    QVERIFY(writeBytes(QFile::encodeName(FSession->root + "/shown.txt"), "s"));
    QVERIFY(FSession->ftp.CanListHidden());

    FSession->ftp.SetListHidden(true);
    std::optional<QList<QByteArray>> names = FSession->listedNames();
    QVERIFY(names);
    QVERIFY2(names->contains(".hidden") && names->contains("shown.txt"), names->join(' ').constData());

    FSession->ftp.SetListHidden(false);
    names = FSession->listedNames();
    QVERIFY(names);
    QVERIFY(names->contains("shown.txt"));
    QCOMPARE(names->contains(".hidden"), server != rsVsftpd);
}

void TestRemoteFiles::editInPlace() {
    const QString onServer = FSession->root + "/notes.txt";
    QVERIFY(writeBytes(QFile::encodeName(onServer), "first"));
    // vsftpd's and pure-ftpd's sessions run as users of their own, who may overwrite it then.
    QVERIFY(QFile::setPermissions(onServer, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
    const QByteArray remote = (FSession->home == "/" ? QByteArray() : FSession->home) + "/notes.txt";
    auto edit = std::make_unique<TRemoteEdit>(FSession->queue, FSession->jobs);
    QByteArray opened;
    QStringList failures;
    int uploadQuestions = 0;
    bool uploadAnswer = true;
    bool always = false;
    int serverQuestions = 0;
    bool overwriteTheirs = false;
    edit->OnOpen = [&](const QByteArray& path) {
        opened = path;
        return true;
    };
    edit->OnFailed = [&](const QString& message) {
        failures << message;
    };
    edit->OnUploadQuestion = [&](const QByteArray& path, bool& alwaysForThisFile) {
        ++uploadQuestions;
        [&] {
            QCOMPARE(path, remote);
        }();
        alwaysForThisFile = always;
        return uploadAnswer;
    };
    edit->OnChangedOnServer = [&](const QByteArray&) {
        ++serverQuestions;
        return overwriteTheirs;
    };
    const auto settled = [&] {
        return !FSession->queue.Active() && !FSession->ftp.Busy();
    };
    // A copy changed: its size changes too, so that a file system with coarse times still tells.
    const auto change = [&](const QByteArray& bytes) {
        return writeBytes(opened, bytes);
    };

    QVERIFY(edit->Edit(remote, 5));
    QVERIFY(WaitUntil([&] { return !opened.isEmpty(); }, StepTimeoutMs));
    QCOMPARE(readBytes(opened), QByteArray("first"));
    QCOMPARE(ModeOnDisk(QFile::decodeName(ParentFolder(ParentFolder(opened)))), 0700);
    QCOMPARE(edit->CopyOf(remote), opened);

    QVERIFY(change("second version"));
    QVERIFY(
        WaitUntil([&] { return readBytes(QFile::encodeName(onServer)) == "second version"; }, StepTimeoutMs));
    QCOMPARE(uploadQuestions, 1);
    QCOMPARE(serverQuestions, 0);

    // Someone else's change on the server since: asked first, and kept on No.
    QVERIFY(WaitUntil(settled, StepTimeoutMs));
    QTest::qWait(1100); // MDTM counts whole seconds
    QVERIFY(writeBytes(QFile::encodeName(onServer), "theirs"));
    QVERIFY(change("third, not sent"));
    QVERIFY(WaitUntil([&] { return serverQuestions == 1 && settled(); }, StepTimeoutMs));
    QCOMPARE(readBytes(QFile::encodeName(onServer)), QByteArray("theirs"));

    // Yes overwrites it, and "always for this file" asks no more.
    overwriteTheirs = true;
    always = true;
    QVERIFY(change("fourth and final"));
    QVERIFY(WaitUntil([&] { return readBytes(QFile::encodeName(onServer)) == "fourth and final"; },
                      StepTimeoutMs));
    QCOMPARE(serverQuestions, 2);
    QVERIFY(WaitUntil(settled, StepTimeoutMs));
    const int asked = uploadQuestions;
    QVERIFY(change("fifth, unasked"));
    QVERIFY(
        WaitUntil([&] { return readBytes(QFile::encodeName(onServer)) == "fifth, unasked"; }, StepTimeoutMs));
    QCOMPARE(uploadQuestions, asked);
    QCOMPARE(failures, QStringList());

    QVERIFY(WaitUntil(settled, StepTimeoutMs));
    const QByteArray folder = ParentFolder(ParentFolder(opened));
    edit.reset();
    QVERIFY(!IsLocalDirectory(folder));
}

// The session ends after the copy was opened and cannot be had again (the user disconnected): the
// change the user chose to send is said not to have gone, naming the copy, which outlives the edit
// with the user's bytes; the file on the server is as it was.
void TestRemoteFiles::unsentChangesStay() {
    const QString onServer = FSession->root + "/notes.txt";
    QVERIFY(writeBytes(QFile::encodeName(onServer), "first"));
    const QByteArray remote = (FSession->home == "/" ? QByteArray() : FSession->home) + "/notes.txt";
    auto edit = std::make_unique<TRemoteEdit>(FSession->queue, FSession->jobs);
    QByteArray opened;
    QStringList failures;
    int sessionAsked = 0;
    edit->OnOpen = [&](const QByteArray& path) {
        opened = path;
        return true;
    };
    edit->OnFailed = [&](const QString& message) {
        failures << message;
    };
    edit->OnUploadQuestion = [](const QByteArray&, bool&) {
        return true;
    };
    edit->OnSessionNeeded = [&] {
        ++sessionAsked;
        return false;
    };
    FSession->jobs.OnFtpQuit = [&](TStarFtp*) {
        edit->SessionEnded();
    };
    FSession->replies.clear();
    QVERIFY(edit->Edit(remote, 5));
    // The copy's time (MDTM's 213) is taken on this session after the download.
    QVERIFY(WaitUntil(
        [&] {
            return !opened.isEmpty() && FSession->replies.contains("213 ") && !FSession->queue.Active() &&
                   !FSession->ftp.Busy();
        },
        StepTimeoutMs));
    FSession->ftp.Quit();
    QVERIFY(WaitUntil([&] { return !FSession->ftp.Connected(); }, StepTimeoutMs));

    QVERIFY(writeBytes(opened, "changes that must not be lost"));
    QVERIFY(WaitUntil([&] { return !failures.isEmpty(); }, StepTimeoutMs));
    QCOMPARE(sessionAsked, 1);
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().startsWith(QLatin1String("The changes to ") + QString::fromUtf8(remote) +
                                         QLatin1String(" were not uploaded")),
             qPrintable(failures.first()));
    QVERIFY2(failures.first().contains(QString::fromUtf8(opened)), qPrintable(failures.first()));
    QCOMPARE(edit->UnsentCopies(), QList<QByteArray>{opened});
    edit.reset();
    QCOMPARE(readBytes(opened), QByteArray("changes that must not be lost"));
    QCOMPARE(readBytes(QFile::encodeName(onServer)), QByteArray("first"));
    removeTree(ParentFolder(ParentFolder(opened)));
}

QTEST_GUILESS_MAIN(TestRemoteFiles)
#include "tst_remotefiles.moc"
