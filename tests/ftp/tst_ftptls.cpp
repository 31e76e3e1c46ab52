// The engine's FTP over TLS: against real servers (pyftpdlib's TLS handler, and vsftpd with its
// require_ssl_reuse=YES, which refuses every data connection that does not resume the control
// connection's TLS session) a whole session in each version and data mode, byte for byte; the host's
// decision on a certificate that fails verification; the abort under TLS; and against the scripted
// server the login when the server refuses AUTH TLS, under each mode.
#include "FtpRecorder.h"
#include "ScriptedSession.h"
#include "support/PyFtpdServer.h"
#include "support/ScratchFiles.h"
#include "support/TestCertificates.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

enum TServerKind { skPyFtpd, skVsftpd };

// The size is passed twice, as the length and as the second argument, so callers name only a
// length. The cast narrows to 32 bits, which loses nothing for the lengths used here: the largest
// is 16 << 20 = 16777216.
QByteArray RandomBytes(qsizetype Size) {
    return randomBytes(Size, static_cast<quint32>(Size));
}

// Needs the whole array written: write() gives -1 on an error, which no size equals. An empty
// array writes 0 bytes and passes, which the 0-byte file in sessionOverTls relies on. The file
// closes as the function returns, so the bytes are flushed before a server or the engine opens it.
bool WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
}

// The marker keeps an unreadable file from looking like an empty one: without it a 0-byte download
// that left no file behind would compare equal to the served file.
QByteArray ReadFile(const QString& Path) {
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One of the two real servers behind one face: where files to download go, where uploads land, and
// the CA that vouches for its certificate.
class TlsServer {
public:
    // Creates one of the two servers, and the accessors below pick theirs by whether FVsftpd is
    // set. ImplicitTls goes to vsftpd alone; the one implicit row in sessionOverTls_data names
    // that server.
    bool start(TServerKind Kind, bool ImplicitTls, QString& Why) {
        if (Kind == skVsftpd) {
            // An empty string from whyUnavailable() means that vsftpd can run here.
            if (const QString unavailable = VsftpdServer::whyUnavailable(); !unavailable.isEmpty()) {
                Why = unavailable;
                return false;
            }
            FVsftpd = std::make_unique<VsftpdServer>();
            FVsftpd->setImplicitTls(ImplicitTls);
            return FVsftpd->start(&Why);
        }
        if (!FCertificateDir.isValid() || !makeTestCertificates(FCertificateDir.path(), FCertificates, &Why))
            return false;
        FPyFtpd = std::make_unique<PyFtpdServer>();
        FPyFtpd->setTls(FCertificates.serverCert, FCertificates.serverKey);
        if (FPyFtpd->start())
            return true;
        // This start() takes no parameter for a reason, so what the server printed is handed on
        // instead.
        Why = QString::fromLocal8Bit(FPyFtpd->output());
        return false;
    }

    QByteArray host() const { return "127.0.0.1"; }
    // This accessor and its neighbours need start() to have created a server first: with neither
    // pointer set, the second branch would dereference a null FPyFtpd.
    quint16 port() const { return FVsftpd ? FVsftpd->port() : FPyFtpd->port(); }
    QByteArray user() const { return FVsftpd ? FVsftpd->user() : FPyFtpd->user(); }
    QByteArray password() const { return FVsftpd ? FVsftpd->password() : FPyFtpd->password(); }
    QString rootPath() const { return FVsftpd ? FVsftpd->rootPath() : FPyFtpd->rootPath(); }
    // uploadPath() is the directory on disk and uploadName() the name sent over FTP; both must
    // lead to the same file. For "stored.bin" vsftpd gets uploadDir() + "/stored.bin", while
    // pyftpdlib stores straight into its root.
    QString uploadPath() const { return FVsftpd ? FVsftpd->uploadPath() : FPyFtpd->rootPath(); }
    QByteArray uploadName(const QByteArray& Name) const {
        return FVsftpd ? FVsftpd->uploadDir() + '/' + Name : Name;
    }
    QString caFile() const { return FVsftpd ? FVsftpd->certificates().caFile : FCertificates.caFile; }
    QByteArray output() const { return FVsftpd ? FVsftpd->output() : FPyFtpd->output(); }

private:
    // Members are destroyed in reverse order, so both server pointers go before this directory is
    // removed with the certificate and key files in it.
    QTemporaryDir FCertificateDir;
    TestCertificates FCertificates;
    std::unique_ptr<PyFtpdServer> FPyFtpd;
    std::unique_ptr<VsftpdServer> FVsftpd;
};

} // namespace

// QTest keeps column values in a QVariant, so each enum used as a column type has to be a known
// metatype. The macro must stand outside any namespace, hence after the closing brace above.
Q_DECLARE_METATYPE(TServerKind)
Q_DECLARE_METATYPE(TFtpSecurity)
Q_DECLARE_METATYPE(TFtpTlsVersion)

class TestFtpTls : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void authRefused_data();
    void authRefused();
    void controlHandshakeFailures_data();
    void controlHandshakeFailures();
    void sessionOverTls_data();
    void sessionOverTls();
    void certificateDecision_data();
    void certificateDecision();
    void abortUnderTls_data();
    void abortUnderTls();
    void truncatedDownload_data();
    void truncatedDownload();

private:
    // Empty when the server runs, else why not.
    QString startServer(TServerKind Kind, bool ImplicitTls = false);
    bool logIn(TFtpSecurity Security, TFtpTlsVersion Version);
    bool run(const std::function<void()>& Start, const QString& Event, int TimeoutMs = 20000);
    // The engine takes paths as bytes, so the name is converted to the encoding the file system
    // uses.
    QByteArray localPath(const QString& Name) const { return QFile::encodeName(FLocal.filePath(Name)); }

    // Belongs to the test object and is not renewed by init(), so files of earlier rows stay in it
    // under the same names.
    QTemporaryDir FLocal;
    std::unique_ptr<TlsServer> FServer;
    std::unique_ptr<TStarFtp> FFtp;
    std::unique_ptr<FtpRecorder> FRec;
    // Counts the calls of OnCertificateCheck within one row; a certificate that verifies leaves it
    // at 0.
    int FCertificateChecks = 0;
};

// QTest calls this before each row, so every row gets an engine without settings or connections
// from the one before. The recorder is built on the engine and therefore comes after it.
void TestFtpTls::init() {
    QVERIFY(FLocal.isValid());
    FServer = std::make_unique<TlsServer>();
    FFtp = std::make_unique<TStarFtp>();
    FRec = std::make_unique<FtpRecorder>(*FFtp);
    FCertificateChecks = 0;
    // Leaves the bool as it arrives. It arrives false, as certificateDecision checks, so a test
    // that does not replace this handler refuses a certificate that fails verification.
    FFtp->OnCertificateCheck = [this](TStarFtp*, const TTlsCertificate&, bool&) {
        ++FCertificateChecks;
    };
}

// The recorder refers to the engine and goes first; the engine goes before the server, so it
// closes its connections while the other side is still there.
void TestFtpTls::cleanup() {
    FRec.reset();
    FFtp.reset();
    FServer.reset();
}

QString TestFtpTls::startServer(TServerKind Kind, bool ImplicitTls) {
    QString why;
    return FServer->start(Kind, ImplicitTls, why) ? QString() : why;
}

// Starts one operation and waits for its event. Clearing the list first matters because events
// repeat: the second "FileReceived ok" of a session must not be satisfied by the first. Only the
// events are cleared, so commands(), sent and errorTexts still span the session.
bool TestFtpTls::run(const std::function<void()>& Start, const QString& Event, int TimeoutMs) {
    FRec->events.clear();
    Start();
    // "quit" also ends the wait, so a session that dies fails at once and not after TimeoutMs. The
    // second has() then tells the two outcomes apart, and it also lets a caller wait for "quit"
    // itself.
    return WaitUntil([&] { return FRec->has(Event) || FRec->has("quit"); }, TimeoutMs) && FRec->has(Event);
}

// Needs a started FServer, since port and credentials come from it. Everything is set before
// Login(), and the server's own CA is trusted, so the certificate verifies without asking the
// host.
bool TestFtpTls::logIn(TFtpSecurity Security, TFtpTlsVersion Version) {
    FFtp->SetFtpServer(FServer->host());
    FFtp->SetFtpPort(FServer->port());
    FFtp->SetUserName(FServer->user());
    FFtp->SetUserPassword(FServer->password());
    FFtp->SetSecurity(Security);
    FFtp->SetTlsVersion(Version);
    FFtp->SetTrustedCertificates(QFile::encodeName(FServer->caFile()));
    return run([&] { FFtp->Login(); }, "LoggedIn ok", 10000);
}

// In the scripts "S:" is a line the server sends and "C:" a command it expects. The story is the
// complete list of recorded events in order, so an extra event fails the row as well as an absent
// one.
void TestFtpTls::authRefused_data() {
    QTest::addColumn<TFtpSecurity>("security");
    QTest::addColumn<int>("hostSays"); // -1: no handler, 0: stop, 1: go on in plain text
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("story");
    const QStringList refused{"S:220 hi", "C:AUTH TLS", "S:500 AUTH not understood"};
    // USER is answered with 230, so the login is complete without a password and the script has no
    // PASS.
    const QStringList plainLogin{"C:USER joe", "S:230 ok", "C:SYST", "S:215 UNIX", "C:FEAT", "S:502 no"};
    const QStringList loggedIn{"info ftpiConnected 127.0.0.1", "info ftpiLoggedIn Logged in", "ready",
                               "LoggedIn ok"};
    const QStringList notOffered{"info ftpiConnected 127.0.0.1", "error ftpeTlsNotOffered", "quit"};
    QTest::newRow("if offered, no handler: plain")
        << ftpsecTlsIfOffered << -1 << refused + plainLogin << loggedIn;
    QTest::newRow("if offered, the host goes on")
        << ftpsecTlsIfOffered << 1 << refused + plainLogin << loggedIn;
    QTest::newRow("if offered, the host stops") << ftpsecTlsIfOffered << 0 << refused << notOffered;
    // The handler would say yes here, but under ftpsecTlsRequired it must not be asked: the
    // expected count at the end of authRefused() is 0 for this row.
    QTest::newRow("required") << ftpsecTlsRequired << 1 << refused << notOffered;
    QTest::newRow("required, refused with 4xx")
        << ftpsecTlsRequired << -1 << QStringList{"S:220 hi", "C:AUTH TLS", "S:431 not now"} << notOffered;
}

// A server without TLS: the host decides only under ftpsecTlsIfOffered, and whenever the session does
// not go on in plain text it ends before the user name is sent.
void TestFtpTls::authRefused() {
    QFETCH(TFtpSecurity, security);
    QFETCH(int, hostSays);
    QFETCH(QStringList, script);
    QFETCH(QStringList, story);
    ScriptedSession s;
    s.ftp.SetSecurity(security);
    int asked = 0;
    if (hostSays >= 0) {
        s.ftp.OnTlsRefused = [&](TStarFtp*, bool& continuePlain) {
            ++asked;
            // The flag arrives true, which matches the row without a handler: if nobody objects,
            // ftpsecTlsIfOffered goes on in plain text. A failed QVERIFY leaves only the lambda,
            // but still marks the test as failed.
            QVERIFY(continuePlain);
            continuePlain = hostSays == 1;
        };
    }
    s.play(script);
    s.login();
    // Login() returns before the session has run, so the story is polled while the event loop
    // turns.
    QTRY_COMPARE(s.rec.story(), story.join(" | "));
    QTRY_VERIFY(s.server.done());
    QCOMPARE(s.server.failure(), QString());
    // Example: "if offered, the host stops" has hostSays 0 and expects 1 call; the row without a
    // handler has -1 and expects 0.
    QCOMPARE(asked, security == ftpsecTlsIfOffered && hostSays >= 0 ? 1 : 0);
    if (story.contains("error ftpeTlsNotOffered")) {
        // AUTH TLS is the whole conversation: neither USER nor even QUIT follows the refusal. The
        // client simply closes, which the next check waits for.
        QCOMPARE(s.server.commands(), QList<QByteArray>{"AUTH TLS"});
        QTRY_VERIFY(s.server.peerClosed());
    }
}

void TestFtpTls::controlHandshakeFailures_data() {
    QTest::addColumn<QStringList>("afterAuth");
    QTest::addColumn<QString>("error");
    // An empty list makes the test play the 234 alone; the server then stays silent, and the reply
    // timeout has to end the session.
    QTest::newRow("no answer to the handshake") << QStringList{} << "error ftpeReplyTimeout";
    // Lines that come in the clear after 234 could be anybody's: they must never pass for replies.
    QTest::newRow("plain text after 234, same read")
        << QStringList{"S:234 go ahead\r\n230 logged in without a password"} << "error ftpeUnexpectedReply";
    // The pause puts the 230 into a later read than the 234. By then the engine is in its
    // handshake, so the text is a broken TLS record and the error differs from that of the row
    // above.
    QTest::newRow("plain text instead of TLS")
        << QStringList{"S:234 go ahead", "wait 50", "S:230 logged in"} << "error ftpeTlsFailed";
    QTest::newRow("closed instead of TLS")
        << QStringList{"S:234 go ahead", "wait 50", "close"} << "error ftpeTlsFailed";
}

// When the control connection's handshake cannot complete, the session ends with its reason and the
// user name is never sent.
void TestFtpTls::controlHandshakeFailures() {
    QFETCH(QStringList, afterAuth);
    QFETCH(QString, error);
    ScriptedSession s;
    s.ftp.SetSecurity(ftpsecTlsRequired);
    // Kept short so that the silent server's row ends well within the 5000 ms wait below.
    s.ftp.SetTimeOutReply(1);
    s.play({"S:220 hi", "C:AUTH TLS"});
    if (afterAuth.isEmpty())
        s.play({"S:234 go ahead"});
    for (const QString& step : afterAuth) {
        // "wait N" is this test's own step and play() does not see it: for "wait 50", mid(5) is
        // "50". Other steps, "close" included, go to the script in order.
        if (step.startsWith("wait "))
            s.server.wait(step.mid(5).toInt());
        else
            s.play({step});
    }
    s.login();
    QVERIFY(WaitUntil([&] { return s.rec.has("quit"); }, 5000));
    QVERIFY2(s.rec.has(error), qPrintable(s.rec.story()));
    QVERIFY(!s.rec.has("LoggedIn ok"));
    for (const QByteArray& command : s.server.commands())
        QVERIFY(!command.startsWith("USER"));
    // Where the script closes the connection itself there is no client close to wait for.
    if (!afterAuth.contains("close"))
        QTRY_VERIFY(s.server.peerClosed());
}

// Two servers, two versions and two data modes make eight rows; the implicit TLS row is the ninth.
void TestFtpTls::sessionOverTls_data() {
    QTest::addColumn<TServerKind>("server");
    QTest::addColumn<TFtpTlsVersion>("version");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("implicitTls");
    for (const auto& [server, serverName] : {std::pair{skPyFtpd, "pyftpdlib"}, std::pair{skVsftpd, "vsftpd"}})
        for (const auto& [version, versionName] :
             {std::pair{ftptls12, "TLS 1.2"}, std::pair{ftptls13, "TLS 1.3"}})
            for (const bool passive : {false, true})
                QTest::addRow("%s, %s, %s", serverName, versionName, passive ? "passive" : "active")
                    << server << version << passive << false;
    QTest::newRow("vsftpd, implicit TLS, passive") << skVsftpd << ftptlsAny << true << true;
}

// One session: a listing, eight downloads and an upload, each on a data connection of its own that
// resumes the control connection's TLS session, every file byte for byte. vsftpd refuses any data
// connection that does not resume.
void TestFtpTls::sessionOverTls() {
    QFETCH(TServerKind, server);
    QFETCH(TFtpTlsVersion, version);
    QFETCH(bool, passive);
    QFETCH(bool, implicitTls);
    // Asked before startServer(), which would return the same reason as a failure: a machine
    // without vsftpd skips these rows and still passes.
    if (server == skVsftpd && !VsftpdServer::whyUnavailable().isEmpty())
        QSKIP(qPrintable("vsftpd cannot run here: " + VsftpdServer::whyUnavailable()));
    const QString why = startServer(server, implicitTls);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The sizes include the edges: an empty file, a single byte, and 16384, the most one TLS
    // record can carry, followed by 16385, which needs a second record.
    const QList<qsizetype> sizes{0, 1, 2048, 16384, 16385, 100000, 262144, 1048583};
    for (int i = 0; i < sizes.size(); ++i)
        QVERIFY(WriteFile(FServer->rootPath() + QStringLiteral("/file%1.bin").arg(i), RandomBytes(sizes[i])));
    FFtp->SetPassive(passive);
    QVERIFY2(logIn(implicitTls ? ftpsecImplicitTls : ftpsecTlsRequired, version),
             qPrintable(FRec->story() + '\n' + FServer->output()));
    // For ftptlsAny this yields "TLSv1.3", but the comparison is skipped then, as the two sides
    // are free to agree on either version.
    const QByteArray protocol = version == ftptls12 ? "TLSv1.2" : "TLSv1.3";
    if (version != ftptlsAny)
        QCOMPARE(FFtp->TlsProtocol(), protocol);
    QVERIFY(FRec->has("info ftpiTlsEstablished " + FFtp->TlsProtocol() + ' ' + FFtp->TlsCipher()));
    // The host is asked only about a certificate that fails, and logIn() trusts the CA that signed
    // this one.
    QCOMPARE(FCertificateChecks, 0);
    // The password never shows, encrypted connection or not.
    QVERIFY(FRec->sent.contains("PASS ********\r\n"));
    // This check guards the next one: without PBSZ 0, indexOf() gives -1, and -1 + 1 = 0 would
    // match a PROT P sent as the first command.
    QVERIFY(FRec->commands().indexOf("PBSZ 0") >= 0);
    QCOMPARE(FRec->commands().indexOf("PROT P"), FRec->commands().indexOf("PBSZ 0") + 1);

    QVERIFY2(run([&] { FFtp->GetListing(); }, "ListingDone ok"), qPrintable(FRec->story()));
    for (int i = 0; i < sizes.size(); ++i)
        QVERIFY(FFtp->FileList().contains(QByteArray("file") + QByteArray::number(i) + ".bin"));

    // The listing's sizes spare SIZE; the type is set once for all downloads.
    const QList<TFtpListEntry> listed = FFtp->Entries();
    for (int i = 0; i < sizes.size(); ++i) {
        const QString name = QStringLiteral("file%1.bin").arg(i);
        FFtp->SetRemoteFile(name.toLatin1());
        FFtp->SetLocalFile(localPath(name));
        for (const TFtpListEntry& entry : listed)
            if (entry.Name == name.toLatin1())
                FFtp->SetKnownSize(entry.Size);
        QVERIFY2(run([&] { FFtp->RetrieveFile(false); }, "FileReceived ok"),
                 qPrintable(name + ": " + FRec->story() + '\n' + FServer->output()));
        QVERIFY2(ReadFile(FLocal.filePath(name)) == ReadFile(FServer->rootPath() + '/' + name),
                 qPrintable(name));
    }

    QCOMPARE(FRec->commands().count("TYPE I"), 1);
    for (const QByteArray& command : FRec->commands())
        QVERIFY2(!command.startsWith("SIZE "), command.constData());

    const QByteArray upload = RandomBytes(1048579);
    QVERIFY(WriteFile(FLocal.filePath("upload.bin"), upload));
    FFtp->SetLocalFile(localPath("upload.bin"));
    FFtp->SetRemoteFile(FServer->uploadName("stored.bin"));
    QVERIFY2(run([&] { FFtp->StoreFile(false); }, "FileStored ok"), qPrintable(FRec->story()));
    QCOMPARE(FFtp->BytesTransferred(), qint64(upload.size()));
    // The server has answered, so the file is complete on its disk.
    QVERIFY(ReadFile(FServer->uploadPath() + "/stored.bin") == upload);
    // run() cleared the events before the upload, so this covers the upload alone: its data
    // connection must not be reported as a newly established TLS session.
    QCOMPARE(FRec->count("info ftpiTlsEstablished " + FFtp->TlsProtocol() + ' ' + FFtp->TlsCipher()), 0);
    QVERIFY(run([&] { FFtp->Quit(); }, "quit"));
}

void TestFtpTls::certificateDecision_data() {
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("accept");
    QTest::newRow("self-signed, refused") << false << false;
    QTest::newRow("self-signed, accepted") << false << true;
    QTest::newRow("expired, refused") << true << false;
    QTest::newRow("expired, accepted") << true << true;
}

// A certificate that fails verification reaches the host with what it needs to decide; a refusal
// ends the session before the user name is sent, an acceptance logs in.
void TestFtpTls::certificateDecision() {
    QFETCH(bool, expired);
    QFETCH(bool, accept);
    // Declared before the server, so the certificate files outlive it. The test runs its own
    // server because TlsServer offers only the certificate that verifies.
    QTemporaryDir certificateDir;
    TestCertificates certificates;
    QString why;
    QVERIFY2(makeTestCertificates(certificateDir.path(), certificates, &why), qPrintable(why));
    PyFtpdServer server;
    server.setTls(expired ? certificates.expiredCert : certificates.selfSignedCert,
                  expired ? certificates.expiredKey : certificates.selfSignedKey);
    QVERIFY2(server.start(), server.output().constData());
    TTlsCertificate seen;
    // Replaces the handler from init(), so it has to do the counting itself.
    FFtp->OnCertificateCheck = [&](TStarFtp*, const TTlsCertificate& certificate, bool& accepted) {
        ++FCertificateChecks;
        seen = certificate;
        QVERIFY(!accepted);
        accepted = accept;
    };
    FFtp->SetFtpServer("127.0.0.1");
    FFtp->SetFtpPort(server.port());
    FFtp->SetUserName(server.user());
    FFtp->SetUserPassword(server.password());
    FFtp->SetSecurity(ftpsecTlsRequired);
    // The CA is trusted here as well, so the handler is called because of the certificate and not
    // for want of a CA.
    FFtp->SetTrustedCertificates(QFile::encodeName(certificates.caFile));
    FFtp->Login();
    // run() does not fit here, because it treats "quit" as a failure, and in the refused rows that
    // is the right end.
    QVERIFY(WaitUntil([&] { return FRec->has("LoggedIn ok") || FRec->has("quit"); }, 10000));
    QCOMPARE(FCertificateChecks, 1);
    QCOMPARE(seen.Expired, expired);
    QCOMPARE(seen.Sha256,
             certificateSha256(expired ? certificates.expiredCert : certificates.selfSignedCert));
    QVERIFY(!seen.Problem.isEmpty());
    QVERIFY(!seen.Subject.isEmpty());
    QVERIFY(seen.NotBefore.isValid() && seen.NotAfter.isValid());
    // Checks the dates against the clock, so the Expired flag and the reported validity period
    // cannot contradict each other unnoticed.
    QCOMPARE(seen.NotAfter < QDateTime::currentDateTimeUtc(), expired);
    if (accept) {
        QVERIFY(FRec->has("LoggedIn ok"));
        // A listing needs a data connection, so the acceptance has to hold for more than the
        // control connection.
        QVERIFY2(run([&] { FFtp->GetListing(); }, "ListingDone ok"), qPrintable(FRec->story()));
    } else {
        QVERIFY(FRec->has("error ftpeCertificateRejected"));
        QVERIFY(FRec->errorTexts.last().contains(seen.Problem));
        QVERIFY(!FRec->commands().contains("USER " + server.user()));
    }
}

void TestFtpTls::abortUnderTls_data() {
    QTest::addColumn<TServerKind>("server");
    QTest::addColumn<TFtpTlsVersion>("version");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("upload");
    for (const bool upload : {false, true}) {
        const char* what = upload ? "upload" : "download";
        QTest::addRow("pyftpdlib, passive, %s", what) << skPyFtpd << ftptlsAny << true << upload;
        QTest::addRow("pyftpdlib, active, %s", what) << skPyFtpd << ftptlsAny << false << upload;
        QTest::addRow("vsftpd, TLS 1.2, passive, %s", what) << skVsftpd << ftptls12 << true << upload;
        QTest::addRow("vsftpd, TLS 1.3, active, %s", what) << skVsftpd << ftptls13 << false << upload;
    }
}

// A transfer stopped at its first bytes ends as failed, and the session goes on: the next download
// resumes the TLS session (vsftpd refuses it otherwise) and arrives whole.
void TestFtpTls::abortUnderTls() {
    QFETCH(TServerKind, server);
    QFETCH(TFtpTlsVersion, version);
    QFETCH(bool, passive);
    QFETCH(bool, upload);
    if (server == skVsftpd && !VsftpdServer::whyUnavailable().isEmpty())
        QSKIP(qPrintable("vsftpd cannot run here: " + VsftpdServer::whyUnavailable()));
    const QString why = startServer(server);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // 16777216 bytes, so that stopping at the first progress report leaves most of the file
    // untransferred; the BytesTransferred() check below depends on that.
    const qsizetype bigSize = 16 << 20;
    // The source of the transfer: the local directory for an upload, the server's root for a
    // download.
    QVERIFY(WriteFile(upload ? FLocal.filePath("big.bin") : FServer->rootPath() + "/big.bin",
                      RandomBytes(bigSize)));
    const QByteArray small = RandomBytes(30001);
    QVERIFY(WriteFile(FServer->rootPath() + "/small.bin", small));
    FFtp->SetPassive(passive);
    QVERIFY2(logIn(ftpsecTlsRequired, version), qPrintable(FRec->story() + '\n' + FServer->output()));

    bool aborted = false;
    // Wraps the recorder's handler. The capture copies it before the assignment replaces it;
    // without the call to record() the recorder would see no info events from here on.
    FFtp->OnFtpInfo = [&, record = FFtp->OnFtpInfo](TStarFtp* sender, FtpInfo info,
                                                    const QByteArray& addInfo) {
        record(sender, info, addInfo);
        // The flag limits the abort to one call. The handler stays installed, so without it the
        // progress of small.bin would abort that download too.
        if (info == ftpiProgress && !aborted) {
            aborted = true;
            FFtp->AbortTransfer();
        }
    };
    FFtp->SetLocalFile(localPath("big.bin"));
    if (upload) {
        FFtp->SetRemoteFile(FServer->uploadName("big.bin"));
        QVERIFY2(run([&] { FFtp->StoreFile(false); }, "FileStored failed"), qPrintable(FRec->story()));
    } else {
        FFtp->SetRemoteFile("big.bin");
        QVERIFY2(run([&] { FFtp->RetrieveFile(false); }, "FileReceived failed"), qPrintable(FRec->story()));
    }
    QVERIFY(aborted);
    QVERIFY(FFtp->BytesTransferred() < bigSize);
    QVERIFY(FFtp->Connected());

    // Upload rows also go on with a download, so the data direction changes after the abort.
    FFtp->SetRemoteFile("small.bin");
    FFtp->SetLocalFile(localPath("small.bin"));
    QVERIFY2(run([&] { FFtp->RetrieveFile(false); }, "FileReceived ok"),
             qPrintable(FRec->story() + '\n' + FRec->received + FRec->commands().join('|')));
    QVERIFY(ReadFile(FLocal.filePath("small.bin")) == small);
}

void TestFtpTls::truncatedDownload_data() {
    QTest::addColumn<bool>("passive");
    QTest::newRow("active") << false;
    QTest::newRow("passive") << true;
}

// A server that ends a download without close_notify may have lost its tail on the way, whatever its
// 226 says: the download fails with ftpeTlsTruncated and the reason, and the session goes on.
void TestFtpTls::truncatedDownload() {
    QFETCH(bool, passive);
    QTemporaryDir certificateDir;
    TestCertificates certificates;
    QString why;
    QVERIFY2(makeTestCertificates(certificateDir.path(), certificates, &why), qPrintable(why));
    PyFtpdServer server;
    // This certificate verifies under the trusted CA, so the cut connection is the only thing
    // wrong in the session.
    server.setTls(certificates.serverCert, certificates.serverKey);
    server.setTruncateDownloads(true);
    QVERIFY2(server.start(), server.output().constData());
    const QByteArray contents = RandomBytes(200003);
    QVERIFY(WriteFile(server.rootPath() + "/cut.bin", contents));
    FFtp->SetPassive(passive);
    FFtp->SetFtpServer("127.0.0.1");
    FFtp->SetFtpPort(server.port());
    FFtp->SetUserName(server.user());
    FFtp->SetUserPassword(server.password());
    FFtp->SetSecurity(ftpsecTlsRequired);
    FFtp->SetTrustedCertificates(QFile::encodeName(certificates.caFile));
    QVERIFY2(run([&] { FFtp->Login(); }, "LoggedIn ok", 10000), qPrintable(FRec->story()));

    FFtp->SetRemoteFile("cut.bin");
    FFtp->SetLocalFile(localPath("cut.bin"));
    QVERIFY2(run([&] { FFtp->RetrieveFile(false); }, "FileReceived failed"), qPrintable(FRec->story()));
    QCOMPARE(FRec->count("error ftpeTlsTruncated"), 1);
    QVERIFY(FRec->errorTexts.last().contains("close_notify"));
    QVERIFY(FFtp->Connected());
    // A further command with a data connection of its own shows that replies and commands are
    // still in step after the failed download.
    QVERIFY2(run([&] { FFtp->GetListing(); }, "ListingDone ok"), qPrintable(FRec->story()));
    QVERIFY(FFtp->FileList().contains("cut.bin"));
}

// The sockets need an event loop, which a QCoreApplication provides; nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestFtpTls)
#include "tst_ftptls.moc"
