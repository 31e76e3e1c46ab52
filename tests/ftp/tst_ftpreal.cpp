// The engine against real FTP servers (pyftpdlib, pure-ftpd and vsftpd, plain, on loopback): a whole
// session of commands checked on the server's disk, listings of real directories, transfers byte for
// byte, resume and abort, each in active and in passive mode. vsftpd's anonymous session works in its
// writable folder, which the login opens.
#include "FtpRecorder.h"
#include "support/PosixSocket.h"
#include "support/PureFtpdServer.h"
#include "support/PyFtpdServer.h"
#include "support/ScratchFiles.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

enum TServerKind { skPyFtpd, skPureFtpd, skVsftpd };
Q_DECLARE_METATYPE(TServerKind)

class TestFtpReal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void sessionCommands();
    void wrongPassword();
    void listing();
    void setUpSparesWhatIsKnown();
    void download_data();
    void download();
    void downloadBeyond4GiB();
    void downloadIntoFullDevice_data();
    void downloadIntoFullDevice();
    void upload_data();
    void upload();
    void resumedDownload();
    void resumedUploadSendsOnlyTheTail();
    void transfersKeepModificationTime();
    void abortThenGoOn_data();
    void abortThenGoOn();
    void uploadReadErrorEndsOnce();
    void ipv6Session();

private:
    bool logIn();
    // The server of this run, whichever it is; rootPath() is where the session starts.
    QByteArray host() const { return FPure ? FPure->host() : FVsftpd ? FVsftpd->host() : FServer->host(); }
    quint16 port() const { return FPure ? FPure->port() : FVsftpd ? FVsftpd->port() : FServer->port(); }
    QByteArray user() const { return FPure ? FPure->user() : FVsftpd ? FVsftpd->user() : FServer->user(); }
    QByteArray password() const {
        return FPure ? FPure->password() : FVsftpd ? FVsftpd->password() : FServer->password();
    }
    QString rootPath() const {
        return FPure ? FPure->rootPath() : FVsftpd ? FVsftpd->uploadPath() : FServer->rootPath();
    }
    QByteArray homeDir() const { return FVsftpd ? FVsftpd->uploadDir() : QByteArray("/"); }
    QString serverPath(const QString& name) const { return rootPath() + '/' + name; }
    QByteArray localPath(const QString& name) const { return QFile::encodeName(FLocal.filePath(name)); }
    static void writeFile(const QString& path, const QByteArray& bytes);
    static QByteArray readFile(const QString& path);
    static QByteArray randomBytes(qsizetype size);
    bool waitFor(const QString& event, int timeoutMs = 20000);

    std::unique_ptr<PyFtpdServer> FServer;
    std::unique_ptr<PureFtpdServer> FPure;
    std::unique_ptr<VsftpdServer> FVsftpd;
    std::unique_ptr<TStarFtp> FFtp;
    std::unique_ptr<FtpRecorder> FRec;
    // Lives as long as the test object, so files stay from one test, row and mode to the next. The
    // passive 0-byte download, for example, starts with the 8 MiB downloaded.bin that the active
    // rows left behind and has to replace it.
    QTemporaryDir FLocal;
};

// Every test runs on both servers, with active (PORT) and with passive (PASV) data connections.
void TestFtpReal::initTestCase_data() {
    QTest::addColumn<TServerKind>("server");
    QTest::addColumn<bool>("passive");
    QTest::newRow("pyftpdlib, active") << skPyFtpd << false;
    QTest::newRow("pyftpdlib, passive") << skPyFtpd << true;
    QTest::newRow("pure-ftpd, active") << skPureFtpd << false;
    QTest::newRow("pure-ftpd, passive") << skPureFtpd << true;
    QTest::newRow("vsftpd, active") << skVsftpd << false;
    QTest::newRow("vsftpd, passive") << skVsftpd << true;
}

void TestFtpReal::initTestCase() {
    QVERIFY(FLocal.isValid());
}

void TestFtpReal::init() {
    QFETCH_GLOBAL(TServerKind, server);
    if (server == skPureFtpd) {
        if (const QString unavailable = PureFtpdServer::whyUnavailable(); !unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        FPure = std::make_unique<PureFtpdServer>();
        QString why;
        QVERIFY2(FPure->start(&why), qPrintable(why));
    } else if (server == skVsftpd) {
        if (const QString unavailable = VsftpdServer::whyUnavailable(); !unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        FVsftpd = std::make_unique<VsftpdServer>();
        FVsftpd->setPlain(true);
        QString why;
        QVERIFY2(FVsftpd->start(&why), qPrintable(why));
    } else {
        FServer = std::make_unique<PyFtpdServer>();
        QVERIFY2(FServer->start(), FServer->output().constData());
    }
    FFtp = std::make_unique<TStarFtp>();
    QFETCH_GLOBAL(bool, passive);
    FFtp->SetPassive(passive);
    FRec = std::make_unique<FtpRecorder>(*FFtp);
}

void TestFtpReal::cleanup() {
    FRec.reset();
    FFtp.reset();
    FServer.reset();
    FPure.reset();
    FVsftpd.reset();
}

// Looks through everything recorded so far, so an event that has already happened satisfies it at
// once. A test that awaits the same event twice must clear the recorder's events in between.
bool TestFtpReal::waitFor(const QString& event, int timeoutMs) {
    return WaitUntil([&] { return FRec->has(event); }, timeoutMs);
}

bool TestFtpReal::logIn() {
    FFtp->SetFtpServer(host());
    FFtp->SetFtpPort(port());
    FFtp->SetUserName(user());
    FFtp->SetUserPassword(password());
    FFtp->SetInitialDirectory(homeDir() == "/" ? QByteArray() : homeDir());
    FFtp->Login();
    return waitFor("LoggedIn ok", 10000);
}

// Has to return void because QVERIFY and QCOMPARE leave the function with a plain return. A
// failure here marks the test as failed but does not stop the caller.
void TestFtpReal::writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray TestFtpReal::readFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives a marker instead of an empty array; otherwise a missing
    // file would pass for a correct transfer of 0 bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray TestFtpReal::randomBytes(qsizetype size) {
    // The leading :: is needed: inside the class the plain name finds this one-argument member and
    // the two-argument call would not compile.
    return ::randomBytes(size, static_cast<quint32>(size));
}

void TestFtpReal::sessionCommands() {
    QVERIFY(logIn());
    QCOMPARE(FFtp->ServerType(), ftpstUNIX);
    writeFile(serverPath("old name.txt"), "hello");

    const auto run = [&](const std::function<void()>& start, const QString& event) {
        FRec->events.clear();
        start();
        return waitFor(event);
    };
    QVERIFY(run([&] { FFtp->MakeDirectory("new dir"); }, "DirectoryCreated ok"));
    QVERIFY(QFileInfo(serverPath("new dir")).isDir());
    QVERIFY(run([&] { FFtp->ChangeDirectory("new dir"); }, "DirectoryChanged ok"));
    QVERIFY(run([&] { FFtp->ChangeDirectory(homeDir()); }, "DirectoryChanged ok"));
    QVERIFY(run([&] { FFtp->RemoveDirectory("new dir"); }, "DirectoryDeleted ok"));
    QVERIFY(!QFileInfo::exists(serverPath("new dir")));
    QVERIFY(run([&] { FFtp->RenameFile("old name.txt", "new name.txt"); }, "FileRenamed ok"));
    QCOMPARE(readFile(serverPath("new name.txt")), QByteArray("hello"));
    QVERIFY(run([&] { FFtp->DeleteFile("new name.txt"); }, "FileDeleted ok"));
    QVERIFY(!QFileInfo::exists(serverPath("new name.txt")));
    QVERIFY(run([&] { FFtp->DeleteFile("never there"); }, "FileDeleted failed"));
    QVERIFY(run([&] { FFtp->ChangeDirectory("nowhere"); }, "DirectoryChanged failed"));

    FRec->events.clear();
    FFtp->Quit();
    QTRY_COMPARE(FRec->events, (QStringList{"info ftpiDisconnected Disconnected", "ready", "quit"}));
}

// vsftpd's anonymous login takes any password: a user it does not know is what it refuses.
void TestFtpReal::wrongPassword() {
    FFtp->SetFtpServer(host());
    FFtp->SetFtpPort(port());
    FFtp->SetUserName(FVsftpd ? QByteArray("someone") : user());
    FFtp->SetUserPassword("wrong");
    FFtp->Login();
    QVERIFY(waitFor("quit", 10000));
    QVERIFY(FRec->has("error ftpeAccessDenied"));
    QVERIFY(!FRec->has("LoggedIn ok"));
    QCOMPARE(FRec->commands().last(), QByteArray("QUIT"));
}

void TestFtpReal::listing() {
    QDir root(rootPath());
    QVERIFY(root.mkdir("docs"));
    QVERIFY(root.mkdir("release-2"));
    writeFile(serverPath("a.txt"), "a");
    writeFile(serverPath("old notes.txt"), "notes");
    writeFile(serverPath(" lead"), "x");
    QVERIFY(QFile::link("release-2", serverPath("latest")));
    QVERIFY(logIn());
    FFtp->GetListing();
    QVERIFY(waitFor("ListingDone ok"));
    QStringList dirs, files;
    for (const QByteArray& d : FFtp->DirectoryList())
        dirs << QString::fromUtf8(d);
    for (const QByteArray& f : FFtp->FileList())
        files << QString::fromUtf8(f);
    dirs.sort();
    files.sort();
    QCOMPARE(dirs, (QStringList{"docs", "latest", "release-2"}));
    QCOMPARE(files, (QStringList{" lead", "a.txt", "old notes.txt"}));
    QCOMPARE(FFtp->InitialDirectory(), homeDir());
}

// What a session knows spares commands: a listing after a listing sends neither PWD nor TYPE, a
// download whose size and time the listing gave sends neither SIZE nor MDTM, and still lands whole with
// the remote time. A CWD to an absolute path is known too; a new login knows nothing.
void TestFtpReal::setUpSparesWhatIsKnown() {
    if (FVsftpd)
        QSKIP("vsftpd lists with LIST alone, which gives a file of 2021 its day only: the exact time this "
              "test hands on as known comes from MLSD");
    QVERIFY(QDir(rootPath()).mkdir("sub"));
    const QByteArray bytes = randomBytes(300000);
    writeFile(serverPath("sub/known.bin"), bytes);
    const QDateTime then(QDate(2021, 6, 7), QTime(8, 9, 10), Qt::UTC);
    {
        QFile remote(serverPath("sub/known.bin"));
        QVERIFY(remote.open(QIODevice::ReadWrite));
        QVERIFY(remote.setFileTime(then, QFileDevice::FileModificationTime));
    }
    const auto sentSince = [this](qsizetype from) {
        return FRec->commands().mid(from);
    };
    const auto listing = [this] {
        FRec->events.clear();
        FFtp->GetListing();
        return waitFor("ListingDone ok");
    };
    const QByteArray sub = (homeDir() == "/" ? QByteArray() : homeDir()) + "/sub";
    QVERIFY(logIn());
    QVERIFY(listing());
    QCOMPARE(FFtp->CurrentDirectory(), homeDir());
    FRec->events.clear();
    FFtp->ChangeDirectory(sub);
    QVERIFY(waitFor("DirectoryChanged ok"));
    qsizetype from = FRec->commands().size();
    QVERIFY(listing());
    QVERIFY(!sentSince(from).contains("PWD"));
    QVERIFY(!sentSince(from).contains("TYPE A"));
    QCOMPARE(FFtp->CurrentDirectory(), sub);
    QCOMPARE(FFtp->Entries().size(), 1);
    const TFtpListEntry listed = FFtp->Entries().first();
    QCOMPARE(listed.Size, bytes.size());
    QCOMPARE(listed.Modified, then);

    for (int run = 0; run < 2; ++run) {
        from = FRec->commands().size();
        FRec->events.clear();
        FFtp->SetRemoteFile("known.bin");
        FFtp->SetLocalFile(localPath("known.bin"));
        FFtp->SetKnownSize(listed.Size);
        FFtp->SetKnownTime(listed.Modified);
        FFtp->RetrieveFile(false);
        QVERIFY(waitFor("FileReceived ok"));
        const QList<QByteArray> sent = sentSince(from);
        QCOMPARE(sent.count("TYPE I"), run == 0 ? 1 : 0);
        QVERIFY2(!sent.contains("SIZE known.bin") && !sent.contains("MDTM known.bin"), sent.join(", "));
        QVERIFY(readFile(FLocal.filePath("known.bin")) == bytes);
        QCOMPARE(QFileInfo(FLocal.filePath("known.bin")).lastModified().toUTC(), then);
    }

    FRec->events.clear();
    FFtp->Quit();
    QVERIFY(waitFor("quit"));
    FFtp->SetInitialDirectory({});
    QVERIFY(logIn());
    from = FRec->commands().size();
    QVERIFY(listing());
    QVERIFY(sentSince(from).contains("PWD"));
    QVERIFY(sentSince(from).contains("TYPE A"));
}

static void sizeRows() {
    QTest::addColumn<qsizetype>("size");
    // The sizes sit around the 2048-byte step in which upload() counts progress: nothing, a single
    // byte, one less, exact, one more, two steps and a byte, and a long transfer.
    for (qsizetype size : {0, 1, 2047, 2048, 2049, 4097, 8 * 1024 * 1024})
        QTest::addRow("%lld bytes", static_cast<long long>(size)) << size;
}

void TestFtpReal::download_data() {
    sizeRows();
}

void TestFtpReal::download() {
    QFETCH(qsizetype, size);
    const QByteArray bytes = randomBytes(size);
    writeFile(serverPath("remote.bin"), bytes);
    QVERIFY(logIn());
    FFtp->SetRemoteFile("remote.bin");
    FFtp->SetLocalFile(localPath("downloaded.bin"));
    FFtp->RetrieveFile(false);
    QVERIFY(waitFor("FileReceived ok", 60000));
    QCOMPARE(FRec->count("ready"), 2); // the login's and this one's
    QCOMPARE(FFtp->BytesTransferred(), size);
    QCOMPARE(
        QCryptographicHash::hash(readFile(FLocal.filePath("downloaded.bin")), QCryptographicHash::Sha256),
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// Counts and sizes are 64-bit: a file of more than 4 GiB (sparse on the server, so the test needs no
// disk) arrives whole, with its exact count, and SIZE's answer agrees with it.
void TestFtpReal::downloadBeyond4GiB() {
    QFETCH_GLOBAL(bool, passive);
    if (passive)
        QSKIP("the count does not depend on the data connection's mode; active mode covers it");
    // 4294971395 bytes. A count cut to 32 bits would come out as 4099, so the comparison below
    // would expose it.
    const qint64 size = (qint64{4} << 30) + 4099;
    {
        QFile sparse(serverPath("huge.bin"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // Extends the file without writing data, then puts three real bytes at the end. The
        // closing brace closes the file, so "end" is on disk before the server is asked for it.
        QVERIFY(sparse.resize(size - 3));
        QVERIFY(sparse.seek(size - 3));
        QCOMPARE(sparse.write("end"), qint64{3});
    }
    QVERIFY(logIn());
    QVERIFY(FFtp->HasFeature("SIZE"));
    FFtp->SetRemoteFile("huge.bin");
    // Discards the data, so the local side needs no space either; only the count and the announced
    // size are checked.
    FFtp->SetLocalFile("/dev/null");
    FFtp->RetrieveFile(false);
    QVERIFY(waitFor("FileReceived ok", 200000));
    QCOMPARE(FFtp->BytesTransferred(), size);
    QVERIFY(FRec->has("info ftpiTransferSize " + QString::number(size)));
}

void TestFtpReal::downloadIntoFullDevice_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("one block") << qsizetype{1000};
    QTest::newRow("many blocks") << qsizetype{1024 * 1024};
}

// A local file that takes no bytes: one write error, and the download stops at the first write that
// reaches the file (small pieces wait to be written together, so that may be the last one, when the data
// connection has ended; the server is told to abort), failed; the session goes on.
void TestFtpReal::downloadIntoFullDevice() {
    QFETCH(qsizetype, size);
    writeFile(serverPath("remote.bin"), randomBytes(size));
    QVERIFY(logIn());
    FFtp->SetRemoteFile("remote.bin");
    // Linux lets this device be opened but fails every write with "no space left", so the error
    // comes from writing and not from opening.
    FFtp->SetLocalFile("/dev/full");
    FFtp->RetrieveFile(false);
    QVERIFY(waitFor("FileReceived failed", 60000));
    QCOMPARE(FRec->count("error ftpeLocalFileWrite"), 1);
    // The count is of bytes received, not bytes stored: it is above zero although the file
    // accepted nothing.
    QVERIFY(FFtp->BytesTransferred() > 0);
    QVERIFY(FFtp->BytesTransferred() <= size);
    QVERIFY(!FRec->has("info ftpiTransferDone Transfer done"));
    QVERIFY2(FFtp->Connected(), qPrintable(FRec->story()));
    QVERIFY(FRec->commands().contains("ABOR"));
}

void TestFtpReal::upload_data() {
    sizeRows();
}

void TestFtpReal::upload() {
    QFETCH(qsizetype, size);
    const QByteArray bytes = randomBytes(size);
    const QString local = FLocal.filePath("to-upload.bin");
    writeFile(local, bytes);
    QFile::setPermissions(local, QFile::ReadOwner); // read-only files upload too
    QVERIFY(logIn());
    FFtp->SetRemoteFile("uploaded.bin");
    FFtp->SetLocalFile(QFile::encodeName(local));
    FFtp->StoreFile(false);
    QVERIFY(waitFor("FileStored ok", 60000));
    QCOMPARE(FFtp->BytesTransferred(), size);
    QCOMPARE(FRec->events.count(QStringLiteral("info ftpiTransferSize %1").arg(size)), 1);
    // One progress event for each started block of 2048 bytes, rounded up: 0 bytes give 0, 2048
    // give 1, 2049 give 2 and 4097 give 3.
    QCOMPARE(FRec->progress, (size + 2047) / 2048);
    QCOMPARE(QCryptographicHash::hash(readFile(serverPath("uploaded.bin")), QCryptographicHash::Sha256),
             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    // The next row writes to the same path, which a file left read-only would refuse.
    QFile::setPermissions(local, QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(local);
}

void TestFtpReal::resumedDownload() {
    const QByteArray bytes = randomBytes(100000);
    writeFile(serverPath("resume.bin"), bytes);
    // A partial local copy whose last bytes are wrong: resuming restarts 5184 bytes before its end.
    QByteArray partial = bytes.left(10000);
    // Bytes 9000 to 9999 are spoiled. They lie inside the stretch that is fetched again, so the
    // final comparison succeeds only if the client really overwrites them.
    partial.replace(9000, 1000, QByteArray(1000, 'X'));
    writeFile(FLocal.filePath("resume.bin"), partial);
    QVERIFY(logIn());
    FFtp->SetRemoteFile("resume.bin");
    FFtp->SetLocalFile(localPath("resume.bin"));
    FFtp->RetrieveFile(true);
    QVERIFY(waitFor("FileReceived ok"));
    // 10000 - 5184 = 4816. The download then carries the remaining 95184 bytes, and the count
    // covers those only, not the part already present.
    QVERIFY(FRec->commands().contains("REST 4816"));
    QCOMPARE(FFtp->BytesTransferred(), 100000 - 4816);
    QVERIFY(readFile(FLocal.filePath("resume.bin")) == bytes);
}

// The server has the first part already: SIZE says how much, REST and STOR send the rest only.
void TestFtpReal::resumedUploadSendsOnlyTheTail() {
    const QByteArray bytes = randomBytes(100000);
    writeFile(serverPath("half.bin"), bytes.left(40000));
    // pure-ftpd's session runs as nobody: the part already there must be its to write.
    QVERIFY(QFile::setPermissions(serverPath("half.bin"),
                                  QFile::permissions(serverPath("half.bin")) | QFileDevice::WriteOther));
    writeFile(FLocal.filePath("half.bin"), bytes);
    QVERIFY(logIn());
    FFtp->SetRemoteFile("half.bin");
    FFtp->SetLocalFile(localPath("half.bin"));
    FFtp->StoreFile(true);
    QVERIFY(waitFor("FileStored ok"));
    QVERIFY(FRec->commands().contains("SIZE half.bin"));
    QVERIFY(FRec->commands().contains("REST 40000"));
    QCOMPARE(FFtp->BytesTransferred(), qint64{60000});
    QVERIFY(readFile(serverPath("half.bin")) == bytes);
}

// MDTM gives a download the remote file's time; MFMT gives an upload the local file's where the server
// announces it (vsftpd does not: its upload keeps the time of the upload).
void TestFtpReal::transfersKeepModificationTime() {
    const QDateTime then(QDate(2020, 2, 29), QTime(12, 34, 56), Qt::UTC);
    writeFile(serverPath("dated.bin"), "dated");
    {
        QFile remote(serverPath("dated.bin"));
        QVERIFY(remote.open(QIODevice::ReadWrite));
        QVERIFY(remote.setFileTime(then, QFileDevice::FileModificationTime));
    }
    QVERIFY(logIn());
    FFtp->SetRemoteFile("dated.bin");
    FFtp->SetLocalFile(localPath("dated.bin"));
    FFtp->RetrieveFile(false);
    QVERIFY(waitFor("FileReceived ok"));
    QCOMPARE(QFileInfo(FLocal.filePath("dated.bin")).lastModified().toUTC(), then);
    // Asked in the same write as the data connection's command, not after the transfer: every server
    // answers it in turn.
    const QList<QByteArray> sent = FRec->commands();
    QVERIFY2(sent.indexOf("MDTM dated.bin") >= 0 &&
                 sent.indexOf("MDTM dated.bin") < sent.indexOf("RETR dated.bin"),
             sent.join(", "));
    QCOMPARE(sent.count("MDTM dated.bin"), 1);

    const QDateTime earlier(QDate(2019, 7, 1), QTime(8, 0, 0), Qt::UTC);
    writeFile(FLocal.filePath("old.bin"), "old");
    {
        QFile local(FLocal.filePath("old.bin"));
        QVERIFY(local.open(QIODevice::ReadWrite));
        QVERIFY(local.setFileTime(earlier, QFileDevice::FileModificationTime));
    }
    FFtp->SetRemoteFile("old.bin");
    FFtp->SetLocalFile(localPath("old.bin"));
    FFtp->StoreFile(false);
    QVERIFY(waitFor("FileStored ok"));
    QCOMPARE(FRec->commands().contains("MFMT 20190701080000 old.bin"), FFtp->HasFeature("MFMT"));
    if (FFtp->HasFeature("MFMT"))
        QCOMPARE(QFileInfo(serverPath("old.bin")).lastModified().toUTC(), earlier);
}

void TestFtpReal::abortThenGoOn_data() {
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

// A transfer stopped in the middle, from the loop it runs in as the window's Stop button stops it: it
// ends failed, and the same session goes on at once with a listing and a download of its own,
// whatever replies the server owed the abort (pure-ftpd answers an ABOR behind the Telnet bytes only
// while the data connection is still open; vsftpd answers only once it is closed).
void TestFtpReal::abortThenGoOn() {
    QFETCH(bool, upload);
    const qsizetype bigSize = 64 * 1024 * 1024;
    const QByteArray small = randomBytes(30001);
    writeFile(serverPath("small.bin"), small);
    const QString big = upload ? FLocal.filePath("big-up.bin") : serverPath("big.bin");
    writeFile(big, randomBytes(bigSize));
    QVERIFY(logIn());
    bool aborted = false;
    FFtp->OnFtpInfo = [&, record = FFtp->OnFtpInfo](TStarFtp* sender, FtpInfo info,
                                                    const QByteArray& addInfo) {
        record(sender, info, addInfo);
        if (info == ftpiProgress && !aborted && FFtp->BytesTransferred() > 1024 * 1024) {
            aborted = true;
            QMetaObject::invokeMethod(
                this, [this] { FFtp->AbortTransfer(); }, Qt::QueuedConnection);
        }
    };
    FFtp->SetRemoteFile(upload ? "big-up.bin" : "big.bin");
    FFtp->SetLocalFile(upload ? QFile::encodeName(big) : localPath("big.bin"));
    if (upload)
        FFtp->StoreFile(false);
    else
        FFtp->RetrieveFile(false);
    QVERIFY2(waitFor(upload ? "FileStored failed" : "FileReceived failed"), qPrintable(FRec->story()));
    QVERIFY(aborted);
    QVERIFY(FFtp->Connected());
    QVERIFY(FFtp->BytesTransferred() < bigSize);

    FFtp->GetListing();
    QVERIFY2(waitFor("ListingDone ok"),
             qPrintable(FRec->story() + "\n" + FRec->received + "\n" + FRec->sent.join()));
    QVERIFY(FFtp->FileList().contains("small.bin"));
    FFtp->SetRemoteFile("small.bin");
    FFtp->SetLocalFile(localPath("small.bin"));
    FFtp->RetrieveFile(false);
    QVERIFY2(waitFor("FileReceived ok"), qPrintable(FRec->story()));
    QVERIFY(readFile(FLocal.filePath("small.bin")) == small);
    QCOMPARE(FRec->count("quit"), 0);
    if (upload)
        QVERIFY(QFileInfo(serverPath("big-up.bin")).size() < bigSize);
}

// The local file shrinks under a running upload: the read error is reported and the operation still
// ends exactly once, whatever the server then answers to STOR.
void TestFtpReal::uploadReadErrorEndsOnce() {
    const QString local = FLocal.filePath("shrinking.bin");
    // Larger than what the upload reads ahead, so the shrinking is met by a later read.
    writeFile(local, randomBytes(4 * 1024 * 1024));
    QVERIFY(logIn());
    FFtp->SetRemoteFile("shrinking.bin");
    FFtp->SetLocalFile(QFile::encodeName(local));
    FFtp->OnFtpInfo = [&, record = FFtp->OnFtpInfo](TStarFtp* sender, FtpInfo info,
                                                    const QByteArray& addInfo) {
        record(sender, info, addInfo);
        // True just once, after the first block. The file drops from 4 MiB to 4196 bytes, so the
        // upload runs out of data long before the size it started with.
        if (info == ftpiProgress && FFtp->BytesTransferred() == 2048)
            QFile::resize(local, 4096 + 100);
    };
    FFtp->StoreFile(false);
    QVERIFY(waitFor("FileStored failed"));
    QTest::qWait(300); // let any late reply arrive
    // Both the read error and the server's answer to STOR could end the operation; only one of
    // them may raise the completion.
    QCOMPARE(FRec->count("FileStored failed"), 1);
    QCOMPARE(FRec->count("error ftpeLocalFileRead"), 1);
    QVERIFY(!FRec->has("info ftpiTransferDone Transfer done"));
    FFtp->GetListing();
    QVERIFY(waitFor("ListingDone ok"));
}

// Over IPv6 every data connection is announced with EPSV (passive) or EPRT (active), since PASV and
// PORT can only name IPv4 addresses; a listing, a download and an upload arrive whole.
void TestFtpReal::ipv6Session() {
    QFETCH_GLOBAL(TServerKind, server);
    if (server != skPyFtpd)
        QSKIP("the IPv6 session runs on pyftpdlib, the one fixture that serves ::1");
    if (!PosixSocket::listenOn("::1", 0).isValid())
        QSKIP("this machine has no IPv6 loopback (::1): the IPv6 session cannot be tested here");
    FServer = std::make_unique<PyFtpdServer>();
    FServer->setHost("::1");
    QVERIFY2(FServer->start(), FServer->output().constData());
    const QByteArray bytes = randomBytes(300000);
    writeFile(serverPath("v6.bin"), bytes);
    QVERIFY(logIn());
    FFtp->GetListing();
    QVERIFY(waitFor("ListingDone ok"));
    QCOMPARE(FFtp->FileList(), QList<QByteArray>{"v6.bin"});
    FFtp->SetRemoteFile("v6.bin");
    FFtp->SetLocalFile(localPath("v6.bin"));
    FFtp->RetrieveFile(false);
    QVERIFY(waitFor("FileReceived ok"));
    QVERIFY(readFile(FLocal.filePath("v6.bin")) == bytes);
    FFtp->SetRemoteFile("v6 copy.bin");
    FFtp->StoreFile(false);
    QVERIFY(waitFor("FileStored ok"));
    QVERIFY(readFile(serverPath("v6 copy.bin")) == bytes);

    QFETCH_GLOBAL(bool, passive);
    const QByteArray announcement = passive ? "EPSV" : "EPRT |2|::1|";
    int announced = 0;
    for (const QByteArray& command : FRec->commands()) {
        QVERIFY2(!command.startsWith("PASV") && !command.startsWith("PORT"), command.constData());
        announced += command.startsWith(announcement) ? 1 : 0;
    }
    QCOMPARE(announced, 3);
}

// Provides a main with an event loop but no GUI, so the test needs no display. The moc include
// follows because a Q_OBJECT class declared in a .cpp file needs its generated code compiled in
// the same file.
QTEST_GUILESS_MAIN(TestFtpReal)
#include "tst_ftpreal.moc"
