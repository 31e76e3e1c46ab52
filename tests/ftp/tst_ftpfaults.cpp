// The engine against servers that fail or misbehave: a transfer that did not wholly happen never ends
// as a success, a reply nobody waits for never answers the next operation, a silent server never
// holds the session for ever, and the user's local file is never lost to a download that did not run.
#include "ScriptedSession.h"
#include "support/FaultRelay.h"
#include "support/PureFtpdServer.h"
#include "support/PyFtpdServer.h"
#include "support/ScratchFiles.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>

namespace {

// What the scripted server does once the client is logged in and has asked for f.bin.
using FaultScript = std::function<void(ScriptedSession& s, bool passive)>;

const QByteArray OldContent = "the copy the user had";

// TYPE I, the data connection in the row's mode, RETR f.bin and the preliminary reply; in active mode
// the server connects right after it.
void StartDownload(ScriptedSession& s, bool passive, const QByteArray& preliminary) {
    scriptRetrieveStart(s.server, "f.bin", preliminary,
                        passive ? ScriptedFtpServer::passiveReply(s.server.listenPassive()) : QByteArray());
    if (!passive)
        s.server.dataConnect();
}

QByteArray Bytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

int OpenDescriptors() {
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::Files).size());
}

enum TServerKind { skPyFtpd, skPureFtpd, skVsftpd };

// One real server of the row's kind, plain, started on a free port; why() says why it could not be.
class RealServer {
public:
    explicit RealServer(TServerKind Kind) {
        if (Kind == skPureFtpd) {
            if (FWhy = PureFtpdServer::whyUnavailable(); FWhy.isEmpty()) {
                FPure = std::make_unique<PureFtpdServer>();
                FPure->start(&FWhy);
            }
        } else if (Kind == skVsftpd) {
            if (FWhy = VsftpdServer::whyUnavailable(); FWhy.isEmpty()) {
                FVsftpd = std::make_unique<VsftpdServer>();
                FVsftpd->setPlain(true);
                FVsftpd->start(&FWhy);
            }
        } else {
            FPy = std::make_unique<PyFtpdServer>();
            if (!FPy->start())
                FWhy = QString::fromLocal8Bit(FPy->output());
        }
    }
    // Empty when the server runs; otherwise unavailable() tells a missing server from a failed start.
    QString why() const { return FWhy; }
    bool unavailable() const { return !FPy && !FPure && !FVsftpd; }

    QByteArray host() const { return FPure ? FPure->host() : FVsftpd ? FVsftpd->host() : FPy->host(); }
    quint16 port() const { return FPure ? FPure->port() : FVsftpd ? FVsftpd->port() : FPy->port(); }
    // Logs Ftp in through the given port (a relay's, say) into the folder where files may be stored.
    void logIn(TStarFtp& Ftp, quint16 Port) const {
        Ftp.SetFtpServer(host());
        Ftp.SetFtpPort(Port);
        Ftp.SetUserName(FPure ? FPure->user() : FVsftpd ? FVsftpd->user() : FPy->user());
        Ftp.SetUserPassword(FPure ? FPure->password() : FVsftpd ? FVsftpd->password() : FPy->password());
        Ftp.SetInitialDirectory(FVsftpd ? FVsftpd->uploadDir() : QByteArray());
        Ftp.Login();
    }
    // Where a stored file named Name is on the server's disk.
    QString stored(const QString& Name) const {
        return (FPure ? FPure->rootPath() : FVsftpd ? FVsftpd->uploadPath() : FPy->rootPath()) + '/' + Name;
    }

private:
    QString FWhy;
    std::unique_ptr<PyFtpdServer> FPy;
    std::unique_ptr<PureFtpdServer> FPure;
    std::unique_ptr<VsftpdServer> FVsftpd;
};

// The scripted side of an active-mode STOR of up.bin, with a reply time-out of one second: the data
// connection is open once this returns.
void scriptActiveUpload(ScriptedSession& s) {
    s.ftp.SetTimeOutReply(1);
    s.play({"C:TYPE I", "S:200 ok"});
    s.server.expectPrefix("PORT ");
    s.play({"S:200 ok", "C:STOR up.bin", "S:150 go"});
    s.server.dataConnect();
}

} // namespace

Q_DECLARE_METATYPE(FaultScript)
Q_DECLARE_METATYPE(TServerKind)

class TestFtpFaults : public QObject {
    Q_OBJECT
private slots:
    void downloadFaults_data();
    void downloadFaults();
    void controlLostLeavesNoDescriptor();
    void staleReplyNeverAnswersNextOperation_data();
    void staleReplyNeverAnswersNextOperation();
    void silenceEndsByTimeOut_data();
    void silenceEndsByTimeOut();
    void silentGreetingEndsLogin();
    void unreadUploadEndsByTimeOut();
    void unclosedUploadEndsByTimeOut();
    void uploadCutShortNeverSucceeds_data();
    void uploadCutShortNeverSucceeds();
    void slowTransferNeverTimesOut();
    void endlessListingLineStops();
    void noopThrownAwayAfterAbort();

private:
    QTemporaryDir FDir;
};

// Each row: what the server does, the events the engine raises, and what is left of the user's file
// (which held OldContent before).
void TestFtpFaults::downloadFaults_data() {
    QTest::addColumn<bool>("passive");
    QTest::addColumn<FaultScript>("script");
    QTest::addColumn<QStringList>("story");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("connected");

    struct Row {
        const char* name;
        FaultScript script;
        QStringList story;
        QByteArray file;
        bool connected;
    };
    const QByteArray half = Bytes(500000);
    const QByteArray part = Bytes(200000);
    const Row rows[] = {
        {"fewer bytes than the 150 announced",
         [half](ScriptedSession& s, bool passive) {
             StartDownload(s, passive, "150 Opening BINARY mode data connection for f.bin (1000000 bytes)");
             s.server.dataSend(half);
             s.server.dataClose();
             s.server.wait(100);
             s.play({"S:226 Transfer complete"});
         },
         {"info ftpiTransferSize 1000000", "info ftpiTransferDone Transfer done", "error ftpeDataConnection",
          "ready", "FileReceived failed"},
         half,
         true},
        {"control connection lost in the middle",
         [part](ScriptedSession& s, bool passive) {
             StartDownload(s, passive, "150 Opening BINARY mode data connection for f.bin (2000000 bytes)");
             s.server.dataSend(part);
             s.server.wait(500);
             s.play({"close"});
         },
         {"info ftpiTransferSize 2000000", "error ftpeConnectionClosed", "info ftpiDisconnected Disconnected",
          "ready", "FileReceived failed", "quit"},
         part,
         false},
        {"control connection lost before RETR is answered",
         [](ScriptedSession& s, bool passive) {
             s.play({"C:TYPE I", "S:200 type set"});
             if (passive) {
                 s.play({"C:PASV"});
                 s.server.reply(ScriptedFtpServer::passiveReply(s.server.listenPassive()));
             } else {
                 s.server.expectPrefix("PORT ");
                 s.play({"S:200 port ok"});
             }
             s.play({"C:RETR f.bin", "close"});
         },
         {"error ftpeConnectionClosed", "info ftpiDisconnected Disconnected", "ready", "FileReceived failed",
          "quit"},
         OldContent,
         false},
        {"RETR refused",
         [](ScriptedSession& s, bool passive) {
             scriptRetrieveStart(s.server, "f.bin", "550 no such file",
                                 passive ? ScriptedFtpServer::passiveReply(s.server.listenPassive())
                                         : QByteArray());
         },
         {"info ftpiCommandFailed", "ready", "FileReceived failed"},
         OldContent,
         true},
    };
    for (const Row& row : rows) {
        for (const bool passive : {false, true}) {
            QTest::addRow("%s, %s", passive ? "passive" : "active", row.name)
                << passive << row.script << row.story << row.file << row.connected;
        }
    }
}

void TestFtpFaults::downloadFaults() {
    QFETCH(bool, passive);
    QFETCH(FaultScript, script);
    QFETCH(QStringList, story);
    QFETCH(QByteArray, file);
    QFETCH(bool, connected);
    const QString local = FDir.filePath("f.bin");
    QVERIFY(writeBytes(QFile::encodeName(local), OldContent));
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    s.ftp.SetPassive(passive);
    script(s, passive);
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(local));
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.rec.has("FileReceived failed") || s.rec.has("FileReceived ok"));
    QTest::qWait(50);
    QCOMPARE(s.rec.story(), story.join(" | "));
    QCOMPARE(readBytes(QFile::encodeName(local)), file);
    QCOMPARE(s.ftp.Connected(), connected);
}

// The data connection, its listener and the local file all go with the control connection. Counted
// before the download, the process ends with both control sockets fewer and one more: the server's
// end of the data connection, which it keeps open.
void TestFtpFaults::controlLostLeavesNoDescriptor() {
    for (const bool passive : {false, true}) {
        ScriptedSession s;
        QVERIFY(s.loggedIn());
        s.ftp.SetPassive(passive);
        StartDownload(s, passive, "150 sending (2000000 bytes)");
        s.server.dataSend(Bytes(100000));
        s.server.wait(200);
        s.play({"close"});
        const int before = OpenDescriptors();
        s.ftp.SetRemoteFile("f.bin");
        s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("lost.bin")));
        s.ftp.RetrieveFile(false);
        QTRY_VERIFY(s.rec.has("quit"));
        QVERIFY(s.rec.has("FileReceived failed"));
        QTRY_COMPARE(OpenDescriptors(), before - 1);
    }
}

// A reply that no command awaits (a second 226) is dropped, whether it comes in the same read as the
// real one or later: the next download sends its own commands, gets its own replies and its file.
void TestFtpFaults::staleReplyNeverAnswersNextOperation_data() {
    QTest::addColumn<bool>("sameRead");
    QTest::newRow("in the same read") << true;
    QTest::newRow("waiting unread when the next operation starts") << false;
}

void TestFtpFaults::staleReplyNeverAnswersNextOperation() {
    QFETCH(bool, sameRead);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    scriptListingStart(s.server, "/");
    s.server.dataSend(unixFile("f.bin") + "\r\n");
    s.server.dataClose();
    s.server.wait(100);
    s.server.reply(sameRead ? "226 done\r\n226 done again\r\n" : "226 done\r\n");
    // The size in the 150 shows in the story only if the 150 is taken as RETR's own reply.
    scriptRetrieveStart(s.server, "f.bin", "150 sending (9 bytes)");
    s.server.dataConnect();
    s.server.dataSend("new bytes");
    s.server.dataClose();
    s.play({"S:226 done"});
    const QString local = FDir.filePath("stale.bin");
    QVERIFY(writeBytes(QFile::encodeName(local), OldContent));
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(local));
    s.rec.onCompletion = [&](const QString& event) {
        if (event != "ListingDone ok")
            return;
        // Written now and given time to arrive, without a round of the loop: the second 226 waits in
        // the client's socket, unread, when the download starts.
        if (!sameRead) {
            QVERIFY(s.server.replyNow("226 done again\r\n"));
            QThread::msleep(100);
        }
        s.ftp.RetrieveFile(false);
    };
    s.rec.events.clear();
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("FileReceived ok") || s.rec.has("FileReceived failed"));
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.rec.story(),
             QString("info ftpiListingReady Listing ready | info ftpiTransferDone Transfer done | "
                     "ready | ListingDone ok | info ftpiTransferSize 9 | info ftpiTransferDone "
                     "Transfer done | ready | FileReceived ok"));
    QCOMPARE(readBytes(QFile::encodeName(local)), QByteArray("new bytes"));
}

// A server that stops answering, or a data connection that stops moving, ends the session after
// TimeOutReply seconds with its own error; the operation that waited reports the failure.
void TestFtpFaults::silenceEndsByTimeOut_data() {
    QTest::addColumn<FaultScript>("script");
    QTest::addColumn<QString>("completion");
    QTest::newRow("a command never answered")
        << FaultScript([](ScriptedSession& s, bool) { s.play({"C:TYPE I"}); }) << "FileReceived failed";
    QTest::newRow("a download that stops moving") << FaultScript([](ScriptedSession& s, bool passive) {
        StartDownload(s, passive, "150 sending");
        s.server.dataSend(Bytes(3000));
    }) << "FileReceived failed";
}

void TestFtpFaults::silenceEndsByTimeOut() {
    QFETCH(FaultScript, script);
    QFETCH(QString, completion);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.ftp.SetTimeOutReply(1);
    s.rec.events.clear();
    script(s, false);
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("silent.bin")));
    QElapsedTimer waited;
    waited.start();
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.has("quit"), 5000);
    QVERIFY(waited.elapsed() >= 900);
    QVERIFY2(s.rec.story().endsWith("error ftpeReplyTimeout | ready | " + completion + " | quit"),
             qPrintable(s.rec.story()));
    QVERIFY(!s.ftp.Connected());
}

// The greeting never comes: the login ends by the time-out too.
void TestFtpFaults::silentGreetingEndsLogin() {
    ScriptedSession s;
    s.ftp.SetTimeOutReply(1);
    s.server.expect("USER joe");
    s.login();
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.has("quit"), 5000);
    QCOMPARE(s.rec.story(), QString("info ftpiConnected 127.0.0.1 | error ftpeReplyTimeout | ready | quit"));
}

// A server that stops reading an upload leaves the connection full: the wait for room ends by the
// time-out like any silence, and the upload fails.
void TestFtpFaults::unreadUploadEndsByTimeOut() {
    const QString local = FDir.filePath("unread.bin");
    QVERIFY(writeBytes(QFile::encodeName(local), Bytes(32 * 1024 * 1024)));
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    scriptActiveUpload(s);
    s.server.dataStopReading();
    s.rec.events.clear();
    s.ftp.SetRemoteFile("up.bin");
    s.ftp.SetLocalFile(QFile::encodeName(local));
    QElapsedTimer waited;
    waited.start();
    s.ftp.StoreFile(false);
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.has("quit"), 8000);
    QVERIFY(waited.elapsed() >= 900);
    QVERIFY2(s.rec.story().endsWith("error ftpeReplyTimeout | ready | FileStored failed | quit"),
             qPrintable(s.rec.story()));
    QVERIFY(s.ftp.BytesTransferred() < 32 * 1024 * 1024);
}

// The server takes every byte and the upload's end and answers 226, but never closes its side of the
// data connection: nothing shows that it read the end, so the upload is not done, and the wait for that
// close ends with the reply time-out.
void TestFtpFaults::unclosedUploadEndsByTimeOut() {
    const QString local = FDir.filePath("unclosed.bin");
    const QByteArray bytes = Bytes(100 * 1000);
    QVERIFY(writeBytes(QFile::encodeName(local), bytes));
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    scriptActiveUpload(s);
    s.play({"S:226 stored"});
    s.rec.events.clear();
    s.ftp.SetRemoteFile("up.bin");
    s.ftp.SetLocalFile(QFile::encodeName(local));
    s.ftp.StoreFile(false);
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.has("quit"), 8000);
    QVERIFY2(s.rec.story().endsWith("error ftpeReplyTimeout | ready | FileStored failed | quit"),
             qPrintable(s.rec.story()));
    QVERIFY(s.server.dataPeerClosed());
    QVERIFY(s.server.dataReceived() == bytes);
}

void TestFtpFaults::uploadCutShortNeverSucceeds_data() {
    QTest::addColumn<TServerKind>("server");
    QTest::newRow("pyftpdlib") << skPyFtpd;
    QTest::newRow("pure-ftpd") << skPureFtpd;
    QTest::newRow("vsftpd") << skVsftpd;
}

// The upload's data connection is closed after 256 KiB of 1 MiB, in order towards the server and, as a
// server that stops reading closes, with the rest unread towards the client: all of it already went
// into the kernel's buffers, so every send succeeded, and the server saw an orderly end and may answer
// 226 over its short file. The upload fails all the same, and is never reported whole.
void TestFtpFaults::uploadCutShortNeverSucceeds() {
    QFETCH(TServerKind, server);
    const RealServer real(server);
    if (real.unavailable())
        QSKIP(qPrintable(real.why()));
    QVERIFY2(real.why().isEmpty(), qPrintable(real.why()));
    FaultRelay relay(real.host(), real.port());
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    const qint64 cut = 256 * 1024;
    relay.faultAt(frCloseUnread, rkData, 0, cut);
    const QString local = FDir.filePath("cut-short.bin");
    QVERIFY(writeBytes(QFile::encodeName(local), Bytes(1024 * 1024)));

    TStarFtp ftp;
    FtpRecorder rec(ftp);
    ftp.SetPassive(true);
    ftp.SetTimeOutReply(10);
    real.logIn(ftp, relay.port());
    QVERIFY2(WaitUntil([&] { return rec.has("LoggedIn ok"); }, 10000), qPrintable(rec.story()));
    rec.events.clear();
    ftp.SetRemoteFile("cut-short.bin");
    ftp.SetLocalFile(QFile::encodeName(local));
    ftp.StoreFile(false);
    QVERIFY2(WaitUntil([&] { return rec.has("FileStored ok") || rec.has("quit"); }, 20000),
             qPrintable(rec.story()));
    QVERIFY2(rec.has("error ftpeDataConnection"), qPrintable(rec.story()));
    QVERIFY2(!rec.has("FileStored ok") && !rec.has("info ftpiTransferDone Transfer done"),
             qPrintable(rec.story()));
    // The fault is the one a user would meet: the server never got more than the first 256 KiB.
    const QString storedPath = real.stored("cut-short.bin");
    QVERIFY(WaitUntil([&] { return QFileInfo::exists(storedPath); }, 10000));
    const QFileInfo stored(storedPath);
    QVERIFY2(stored.size() <= cut, qPrintable(QString::number(stored.size())));
}

// A slow transfer that keeps moving never times out.
void TestFtpFaults::slowTransferNeverTimesOut() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.ftp.SetTimeOutReply(1);
    s.rec.events.clear();
    StartDownload(s, false, "150 sending (4000 bytes)");
    // Two and a half seconds in all, but never a second without a byte.
    for (int i = 0; i < 5; ++i) {
        s.server.dataSend(Bytes(800));
        s.server.wait(500);
    }
    s.server.dataClose();
    s.play({"S:226 done"});
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("slow.bin")));
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.has("FileReceived ok") || s.rec.has("quit"), 10000);
    QVERIFY2(s.rec.has("FileReceived ok"), qPrintable(s.rec.story()));
    QVERIFY(s.ftp.Connected());
}

// A listing line that never ends is cut off at 64 KiB: the listing stops with an error, through the
// abort, and the session goes on.
void TestFtpFaults::endlessListingLineStops() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    scriptListingStart(s.server, "/");
    s.server.dataSend(QByteArray(70 * 1024, 'x'));
    s.server.expectAbort();
    s.play({"S:426 aborted", "S:226 abort done", "C:NOOP", "S:200 ok"});
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone failed") || s.rec.has("quit"));
    QCOMPARE(s.rec.story(), QString("error ftpeUnexpectedReply | ready | ListingDone failed"));
    QCOMPARE(s.server.failure(), QString());
    QVERIFY(s.rec.listingLines.isEmpty());
    QVERIFY(s.ftp.Connected());
}

// A server that throws away what arrives while it clears up an aborted transfer loses the first NOOP:
// after a silence a second one goes out, and once it is answered and the first has stayed silent, the
// abort ends; the next command gets its own reply.
void TestFtpFaults::noopThrownAwayAfterAbort() {
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.rec.events.clear();
    StartDownload(s, false, "150 sending (100000 bytes)");
    s.server.dataSend(Bytes(4096));
    s.server.expectAbort();
    s.play(
        {"S:426 aborted", "S:226 abort done", "C:NOOP", "C:NOOP", "S:200 ok", "C:MKD next", "S:257 created"});
    s.ftp.SetRemoteFile("f.bin");
    s.ftp.SetLocalFile(QFile::encodeName(FDir.filePath("thrown.bin")));
    s.rec.onCompletion = [&](const QString& event) {
        if (event == "FileReceived failed")
            s.ftp.MakeDirectory("next");
    };
    s.ftp.RetrieveFile(false);
    QTRY_VERIFY(s.ftp.BytesTransferred() > 0);
    s.ftp.AbortTransfer();
    QTRY_VERIFY_WITH_TIMEOUT(s.rec.has("DirectoryCreated ok") || s.rec.has("quit"), 10000);
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.rec.story(), QString("info ftpiTransferSize 100000 | ready | FileReceived failed | ready | "
                                    "DirectoryCreated ok"));
    QVERIFY(s.ftp.Connected());
}

QTEST_GUILESS_MAIN(TestFtpFaults)
#include "tst_ftpfaults.moc"
