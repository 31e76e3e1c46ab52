// Passive data connections against a scripted server: the 227 reply in its common spellings, the
// connection always going to the control connection's peer, malformed replies, and an upload. (The
// completion rule in passive mode is in tst_ftpdata, beside active mode's.)
#include "ScriptedSession.h"

#include <QTemporaryFile>
#include <QTest>

class TestFtpPassive : public QObject {
    Q_OBJECT

private slots:
    void pasvReplies_data();
    void pasvReplies();
    void malformedPasvEndsSession_data();
    void malformedPasvEndsSession();
    void passiveUpload();
    void epsvReplies_data();
    void epsvReplies();

private:
    static QByteArray pasvReply(QString text, quint16 port);
};

QByteArray TestFtpPassive::pasvReply(QString text, quint16 port) {
    return text.arg(port / 256).arg(port % 256).toLatin1() + "\r\n";
}

void TestFtpPassive::pasvReplies_data() {
    QTest::addColumn<QString>("reply");
    QTest::newRow("parentheses") << "227 Entering Passive Mode (127,0,0,1,%1,%2)";
    QTest::newRow("no parentheses") << "227 Entering Passive Mode 127,0,0,1,%1,%2";
    QTest::newRow("odd spacing") << "227 =127, 0 ,0,1, %1 ,%2";
    // The address part never redirects the connection: it goes to the control peer.
    QTest::newRow("another host named") << "227 Entering Passive Mode (10,9,8,7,%1,%2)";
}

void TestFtpPassive::pasvReplies() {
    QFETCH(QString, reply);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.ftp.SetPassive(true);
    s.rec.events.clear();
    scriptListingStart(s.server, "/pub", pasvReply(reply, s.server.listenPassive()));
    s.server.dataSend("-rw-r--r-- 1 o g 1 Jan 1 2000 f\r\ndrwxr-xr-x 2 o g 1 Jan 1 2000 d\r\n");
    s.server.dataClose();
    s.play({"S:226 done"});
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok"));
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.ftp.FileList(), QList<QByteArray>{"f"});
    QCOMPARE(s.ftp.DirectoryList(), QList<QByteArray>{"d"});
}

void TestFtpPassive::malformedPasvEndsSession_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("no numbers") << QByteArray("227 Entering Passive Mode\r\n");
    QTest::newRow("five numbers") << QByteArray("227 Entering Passive Mode (127,0,0,1,4)\r\n");
    QTest::newRow("byte above 255") << QByteArray("227 Entering Passive Mode (127,0,0,1,300,1)\r\n");
    QTest::newRow("port 0") << QByteArray("227 Entering Passive Mode (127,0,0,1,0,0)\r\n");
    QTest::newRow("refused") << QByteArray("502 PASV not implemented\r\n");
}

void TestFtpPassive::malformedPasvEndsSession() {
    QFETCH(QByteArray, reply);
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.ftp.SetPassive(true);
    s.rec.events.clear();
    s.play({"C:PWD", "S:257 \"/\"", "C:TYPE A", "S:200 ok", "C:PASV"});
    s.server.reply(reply);
    s.ftp.GetListing();
    QTRY_COMPARE(s.rec.story(), QString("error ftpeUnexpectedReply | quit"));
}

// A server that announced EPSV gets EPSV instead of PASV (RFC 2428): the port from "(|||port|)", any
// delimiter, the connection to the control peer. A refused EPSV falls back to PASV for the transfer; a
// 229 that names no usable port falls back to PASV for the rest of the session, with a line for the
// log, and the operation goes on.
void TestFtpPassive::epsvReplies_data() {
    QTest::addColumn<QString>("epsvReply");
    QTest::addColumn<bool>("fallsBack");
    QTest::addColumn<bool>("unusable");
    QTest::newRow("bars") << "229 Entering Extended Passive Mode (|||%1|)" << false << false;
    QTest::newRow("another delimiter") << "229 Extended Passive (!!!%1!)" << false << false;
    QTest::newRow("refused") << "500 EPSV not understood" << true << false;
    QTest::newRow("no port") << "229 Entering Extended Passive Mode (||||)" << true << true;
    QTest::newRow("port 0") << "229 Entering Extended Passive Mode (|||0|)" << true << true;
    QTest::newRow("port 65536") << "229 Entering Extended Passive Mode (|||65536|)" << true << true;
    QTest::newRow("garbage port") << "229 Entering Extended Passive Mode (|||6x6|)" << true << true;
    QTest::newRow("signed port") << "229 Entering Extended Passive Mode (|||+%1|)" << true << true;
    QTest::newRow("no delimiters") << "229 Entering Extended Passive Mode (%1)" << true << true;
    QTest::newRow("no parentheses") << "229 Entering Extended Passive Mode" << true << true;
}

void TestFtpPassive::epsvReplies() {
    QFETCH(QString, epsvReply);
    QFETCH(bool, fallsBack);
    QFETCH(bool, unusable);
    ScriptedSession s;
    QVERIFY(s.loggedInWith({"EPSV"}));
    s.ftp.SetPassive(true);
    s.rec.events.clear();
    const quint16 port = s.server.listenPassive();
    const auto listing = [&s] {
        s.server.dataAccept();
        s.play({"C:LIST", "S:150 here"});
        s.server.dataSend("-rw-r--r-- 1 o g 1 Jan 1 2000 f\r\n");
        s.server.dataClose();
        s.play({"S:226 done"});
    };
    s.play({"C:PWD", "S:257 \"/\"", "C:TYPE A", "S:200 ok", "C:EPSV", "S:" + epsvReply.arg(port)});
    if (fallsBack) {
        s.play({"C:PASV"});
        s.server.reply(ScriptedFtpServer::passiveReply(port));
    }
    listing();
    // The next listing: EPSV again unless its reply was unusable.
    s.play({unusable ? "C:PASV" : "C:EPSV"});
    s.server.reply(unusable ? ScriptedFtpServer::passiveReply(port)
                            : QStringLiteral("229 ok (|||%1|)\r\n").arg(port).toLatin1());
    listing();
    s.ftp.GetListing();
    QTRY_VERIFY(s.rec.has("ListingDone ok") || s.rec.has("ListingDone failed"));
    s.ftp.GetListing();
    QTRY_COMPARE(s.rec.events.count("ListingDone ok"), 2);
    QCOMPARE(s.ftp.FileList(), QList<QByteArray>{"f"});
    QCOMPARE(s.rec.events.filter("ftpiNotice").size(), unusable ? 1 : 0);
    QCOMPARE(s.server.failure(), QString());
}

// An upload over a passive data connection that is up well before STOR goes out.
void TestFtpPassive::passiveUpload() {
    QTemporaryFile local;
    QVERIFY(local.open());
    local.write("upload body");
    local.flush();
    ScriptedSession s;
    QVERIFY(s.loggedIn());
    s.ftp.SetPassive(true);
    s.rec.events.clear();
    s.play({"C:TYPE I", "S:200 ok", "C:PASV"});
    s.server.reply(ScriptedFtpServer::passiveReply(s.server.listenPassive()));
    s.server.dataAccept();
    s.server.wait(100);
    s.play({"C:STOR up.txt", "S:150 go ahead"});
    s.server.dataReceiveUntilClose();
    s.play({"S:226 stored"});
    s.ftp.SetLocalFile(QFile::encodeName(local.fileName()));
    s.ftp.SetRemoteFile("up.txt");
    s.ftp.StoreFile(false);
    QTRY_VERIFY(s.rec.has("FileStored ok"));
    QCOMPARE(s.server.failure(), QString());
    QCOMPARE(s.server.dataReceived(), QByteArray("upload body"));
}

QTEST_GUILESS_MAIN(TestFtpPassive)
#include "tst_ftppassive.moc"
