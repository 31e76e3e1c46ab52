// Self-test of the test servers, driven by a bare socket client. The client never blocks: it spins the
// event loop while it waits, because the scripted server lives on this same thread. The TLS servers and
// certificates are checked with the openssl program and curl as the far end.
#include "support/FaultRelay.h"
#include "support/PosixSocket.h"
#include "support/PureFtpdServer.h"
#include "support/PyFtpdServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestCertificates.h"
#include "support/VsftpdServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <sys/socket.h>
#include <utility>

namespace {

// This limits one wait, not a whole test. The waits below return as soon as their condition holds,
// so the full 5 s is spent only when something does not come.
constexpr int TimeoutMs = 5000;

// Opens a client connection to a server on loopback, or returns an invalid socket when the port
// refuses or nothing happens in time. Callers check isValid(), and one test relies on the invalid
// result to show that a stopped server has let go of its port.
PosixSocket connectClient(quint16 port) {
    PosixSocket socket = PosixSocket::connectTo("127.0.0.1", port);
    // A failed connect makes a socket writable just as a successful one does, so writability only
    // says that the attempt is over. pendingError() then tells the two apart.
    if (!socket.isValid() || !QTest::qWaitFor([&] { return socket.isWritable(); }, TimeoutMs) ||
        socket.pendingError() != 0)
        return PosixSocket();
    return socket;
}

// Takes the next connection on the client's own listener, for active mode. The event loop has to
// turn between the tries, because the scripted server that connects lives on this thread.
PosixSocket acceptClient(const PosixSocket& listener) {
    PosixSocket accepted;
    const bool arrived = QTest::qWaitFor(
        [&] {
            // The condition itself accepts. A try that finds nobody leaves an invalid socket and
            // the wait goes on. The first valid one ends the wait at once, so no second connection
            // is taken by accident.
            accepted = listener.accept();
            return accepted.isValid();
        },
        TimeoutMs);
    // The operand of a conditional expression is not moved implicitly, even when it is a local
    // about to go out of scope. Without std::move this would ask for a copy of the socket.
    return arrived ? std::move(accepted) : PosixSocket();
}

// Sends everything, in as many rounds as the socket's buffer demands. True means that the local
// socket took all the bytes, not that the peer has read them.
bool sendAll(const PosixSocket& socket, const QByteArray& bytes) {
    qsizetype sent = 0;
    return QTest::qWaitFor(
               [&] {
                   // A full buffer accepts only part of the bytes, so each round goes on at the
                   // offset reached so far.
                   const qsizetype count = socket.send(bytes.constData() + sent, bytes.size() - sent);
                   if (count > 0)
                       sent += count;
                   // EAGAIN means that the buffer is full for now, and the wait continues while
                   // the event loop lets the peer drain it. Another error ends the wait too, which
                   // is why the byte count is compared once more after it.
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
        // A peer that stays silent is reported as ETIMEDOUT, so a caller can tell it from an
        // orderly close, which gives 0. Both return no bytes.
        if (error)
            *error = ETIMEDOUT;
        return QByteArray();
    }
    // One receive and no loop: the caller gets what has arrived by now, at most 4096 bytes.
    // splitReplyArrivesAsSeparateReads() counts on this to see where one piece ends and the next
    // begins.
    const qsizetype count = socket.receive(buffer, sizeof buffer);
    // errno means something only after a failed call, and only until the next call changes it, so
    // it is taken here and only for a negative count.
    if (error)
        *error = count < 0 ? errno : 0;
    return count > 0 ? QByteArray(buffer, count) : QByteArray();
}

// Reads until the collected bytes end with `end`. The test is on the end of everything read, so
// `end` has to be the last thing the peer sends before it waits; if more arrives in the same read,
// the loop goes on. On a close, an error or a timeout it returns what it has, and the caller's
// comparison then fails with those bytes shown.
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

// A whole reply, a multi-line one too: up to its last line, the one with a space after the code.
QByteArray readReply(const PosixSocket& socket) {
    QByteArray all = readUntil(socket, "\r\n");
    const auto complete = [&] {
        // With "230-Welcome\r\n" read, the last line is "230-Welcome" and its fourth character is
        // '-', so more must follow. With "230 in\r\n" added, the last line is "230 in", whose
        // fourth character is a space, and the reply is complete.
        const QByteArray last = all.left(all.size() - 2).split('\n').last();
        return last.size() >= 4 && last[3] == ' ';
    };
    // Nothing read at all means that the peer closed or stayed silent, and waiting again would
    // only cost another timeout. A reply that breaks off in the middle is returned as far as it
    // came.
    while (!all.isEmpty() && !complete()) {
        const QByteArray more = readUntil(socket, "\r\n");
        if (more.isEmpty())
            break;
        all += more;
    }
    return all;
}

// An orderly close, an error and a timeout all end this in the same way. Callers compare the
// bytes; a test that needs the reason for the end calls readChunk() with an error variable
// instead.
QByteArray readUntilClose(const PosixSocket& socket) {
    QByteArray all;
    for (QByteArray chunk = readChunk(socket); !chunk.isEmpty(); chunk = readChunk(socket))
        all += chunk;
    return all;
}

// exitCode stays -1 when the program did not start, crashed or ran out of time. Exit codes on a
// POSIX system are 0 to 255, so -1 cannot be mistaken for one.
struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs a program to its end and blocks this thread meanwhile. The server it talks to must
// therefore run in a process of its own; ScriptedFtpServer, which needs this thread's event loop,
// could not answer.
ToolRun runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    ToolRun run;
    // The 20 s are longer than the 15 s that the curl calls allow themselves, so a hanging
    // transfer ends with curl's own message. If the tool is still running after that, the
    // destructor of QProcess kills it on return.
    if (tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit)
        run.exitCode = tool.exitCode();
    run.output = tool.readAll();
    // A program that could not be started prints nothing, so its name and the error from QProcess
    // take the place of its output in the failure message.
    if (run.exitCode == -1)
        run.output += program.toLocal8Bit() + ": " + tool.errorString().toLocal8Bit();
    return run;
}

// curl with TLS required on control and data connections, trusting only the test CA.
ToolRun curlTls(const TestCertificates& certificates, const QStringList& arguments) {
    // --silent with --show-error keeps progress off the merged output: a successful download
    // prints the file and nothing else, so tests can compare the output byte for byte. The
    // caller's arguments come last and add to these.
    return runTool(QStringLiteral("curl"),
                   QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error"),
                               QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), certificates.caFile,
                               QStringLiteral("--max-time"), QStringLiteral("15")} +
                       arguments);
}

// PORT carries the port as two decimal bytes, the high one first. Port 4660 gives 4660 / 256 = 18
// and 4660 % 256 = 52, hence "PORT 127,0,0,1,18,52".
QByteArray portArgument(quint16 port) {
    return "PORT 127,0,0,1," + QByteArray::number(port / 256) + ',' + QByteArray::number(port % 256);
}

// A session logged in to pyftpdlib through the relay, in binary mode.
PosixSocket loginThrough(const FaultRelay& relay, const PyFtpdServer& server) {
    PosixSocket client = connectClient(relay.port());
    if (!client.isValid() || !readReply(client).startsWith("220 "))
        return PosixSocket();
    // Each command waits for its reply before the next one goes out, so the control connection has
    // no reply left over when the caller takes it.
    for (const QByteArray& command :
         {"USER " + server.user(), "PASS " + server.password(), QByteArray("TYPE I")}) {
        const QByteArray reply = sendAll(client, command + "\r\n") ? readReply(client) : QByteArray();
        // USER is answered with a 3xx reply that asks for the password, the others with a 2xx. A
        // failed send or a lost connection gives an empty reply, which matches neither and ends
        // the login as well.
        if (!reply.startsWith('2') && !reply.startsWith('3'))
            return PosixSocket();
    }
    return client;
}

// The replies that arrive up to the one with this code, all together.
QByteArray replyWith(const PosixSocket& socket, const QByteArray& code) {
    QByteArray all;
    for (QByteArray reply = readReply(socket); !reply.isEmpty(); reply = readReply(socket)) {
        all += reply;
        // One read can bring several replies at once, so the code is looked for at the start and
        // after every line break, not just at the start of the latest reply. Callers pass the code
        // with its space, as in "226 ", which leaves out the "226-" lines of a multi-line reply.
        if (all.startsWith(code) || all.contains("\n" + code))
            break;
    }
    return all;
}

// The data port a 227 or 229 reply names.
quint16 passivePort(const QByteArray& reply) {
    // An EPSV reply has only the port between its bars: in "(|||4660|)" the number starts after
    // the three bars and runs to the next one.
    if (reply.startsWith("229 ")) {
        const qsizetype start = reply.indexOf("|||") + 3;
        return quint16(reply.mid(start, reply.indexOf('|', start) - start).toUInt());
    }
    // A PASV reply lists six numbers, the last two being the port's bytes: "(127,0,0,1,18,52)"
    // gives 18 * 256 + 52 = 4660. An empty reply, or one without such a list, splits into fewer
    // than six parts and gives 0.
    const qsizetype open = reply.indexOf('(') + 1;
    const QList<QByteArray> numbers = reply.mid(open, reply.indexOf(')') - open).split(',');
    return numbers.size() < 6 ? 0 : quint16(numbers[4].toUInt() * 256 + numbers[5].toUInt());
}

// Puts a file of the given size into the server's root and returns its contents for comparison, or
// nothing when it could not be written. The QFile closes on return, so the bytes are on disk
// before a client asks for them.
QByteArray servedFile(const PyFtpdServer& server, const QString& name, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Steps of 7 through 26 letters give a, h, o, v, c and so on, and repeat only after 26 bytes.
    // A lost or doubled block of 4096 bytes shifts the pattern by 14 places, so the comparison
    // notices it and not only the length.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7) % 26);
    QFile file(server.rootPath() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
        return QByteArray();
    return bytes;
}

} // namespace

// Qt Test calls the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the slot of the same name without the suffix, which then runs once per
// row. The class has no fields: every test builds its own servers, so no test depends on one
// before it.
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
    void testCertificates_data();
    void testCertificates();
    void tlsServersRequireTls_data();
    void tlsServersRequireTls();
    void vsftpdRequiresSessionReuse();
    void pureFtpdServesAWritableRoot();
    void relayCarriesPassiveData_data();
    void relayCarriesPassiveData();
    void relayFaultsOnCommand_data();
    void relayFaultsOnCommand();
    void relayFaultsAtByteCount_data();
    void relayFaultsAtByteCount();
};

// The whole script is queued before start() and then played step by step while the client waits in
// the event loop. The client's reads and writes have to follow the same order, or both sides wait
// until the time is up.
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
    // The wait is for the last line of the second reply, because "331 pw\r\n" alone may arrive
    // first and would already satisfy a wait for a line end.
    QCOMPARE(readUntil(client, "230 in\r\n"), "331 pw\r\n230-Welcome\r\n230 in\r\n");
    QVERIFY(sendAll(client, "QUIT\r\n"));
    QCOMPARE(readUntilClose(client), "221 bye\r\n");

    // The client can see the close before the server has noted the end of its script, so done() is
    // polled. Only then are failure() and commands() final.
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
    // The failure text must name both the command expected and the one received, since it is all
    // that a failing test elsewhere gets to show.
    QVERIFY2(server.failure().contains(QLatin1String("\"USER joe\"")), qPrintable(server.failure()));
    QVERIFY2(server.failure().contains(QLatin1String("\"USER bob\"")), qPrintable(server.failure()));
    // The 331 is queued behind the failed expectation and must not be sent. The pause gives it
    // time to arrive if it were. A close would make the socket readable too, so this also shows
    // that the connection stays open.
    QTest::qWait(50);
    QVERIFY(!client.isReadable());
}

// The cuts fall inside the reply code and between CR and LF, the places where a reply parser is
// easily caught out. The middle piece contains a NUL byte, so its length of 7 is given; taken as a
// C string it would end after "20 a".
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
    // Comparing the lists, and not the joined bytes, checks the boundaries: two pieces that
    // arrived in one read would fail here.
    QCOMPARE(reads, pieces);
    QTRY_VERIFY(server.done());
}

// ABOR and NOOP arrive in one write, so the abort step must take the ABOR and leave the NOOP for
// the expectation after it. No replies are scripted; the test is only about the order in which the
// server sees the bytes.
void TestSupport::abortBytesStayInOrder() {
    ScriptedFtpServer server;
    server.expectAbort();
    server.expect("NOOP");
    server.start();

    // The abort procedure as the engine performs it: IP in band, DM as urgent data, ABOR, then a NOOP
    // whose reply marks the end of the abort's replies.
    const PosixSocket client = connectClient(server.port());
    QVERIFY(sendAll(client, ScriptedFtpServer::TelnetIp));
    // Both bytes of the sequence must be accepted in this one call, since sendUrgent() is not
    // repeated for a remainder as sendAll() does.
    QCOMPARE(client.sendUrgent(ScriptedFtpServer::TelnetDm), 2);
    QVERIFY(sendAll(client, "ABOR\r\nNOOP\r\n"));

    QTRY_VERIFY(server.done());
    QCOMPARE(server.failure(), QString());
}

void TestSupport::controlCloseKinds_data() {
    QTest::addColumn<bool>("reset");
    // The errno that the client's last read should give: an orderly close ends the stream without
    // an error, while a reset makes the read fail with ECONNRESET.
    QTest::addColumn<int>("expectedError");
    QTest::newRow("orderly close") << false << 0;
    QTest::newRow("reset") << true << int(ECONNRESET);
}

void TestSupport::controlCloseKinds() {
    QFETCH(bool, reset);
    QFETCH(int, expectedError);
    ScriptedFtpServer server;
    server.expectClosed();
    // Both variants are queued behind expectClosed(), so the server closes its side only after it
    // has seen the client's end.
    if (reset)
        server.resetControl();
    else
        server.closeControl();
    server.start();

    const PosixSocket client = connectClient(server.port());
    QTest::qWait(50);
    // The client has closed nothing yet, so the script must still be waiting. Without this check
    // an expectClosed() that passes at once would go unnoticed.
    QVERIFY(!server.done());
    ::shutdown(client.fd(), SHUT_WR);
    // Only the sending side was shut down. The server sees the end of the stream, while the client
    // can still read and so observe how the server closes in its turn.
    QTRY_VERIFY(server.peerClosed());
    QTRY_VERIFY(server.done());
    QCOMPARE(server.failure(), QString());

    // The start value of -1 is neither of the expected results, so the comparison below cannot
    // pass on a value that readChunk() never set.
    int error = -1;
    QCOMPARE(readChunk(client, &error), QByteArray());
    QCOMPARE(error, expectedError);
}

// In active mode the client listens and the server connects. One control connection carries a
// download and an upload in turn, each with its own PORT command and data connection on the same
// listener.
void TestSupport::activeDataConnections() {
    const PosixSocket listener = PosixSocket::listenLoopback();
    QVERIFY(listener.isValid());
    const QByteArray port = portArgument(listener.localPort());
    const QByteArray listing = QByteArray("drwxr-xr-x 1 a b 0 Jan 1 00:00 dir\r\n").repeated(50);
    // 16 * 40000 = 640000 bytes, enough for sendAll() to need several rounds, with the event loop
    // running between them so that the server can read.
    const QByteArray upload = QByteArray("0123456789abcdef").repeated(40000);

    ScriptedFtpServer server;
    // The first PORT is matched by its beginning only, the second in full with its port number, so
    // both kinds of expectation are covered.
    server.expectPrefix("PORT ");
    server.expect("LIST");
    server.dataConnect();
    server.reply("150 here\r\n");
    // The first piece is the ten characters "drwxr-xr-x", so the listing is cut in the middle of a
    // line.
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
        // The block ends the data socket's life right after the upload. That close is the end of
        // the file in a STOR, and dataReceiveUntilClose() waits for it before the 226 can go out.
        const PosixSocket data = acceptClient(listener);
        QVERIFY(data.isValid());
        QVERIFY(sendAll(data, upload));
    }
    QCOMPARE(readUntil(client, "226 stored\r\n"), "150 go\r\n226 stored\r\n");
    QTRY_VERIFY(server.done());
    QCOMPARE(server.failure(), QString());
    // The sizes are compared first because a wrong length makes a short, clear message. The
    // contents then go through QVERIFY, which does not print them.
    QCOMPARE(server.dataReceived().size(), upload.size());
    QVERIFY(server.dataReceived() == upload);
}

void TestSupport::passiveDataConnection() {
    // 0x1234 is 4660, and its bytes are 0x12 = 18 and 0x34 = 52. Two different bytes show that the
    // high one comes first.
    QCOMPARE(ScriptedFtpServer::passiveReply(0x1234), "227 Entering Passive Mode (127,0,0,1,18,52)\r\n");

    ScriptedFtpServer server;
    // The data port is opened while the script is still being written, because the scripted 227
    // has to name it.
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
    // The port is kept outside the block so that it can still be tried after the server's
    // destructor has run at the end of the block.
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
        // The folder is looked up on disk as well, which shows that the 257 was true and that
        // rootPath() is the directory being served.
        QVERIFY(QDir(server.rootPath()).exists(QStringLiteral("made")));
    }
    // A refused connection shows that the destructor ended the server and did not leave it
    // listening.
    QVERIFY(!connectClient(port).isValid());
}

void TestSupport::testCertificates_data() {
    QTest::addColumn<QString>("which");
    // Part of what `openssl verify` prints for the certificate. The colon in ": OK" ties the match
    // to the verdict that follows the file name.
    QTest::addColumn<QByteArray>("verdict");
    QTest::newRow("server") << QStringLiteral("server") << QByteArray(": OK");
    QTest::newRow("expired") << QStringLiteral("expired") << QByteArray("certificate has expired");
    QTest::newRow("self-signed") << QStringLiteral("self-signed") << QByteArray("self-signed certificate");
}

// Each certificate fails verification against the test CA for exactly its intended reason (or none),
// for the addresses and name the tests connect to, and the fingerprint is the one a TLS client sees.
void TestSupport::testCertificates() {
    QFETCH(QString, which);
    QFETCH(QByteArray, verdict);
    QTemporaryDir dir;
    TestCertificates made;
    QString error;
    QVERIFY2(makeTestCertificates(dir.path(), made, &error), qPrintable(error));
    const QString cert = which == QLatin1String("server")    ? made.serverCert
                         : which == QLatin1String("expired") ? made.expiredCert
                                                             : made.selfSignedCert;
    // An address and a host name are matched against different entries of a certificate, so each
    // is verified in a run of its own.
    for (const char* const host : {"-verify_ip", "-verify_hostname"}) {
        const QString name = QLatin1String(host) == QLatin1String("-verify_ip") ? QStringLiteral("127.0.0.1")
                                                                                : QStringLiteral("localhost");
        const ToolRun verify =
            runTool(QStringLiteral("openssl"), {QStringLiteral("verify"), QStringLiteral("-CAfile"),
                                                made.caFile, QLatin1String(host), name, cert});
        // The output decides and not the exit code: two of the three certificates are meant to
        // fail, and the code would not say for which reason.
        QVERIFY2(verify.output.contains(verdict), verify.output.constData());
    }
    const ToolRun ipv6 = runTool(QStringLiteral("openssl"),
                                 {QStringLiteral("verify"), QStringLiteral("-CAfile"), made.caFile,
                                  QStringLiteral("-verify_ip"), QStringLiteral("::1"), made.serverCert});
    QVERIFY2(ipv6.output.contains(": OK"), ipv6.output.constData());

    const ToolRun fingerprint =
        runTool(QStringLiteral("openssl"),
                {QStringLiteral("x509"), QStringLiteral("-in"), cert, QStringLiteral("-noout"),
                 QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    // openssl prints a label, '=' and the digest as pairs of hex digits with colons between them.
    // What follows the last '=', without the colons, is 64 upper-case digits, hence toUpper() on
    // the other side.
    const QByteArray hex = fingerprint.output.trimmed().split('=').last().replace(':', "");
    QCOMPARE(certificateSha256(cert).toHex().toUpper(), hex);
}

void TestSupport::tlsServersRequireTls_data() {
    QTest::addColumn<QString>("server");
    QTest::newRow("pyftpdlib") << QStringLiteral("pyftpdlib");
    QTest::newRow("vsftpd") << QStringLiteral("vsftpd");
    QTest::newRow("pure-ftpd") << QStringLiteral("pure-ftpd");
}

// A login in plain text is refused (pure-ftpd ends the session with a 421); after AUTH TLS the certificate
// verifies against the test CA for 127.0.0.1 and the login succeeds, in TLS 1.2 and in TLS 1.3.
void TestSupport::tlsServersRequireTls() {
    QFETCH(QString, server);
    const bool vsftpd = server == QLatin1String("vsftpd");
    const bool pureFtpd = server == QLatin1String("pure-ftpd");
    // Only the row that names this server is skipped when it cannot run here; the other rows go
    // on.
    if (const QString why = VsftpdServer::whyUnavailable(); vsftpd && !why.isEmpty())
        QSKIP(qPrintable(why));
    if (const QString why = PureFtpdServer::whyUnavailable(); pureFtpd && !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    // This set serves pyftpdlib. The other two fixtures make their own, and the assignments below
    // replace it, because the server's certificate verifies only against the CA that signed it.
    TestCertificates certificates;
    QString error;
    QVERIFY2(makeTestCertificates(dir.path(), certificates, &error), qPrintable(error));
    // All three fixtures are constructed in every row, but only the one the row names is started.
    PyFtpdServer pyftpd;
    VsftpdServer vsftpdServer;
    PureFtpdServer pureFtpdServer;
    QByteArray user = pyftpd.user();
    QByteArray password = pyftpd.password();
    quint16 port = 0;
    if (vsftpd) {
        QVERIFY2(vsftpdServer.start(&error), qPrintable(error));
        certificates = vsftpdServer.certificates();
        user = vsftpdServer.user();
        password = vsftpdServer.password();
        port = vsftpdServer.port();
    } else if (pureFtpd) {
        pureFtpdServer.setTls(true);
        QVERIFY2(pureFtpdServer.start(&error), qPrintable(error));
        certificates = pureFtpdServer.certificates();
        user = pureFtpdServer.user();
        password = pureFtpdServer.password();
        port = pureFtpdServer.port();
    } else {
        pyftpd.setTls(certificates.serverCert, certificates.serverKey);
        QVERIFY2(pyftpd.start(), pyftpd.output().constData());
        port = pyftpd.port();
    }

    const PosixSocket client = connectClient(port);
    QVERIFY(client.isValid());
    // There is no space after the code here, because a greeting of several lines starts with
    // "220-".
    QVERIFY(readReply(client).startsWith("220"));
    QVERIFY(sendAll(client, "USER " + user + "\r\n"));
    const QByteArray refusal = readReply(client);
    QVERIFY2(refusal.startsWith("530 ") || refusal.startsWith("550 ") || refusal.startsWith("421"),
             refusal.constData());

    for (const char* const version : {"1.2", "1.3"}) {
        QProcess tls;
        tls.setProcessChannelMode(QProcess::MergedChannels);
        // s_client reads the greeting and sends AUTH TLS itself (-starttls ftp). -ign_eof keeps it
        // running after its input ends and stops it from taking the Q of QUIT as its own command
        // to leave; -crlf turns the line ends into those of FTP. The third character of "1.2"
        // completes the option to -tls1_2.
        tls.start(QStringLiteral("openssl"),
                  {QStringLiteral("s_client"), QStringLiteral("-connect"),
                   QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-starttls"),
                   QStringLiteral("ftp"), QStringLiteral("-CAfile"), certificates.caFile,
                   QStringLiteral("-verify_return_error"), QStringLiteral("-verify_ip"),
                   QStringLiteral("127.0.0.1"), QStringLiteral("-tls1_") + QLatin1Char(version[2]),
                   QStringLiteral("-ign_eof"), QStringLiteral("-crlf")});
        // All commands are queued at once and the input is then closed. QUIT makes the server end
        // the session, and that in turn ends s_client, so waitForFinished() does not run into its
        // limit.
        tls.write("USER " + user + "\nPASS " + password + "\nQUIT\n");
        tls.closeWriteChannel();
        QVERIFY(tls.waitForFinished(15000));
        const QByteArray session = tls.readAll();
        // The version from the handshake's summary: s_client shows a TLS 1.3 session only once a ticket
        // arrives, and pure-ftpd hands out none.
        QVERIFY2(session.contains("\n230 ") &&
                     session.contains(QByteArray("New, TLSv") + version + ", Cipher") &&
                     session.contains("Verify return code: 0 (ok)"),
                 session.constData());
    }

    // pure-ftpd's level of TLS is the fixture's choice: a listing goes through with TLS on its data
    // connection too, and not with the data in the clear. (vsftpd's data connections have a test of their
    // own.)
    if (!pureFtpd)
        return;
    const QStringList login{QStringLiteral("--user"), QString::fromLatin1(user + ':' + password),
                            QStringLiteral("ftp://127.0.0.1:%1/").arg(port)};
    const ToolRun encrypted = curlTls(certificates, login);
    QVERIFY2(encrypted.exitCode == 0, (encrypted.output + pureFtpdServer.output()).constData());
    // --ftp-ssl-control encrypts the control connection alone, so curl asks for the listing in the
    // clear. curlTls() cannot be used for this, because it demands TLS on both connections.
    const ToolRun clear =
        runTool(QStringLiteral("curl"),
                QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error"),
                            QStringLiteral("--ftp-ssl-control"), QStringLiteral("--cacert"),
                            certificates.caFile, QStringLiteral("--max-time"), QStringLiteral("15")} +
                    login);
    // curl names the server's reply code in its error text. Looking for 521 shows that the server
    // refused the data connection, and that the run did not fail for some other reason.
    QVERIFY2(clear.output.contains("521"), clear.output.constData());
}

// The reason the vsftpd fixture exists: data connections over TLS that resume the control connection's
// session work (listing, download, upload into the writable folder, TLS 1.2 and 1.3), and one that
// starts a fresh session is refused.
void TestSupport::vsftpdRequiresSessionReuse() {
    if (const QString why = VsftpdServer::whyUnavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    VsftpdServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QFile served(server.rootPath() + QStringLiteral("/served.txt"));
    QVERIFY(served.open(QIODevice::WriteOnly) && served.write("served over TLS\n") > 0);
    // Closing flushes the file; until then the text may sit in QFile's buffer and the server would
    // serve an empty file.
    served.close();
    const QString url = QStringLiteral("ftp://127.0.0.1:%1").arg(server.port());
    const QStringList login{QStringLiteral("--user"),
                            QString::fromLatin1(server.user() + ':' + server.password())};
    // Each entry pins one version: --tls-max 1.2 sets an upper limit and --tlsv1.3 a lower one.
    const QList<QStringList> versions{{QStringLiteral("--tls-max"), QStringLiteral("1.2")},
                                      {QStringLiteral("--tlsv1.3")}};
    for (const QStringList& version : versions) {
        const QStringList options = login + version;
        const ToolRun listing =
            curlTls(server.certificates(), options + QStringList{url + QStringLiteral("/")});
        QVERIFY2(listing.exitCode == 0 && listing.output.contains("served.txt"),
                 (listing.output + server.output()).constData());
        const ToolRun download =
            curlTls(server.certificates(), options + QStringList{url + QStringLiteral("/served.txt")});
        QCOMPARE(download.output, QByteArray("served over TLS\n"));
        // The number of options tells the rounds apart: two for TLS 1.2 give /up2.txt, one for TLS
        // 1.3 gives /up1.txt. Each round therefore checks a file of its own and cannot pass on the
        // one stored before it.
        const QString uploaded = QStringLiteral("/up%1.txt").arg(version.size());
        const ToolRun upload =
            curlTls(server.certificates(),
                    options + QStringList{QStringLiteral("-T"), served.fileName(),
                                          url + QString::fromLatin1(server.uploadDir()) + uploaded});
        QVERIFY2(upload.exitCode == 0, (upload.output + server.output()).constData());
        QFile stored(server.uploadPath() + uploaded);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), QByteArray("served over TLS\n"));
    }
    // --no-sessionid makes curl start a new TLS session for the data connection, which is exactly
    // what require_ssl_reuse=YES refuses.
    const ToolRun fresh = curlTls(server.certificates(), login + QStringList{QStringLiteral("--no-sessionid"),
                                                                             url + QStringLiteral("/")});
    QVERIFY2(fresh.exitCode != 0, fresh.output.constData());
    // A failed run alone could have many causes. The server's protocol log, part of output(), has
    // to show the refusal itself.
    QVERIFY2(server.output().contains("522 SSL connection failed: session reuse required"),
             server.output().constData());
}

// A plain session as the engine tests use it, with curl as the client: a folder made and a file stored in
// it, the file brought back, and a listing in active mode after a delete of a file the test put there.
void TestSupport::pureFtpdServesAWritableRoot() {
    if (const QString why = PureFtpdServer::whyUnavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    PureFtpdServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QFile served(server.rootPath() + QStringLiteral("/served.txt"));
    QVERIFY(served.open(QIODevice::WriteOnly) && served.write("served by pure-ftpd\n") > 0);
    served.close();
    const QString url = QStringLiteral("ftp://127.0.0.1:%1").arg(server.port());
    // Plain FTP, so these options name neither a CA nor a demand for TLS. The time limit again
    // lies below the one of runTool().
    const auto curl = [&server](const QStringList& arguments) {
        const QStringList options{
            QStringLiteral("--silent"),   QStringLiteral("--show-error"),
            QStringLiteral("--max-time"), QStringLiteral("15"),
            QStringLiteral("--user"),     QString::fromLatin1(server.user() + ':' + server.password())};
        return runTool(QStringLiteral("curl"), options + arguments);
    };

    // --ftp-create-dirs makes the missing folder "made" before the upload, so this one call covers
    // both making a folder and storing a file.
    const ToolRun upload = curl({QStringLiteral("--ftp-create-dirs"), QStringLiteral("-T"), served.fileName(),
                                 url + QStringLiteral("/made/up.txt")});
    QVERIFY2(upload.exitCode == 0, (upload.output + server.output()).constData());
    QFile stored(server.rootPath() + QStringLiteral("/made/up.txt"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("served by pure-ftpd\n"));

    const ToolRun download = curl({url + QStringLiteral("/made/up.txt")});
    QCOMPARE(download.output, QByteArray("served by pure-ftpd\n"));

    // --ftp-port selects active mode, with the server connecting back to this address. --quote
    // sends the DELE before the transfer, so the listing must already lack the file, and
    // --list-only asks for bare names.
    const ToolRun listing =
        curl({QStringLiteral("--ftp-port"), QStringLiteral("127.0.0.1"), QStringLiteral("--quote"),
              QStringLiteral("DELE served.txt"), QStringLiteral("--list-only"), url + QStringLiteral("/")});
    QVERIFY2(listing.exitCode == 0, (listing.output + server.output()).constData());
    // Split into lines, a name must match a whole entry; a search in the raw text would also
    // accept it as part of a longer name.
    const QList<QByteArray> names = listing.output.split('\n');
    QVERIFY2(names.contains("made") && !names.contains("served.txt"), listing.output.constData());
    QVERIFY(!served.exists());
}

void TestSupport::relayCarriesPassiveData_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("PASV") << QByteArray("PASV");
    QTest::newRow("EPSV") << QByteArray("EPSV");
}

// The passive reply names the relay, and the file comes whole through it.
void TestSupport::relayCarriesPassiveData() {
    QFETCH(QByteArray, command);
    PyFtpdServer server;
    QVERIFY2(server.start(), server.output().constData());
    const QByteArray content = servedFile(server, QStringLiteral("file.bin"), 300000);
    FaultRelay relay(server.host(), server.port());
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    const PosixSocket client = loginThrough(relay, server);
    QVERIFY(client.isValid());

    QVERIFY(sendAll(client, command + "\r\n"));
    const QByteArray reply = readReply(client);
    // The data connection is opened before RETR is sent, to the port that the reply names. That
    // must be a port of the relay, which the counts at the end confirm.
    const PosixSocket data = connectClient(passivePort(reply));
    QVERIFY2(data.isValid(), reply.constData());
    QVERIFY(sendAll(client, "RETR file.bin\r\n"));
    // The data is read to its end first; the replies wait on the control connection until
    // replyWith() collects them.
    QCOMPARE(readUntilClose(data), content);
    QVERIFY(replyWith(client, "226 ").startsWith("125 "));
    // Had the passive reply named the server's own port, the file would have arrived just the same
    // but this count would be 0.
    QCOMPARE(relay.accepted(rkData), 1);
    QCOMPARE(relay.accepted(rkControl), 1);
}

void TestSupport::relayFaultsOnCommand_data() {
    QTest::addColumn<int>("fault");
    QTest::newRow("close") << int(frClose);
    QTest::newRow("reset") << int(frReset);
    QTest::newRow("drop") << int(frDrop);
    QTest::newRow("stall") << int(frStall);
}

// What an idle client sees of each fault, and of its next command.
void TestSupport::relayFaultsOnCommand() {
    QFETCH(int, fault);
    // Long enough for a reply that was going to come to arrive on loopback.
    constexpr int QuietMs = 300;
    PyFtpdServer server;
    QVERIFY2(server.start(), server.output().constData());
    FaultRelay relay(server.host(), server.port());
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    const PosixSocket client = loginThrough(relay, server);
    QVERIFY(client.isValid());

    // The fault takes effect at once on a connection that is logged in and idle, so what the
    // client sees next comes from the fault and not from a transfer.
    relay.fault(TRelayFault(fault), rkControl);
    int error = -1;
    switch (fault) {
    // Both end the connection without any action by the client, and only the errno of the read
    // tells them apart.
    case frClose:
    case frReset:
        QCOMPARE(readChunk(client, &error), QByteArray());
        QCOMPARE(error, fault == frClose ? 0 : int(ECONNRESET));
        QCOMPARE(relay.open(rkControl), 0);
        break;
    // A dropped connection gives the client no sign: the silence lasts until it sends something.
    // The send itself still succeeds, because the local socket takes the bytes, and the reset
    // arrives as the answer to them.
    case frDrop:
        QVERIFY(!client.waitReadable(QuietMs));
        QVERIFY(sendAll(client, "NOOP\r\n"));
        QCOMPARE(readChunk(client, &error), QByteArray());
        QCOMPARE(error, int(ECONNRESET));
        break;
    // A stalled relay holds the bytes back but does not lose them. After resume() the same NOOP is
    // answered without being sent again.
    case frStall:
        QVERIFY(sendAll(client, "NOOP\r\n"));
        QVERIFY(!client.waitReadable(QuietMs));
        relay.resume();
        QVERIFY(readReply(client).startsWith("200 "));
        break;
    }
}

void TestSupport::relayFaultsAtByteCount_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("expectedError");
    QTest::newRow("close") << int(frClose) << 0;
    QTest::newRow("reset") << int(frReset) << int(ECONNRESET);
    QTest::newRow("close, unread") << int(frCloseUnread) << 0;
}

// A planned fault cuts the data connection after exactly its byte count.
void TestSupport::relayFaultsAtByteCount() {
    QFETCH(int, fault);
    QFETCH(int, expectedError);
    // 70001 is no multiple of common buffer sizes (17 * 4096 = 69632), so a relay that could only
    // stop between whole blocks would miss it.
    constexpr qsizetype Cut = 70001;
    PyFtpdServer server;
    QVERIFY2(server.start(), server.output().constData());
    // The file is far longer than the cut, so the server still has bytes to send when the
    // connection ends.
    const QByteArray content = servedFile(server, QStringLiteral("file.bin"), 500000);
    FaultRelay relay(server.host(), server.port());
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    // The fault is planned before the client connects, so it is in place when the data connection
    // opens and counts from its first byte.
    relay.faultAt(TRelayFault(fault), rkData, 0, Cut);
    const PosixSocket client = loginThrough(relay, server);
    QVERIFY(client.isValid());

    QVERIFY(sendAll(client, "PASV\r\n"));
    const PosixSocket data = connectClient(passivePort(readReply(client)));
    QVERIFY(data.isValid());
    QVERIFY(sendAll(client, "RETR file.bin\r\n"));
    QByteArray received;
    int error = 0;
    // readChunk() sets the error on every call, so after the loop it belongs to the last, empty
    // read. If the relay never cut the connection, that would be ETIMEDOUT, which no row expects.
    for (QByteArray chunk = readChunk(data, &error); !chunk.isEmpty(); chunk = readChunk(data, &error))
        received += chunk;
    QCOMPARE(received.size(), Cut);
    QCOMPARE(received, content.left(Cut));
    QCOMPARE(error, expectedError);
    // The control connection is not touched. The server said 125 when the relayed data connection
    // had reached it before RETR, 150 when it had not yet (a busy machine).
    QVERIFY(sendAll(client, "NOOP\r\n"));
    // The replies to the broken transfer lie ahead of the NOOP's 200 on the control connection, so
    // everything up to the 200 is collected and the beginning is checked.
    const QByteArray replies = replyWith(client, "200 ");
    QVERIFY2(replies.startsWith("125 ") || replies.startsWith("150 "), replies.constData());
}

// The main function without a GUI creates a QCoreApplication, which supplies the event loop these
// tests need and works without a display. The class is declared in this source file, so the code
// that moc generates for it has to be included here, after the class.
QTEST_GUILESS_MAIN(TestSupport)
#include "tst_support.moc"
