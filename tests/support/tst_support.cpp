// Self-test of the two test servers, driven by a bare socket client. The client never blocks: it
// spins the event loop while it waits, because the scripted server lives on this same thread.
#include "support/PosixSocket.h"
#include "support/PyFtpdServer.h"
#include "support/ScriptedFtpServer.h"

#include <QDir>
#include <QTest>
#include <cerrno>
#include <sys/socket.h>
#include <utility>

namespace {

constexpr int TimeoutMs = 5000;

PosixSocket connectClient(quint16 port) {
    PosixSocket socket = PosixSocket::connectTo("127.0.0.1", port);
    if (!socket.isValid() || !QTest::qWaitFor([&] { return socket.isWritable(); }, TimeoutMs) ||
        socket.pendingError() != 0)
        return PosixSocket();
    return socket;
}

PosixSocket acceptClient(const PosixSocket& listener) {
    PosixSocket accepted;
    const bool arrived = QTest::qWaitFor(
        [&] {
            accepted = listener.accept();
            return accepted.isValid();
        },
        TimeoutMs);
    return arrived ? std::move(accepted) : PosixSocket();
}

bool sendAll(const PosixSocket& socket, const QByteArray& bytes) {
    qsizetype sent = 0;
    return QTest::qWaitFor(
               [&] {
                   const qsizetype count = socket.send(bytes.constData() + sent, bytes.size() - sent);
                   if (count > 0)
                       sent += count;
                   return sent == bytes.size() || (count < 0 && errno != EAGAIN);
               },
               TimeoutMs) &&
           sent == bytes.size();
}

// The outcome of one read, waiting for it: the bytes, or empty with the reason in `error` (0 when the
// peer closed in order).
QByteArray readChunk(const PosixSocket& socket, int* error = nullptr) {
    char buffer[4096];
    if (!QTest::qWaitFor([&] { return socket.isReadable(); }, TimeoutMs)) {
        if (error)
            *error = ETIMEDOUT;
        return QByteArray();
    }
    const qsizetype count = socket.receive(buffer, sizeof buffer);
    if (error)
        *error = count < 0 ? errno : 0;
    return count > 0 ? QByteArray(buffer, count) : QByteArray();
}

QByteArray readUntil(const PosixSocket& socket, const QByteArray& end) {
    QByteArray all;
    while (!all.endsWith(end)) {
        const QByteArray chunk = readChunk(socket);
        if (chunk.isEmpty())
            break;
        all += chunk;
    }
    return all;
}

QByteArray readUntilClose(const PosixSocket& socket) {
    QByteArray all;
    for (QByteArray chunk = readChunk(socket); !chunk.isEmpty(); chunk = readChunk(socket))
        all += chunk;
    return all;
}

QByteArray portArgument(quint16 port) {
    return "PORT 127,0,0,1," + QByteArray::number(port / 256) + ',' + QByteArray::number(port % 256);
}

} // namespace

class TestSupport : public QObject {
    Q_OBJECT

private slots:
    void conversationRunsInOrder();
    void mismatchStopsTheScript();
    void splitReplyArrivesAsSeparateReads();
    void abortBytesStayInOrder();
    void controlCloseKinds_data();
    void controlCloseKinds();
    void activeDataConnections();
    void passiveDataConnection();
    void pyftpdlibStartsGreetsAndStops();
};

void TestSupport::conversationRunsInOrder() {
    ScriptedFtpServer server;
    server.reply("220 ready\r\n");
    server.expect("USER joe");
    server.reply("331 pw\r\n");
    server.expect("PASS secret");
    server.reply("230-Welcome\r\n230 in\r\n");
    server.expect("QUIT");
    server.reply("221 bye\r\n");
    server.closeControl();
    server.start();

    const PosixSocket client = connectClient(server.port());
    QVERIFY(client.isValid());
    QCOMPARE(readUntil(client, "\r\n"), "220 ready\r\n");
    // Two commands in one write: the second one is kept for the second expectation.
    QVERIFY(sendAll(client, "USER joe\r\nPASS secret\r\n"));
    QCOMPARE(readUntil(client, "230 in\r\n"), "331 pw\r\n230-Welcome\r\n230 in\r\n");
    QVERIFY(sendAll(client, "QUIT\r\n"));
    QCOMPARE(readUntilClose(client), "221 bye\r\n");

    QTRY_VERIFY(server.done());
    QCOMPARE(server.failure(), QString());
    QCOMPARE(server.commands(), QList<QByteArray>({"USER joe", "PASS secret", "QUIT"}));
}

void TestSupport::mismatchStopsTheScript() {
    ScriptedFtpServer server;
    server.reply("220 ready\r\n");
    server.expect("USER joe");
    server.reply("331 pw\r\n");
    server.start();

    const PosixSocket client = connectClient(server.port());
    QCOMPARE(readUntil(client, "\r\n"), "220 ready\r\n");
    QVERIFY(sendAll(client, "USER bob\r\n"));

    QTRY_VERIFY(server.done());
    QVERIFY2(server.failure().contains(QLatin1String("\"USER joe\"")), qPrintable(server.failure()));
    QVERIFY2(server.failure().contains(QLatin1String("\"USER bob\"")), qPrintable(server.failure()));
    QTest::qWait(50);
    QVERIFY(!client.isReadable());
}

void TestSupport::splitReplyArrivesAsSeparateReads() {
    // Long pauses, so that a busy machine still delivers every piece as a read of its own.
    const QList<QByteArray> pieces{"2", QByteArray("20 a\0b\r", 7), "\n"};
    ScriptedFtpServer server;
    server.replySplit(pieces, 100);
    server.start();

    const PosixSocket client = connectClient(server.port());
    QList<QByteArray> reads;
    for (int i = 0; i < pieces.size(); ++i)
        reads << readChunk(client);
    QCOMPARE(reads, pieces);
    QTRY_VERIFY(server.done());
}

void TestSupport::abortBytesStayInOrder() {
    ScriptedFtpServer server;
    server.expectAbort();
    server.expect("NOOP");
    server.start();

    // The abort procedure as the engine performs it: IP in band, DM as urgent data, ABOR, then a NOOP
    // whose reply marks the end of the abort's replies.
    const PosixSocket client = connectClient(server.port());
    QVERIFY(sendAll(client, ScriptedFtpServer::TelnetIp));
    QCOMPARE(client.sendUrgent(ScriptedFtpServer::TelnetDm), 2);
    QVERIFY(sendAll(client, "ABOR\r\nNOOP\r\n"));

    QTRY_VERIFY(server.done());
    QCOMPARE(server.failure(), QString());
}

void TestSupport::controlCloseKinds_data() {
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("expectedError");
    QTest::newRow("orderly close") << false << 0;
    QTest::newRow("reset") << true << int(ECONNRESET);
}

void TestSupport::controlCloseKinds() {
    QFETCH(bool, reset);
    QFETCH(int, expectedError);
    ScriptedFtpServer server;
    server.expectClosed();
    if (reset)
        server.resetControl();
    else
        server.closeControl();
    server.start();

    const PosixSocket client = connectClient(server.port());
    QTest::qWait(50);
    QVERIFY(!server.done());
    ::shutdown(client.fd(), SHUT_WR);
    QTRY_VERIFY(server.peerClosed());
    QTRY_VERIFY(server.done());
    QCOMPARE(server.failure(), QString());

    int error = -1;
    QCOMPARE(readChunk(client, &error), QByteArray());
    QCOMPARE(error, expectedError);
}

void TestSupport::activeDataConnections() {
    const PosixSocket listener = PosixSocket::listenLoopback();
    QVERIFY(listener.isValid());
    const QByteArray port = portArgument(listener.localPort());
    const QByteArray listing = QByteArray("drwxr-xr-x 1 a b 0 Jan 1 00:00 dir\r\n").repeated(50);
    const QByteArray upload = QByteArray("0123456789abcdef").repeated(40000);

    ScriptedFtpServer server;
    server.expectPrefix("PORT ");
    server.expect("LIST");
    server.dataConnect();
    server.reply("150 here\r\n");
    server.dataSendSplit({listing.left(10), listing.mid(10)});
    server.dataClose();
    server.reply("226 done\r\n");
    server.expect(port);
    server.expect("STOR file");
    server.dataConnect();
    server.reply("150 go\r\n");
    server.dataReceiveUntilClose();
    server.reply("226 stored\r\n");
    server.start();

    const PosixSocket client = connectClient(server.port());
    QVERIFY(sendAll(client, port + "\r\nLIST\r\n"));
    {
        const PosixSocket data = acceptClient(listener);
        QVERIFY(data.isValid());
        QCOMPARE(readUntilClose(data), listing);
    }
    QCOMPARE(readUntil(client, "226 done\r\n"), "150 here\r\n226 done\r\n");

    QVERIFY(sendAll(client, port + "\r\nSTOR file\r\n"));
    {
        const PosixSocket data = acceptClient(listener);
        QVERIFY(data.isValid());
        QVERIFY(sendAll(data, upload));
    }
    QCOMPARE(readUntil(client, "226 stored\r\n"), "150 go\r\n226 stored\r\n");
    QTRY_VERIFY(server.done());
    QCOMPARE(server.failure(), QString());
    QCOMPARE(server.dataReceived().size(), upload.size());
    QVERIFY(server.dataReceived() == upload);
}

void TestSupport::passiveDataConnection() {
    QCOMPARE(ScriptedFtpServer::passiveReply(0x1234), "227 Entering Passive Mode (127,0,0,1,18,52)\r\n");

    ScriptedFtpServer server;
    const quint16 dataPort = server.listenPassive();
    QVERIFY(dataPort != 0);
    server.expect("PASV");
    server.reply(ScriptedFtpServer::passiveReply(dataPort));
    server.dataAccept();
    server.dataSend("file contents");
    server.dataClose();
    server.start();

    const PosixSocket client = connectClient(server.port());
    QVERIFY(sendAll(client, "PASV\r\n"));
    QCOMPARE(readUntil(client, "\r\n"), ScriptedFtpServer::passiveReply(dataPort));
    const PosixSocket data = connectClient(dataPort);
    QVERIFY(data.isValid());
    QCOMPARE(readUntilClose(data), "file contents");
    QTRY_VERIFY(server.done());
    QCOMPARE(server.failure(), QString());
}

void TestSupport::pyftpdlibStartsGreetsAndStops() {
    quint16 port = 0;
    {
        PyFtpdServer server;
        QVERIFY2(server.start(), server.output().constData());
        port = server.port();

        const PosixSocket client = connectClient(port);
        QVERIFY(client.isValid());
        QVERIFY(readUntil(client, "\r\n").startsWith("220 "));
        QVERIFY(sendAll(client, "USER " + server.user() + "\r\n"));
        QVERIFY(readUntil(client, "\r\n").startsWith("331 "));
        QVERIFY(sendAll(client, "PASS " + server.password() + "\r\n"));
        QVERIFY(readUntil(client, "\r\n").startsWith("230 "));
        // Write permission in the fixture's own root.
        QVERIFY(sendAll(client, "MKD made\r\n"));
        QVERIFY(readUntil(client, "\r\n").startsWith("257 "));
        QVERIFY(QDir(server.rootPath()).exists(QStringLiteral("made")));
    }
    QVERIFY(!connectClient(port).isValid());
}

QTEST_GUILESS_MAIN(TestSupport)
#include "tst_support.moc"
