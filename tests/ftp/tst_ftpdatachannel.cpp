// TFtpDataChannel on its own: no session and no control connection, a bare loopback socket (or a TLS
// peer, under PROT P) as the server's end of the data connection, and a recorder for what the channel
// reports upward.
#include "TlsPeer.h"
#include "ftp/FtpDataChannel.h"
#include "net/TlsContext.h"
#include "support/PosixSocket.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class DataEventsRecorder : public TFtpDataEvents {
public:
    QStringList events;
    QList<QByteArray> lines;
    // BytesTransferred at each progress report, once the channel to ask is known.
    const TFtpDataChannel* channel = nullptr;
    QList<qint64> progress;
    std::function<void()> onProgress;

    void DataStarted() override { events.append("started"); }
    void DataListingLine(const QByteArray& Line) override { lines.append(Line); }
    void DataProgress() override {
        if (channel)
            progress.append(channel->BytesTransferred());
        if (onProgress)
            onProgress();
    }
    void DataDone() override { events.append("done"); }
    void DataFailed(FtpError Code) override { events.append(QStringLiteral("failed ") + FtpErrorName(Code)); }
    bool SessionCancelled() const override { return false; }
};

// The kernel's copy calls as the system makes them, counted, with the refusal a test asks for: the
// first splice from a socket or the first splice into a file fails as the system fails it for
// descriptors it cannot copy between (EINVAL), and so does every later one.
struct KernelCopyCalls {
    enum Refusal { None, SpliceFromSocket, SpliceIntoFile };
    static inline Refusal refusal = None;
    static inline int fromSocket = 0;
    static inline int intoFile = 0;
    static inline int refused = 0;

    static bool isKind(int fd, mode_t kind) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == kind;
    }
    static ssize_t refuse() {
        ++refused;
        errno = EINVAL;
        return -1;
    }
    static ssize_t splice(int in, int out, std::size_t len, unsigned flags) {
        if (isKind(in, S_IFSOCK)) {
            ++fromSocket;
            if (refusal == SpliceFromSocket)
                return refuse();
        } else if (isKind(out, S_IFREG)) {
            ++intoFile;
            if (refusal == SpliceIntoFile)
                return refuse();
        }
        return ::splice(in, nullptr, out, nullptr, len, flags);
    }
};

// Puts the counted calls in place for one test and the system's back afterwards.
class CountedKernelCopy {
public:
    explicit CountedKernelCopy(KernelCopyCalls::Refusal refusal) {
        KernelCopyCalls::refusal = refusal;
        KernelCopyCalls::fromSocket = KernelCopyCalls::intoFile = 0;
        KernelCopyCalls::refused = 0;
        FPrevious = SetZeroCopyCalls({KernelCopyCalls::splice});
    }
    ~CountedKernelCopy() { SetZeroCopyCalls(FPrevious); }
    CountedKernelCopy(const CountedKernelCopy&) = delete;
    CountedKernelCopy& operator=(const CountedKernelCopy&) = delete;

private:
    TZeroCopyCalls FPrevious{};
};

const TSocketAddress Loopback = TSocketAddress::FromText("127.0.0.1");

// The port that "PORT h1,h2,h3,h4,p1,p2" or "EPRT |2|address|port|" announces, 0 for anything else.
quint16 PortOfCommand(const QByteArray& Command) {
    if (Command.startsWith("EPRT |2|")) {
        const QList<QByteArray> fields = Command.mid(5).split('|');
        return fields.size() == 5 && fields[4].isEmpty() ? static_cast<quint16>(fields[3].toUInt()) : 0;
    }
    const QList<QByteArray> fields = Command.mid(5).split(',');
    return Command.startsWith("PORT ") && fields.size() == 6
               ? static_cast<quint16>(fields[4].toInt() * 256 + fields[5].toInt())
               : 0;
}

// Some bytes of every value, of a size that is no multiple of the channel's block.
QByteArray Payload(int Size) {
    QByteArray bytes(Size, Qt::Uninitialized);
    for (int i = 0; i < Size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The server's end of one data connection for a download, in active or passive mode, set up and armed,
// on the loopback address Host (IPv4 or IPv6).
PosixSocket ConnectServerEnd(TFtpDataChannel& Channel, TDataKind Kind, bool Passive,
                             const QByteArray& Host = "127.0.0.1") {
    const bool ipv6 = TSocketAddress::FromText(Host).IsIpv6();
    if (Passive) {
        PosixSocket listener = PosixSocket::listenOn(Host, 0);
        const quint16 port = listener.localPort();
        Channel.PreparePassive(Kind);
        // PASV's reply names another host: the channel must connect to the server it was given instead.
        const bool connecting =
            ipv6 ? Channel.ConnectExtendedPassive(
                       "229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)", Host)
                 : Channel.ConnectPassive("227 Entering Passive Mode (10,0,0,1," +
                                              QByteArray::number(port / 256) + ',' +
                                              QByteArray::number(port % 256) + ")",
                                          Host);
        if (!connecting)
            return {};
        Channel.Arm();
        if (!listener.waitReadable(2000))
            return {};
        return listener.accept();
    }
    const QByteArray command = Channel.ListenActive(Kind, Host, TSocketAddress::FromText(Host));
    if (!command.startsWith(ipv6 ? "EPRT |2|" + Host + '|' : QByteArray("PORT ")))
        return {};
    const quint16 port = PortOfCommand(command);
    Channel.Arm();
    PosixSocket server = PosixSocket::connectTo(Host, port);
    return server.waitWritable(2000) && server.pendingError() == 0 ? std::move(server) : PosixSocket();
}

// What most download tests start from: a channel reporting to a recorder that also notes the count at
// each progress report, its download file opened (download.bin in a temporary dir of its own, unless a
// test names another), and the server's end of the data connection connected.
struct DownloadChannel {
    QTemporaryDir dir;
    const QString path = dir.filePath("download.bin");
    DataEventsRecorder rec;
    TFtpDataChannel channel{rec};
    PosixSocket server;

    DownloadChannel() { rec.channel = &channel; }

    // False when the file does not open or the server's end does not connect.
    bool start(bool Passive = false, const QByteArray& Host = "127.0.0.1") {
        return startInto(QFile::encodeName(path), Passive, Host);
    }
    bool startInto(const QByteArray& File, bool Passive = false, const QByteArray& Host = "127.0.0.1") {
        if (!channel.OpenDownloadFile(File))
            return false;
        server = ConnectServerEnd(channel, dkRetrieve, Passive, Host);
        return server.isValid();
    }

    // What download.bin holds; empty when it cannot be read.
    QByteArray downloaded() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Passive mode to the TLS peer, protected: the channel connects, and the handshake starts once armed.
bool ConnectTlsServerEnd(TFtpDataChannel& Channel, TDataKind Kind, const TlsPeer& Peer) {
    Channel.PreparePassive(Kind);
    const QByteArray reply = "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(Peer.port() / 256) +
                             ',' + QByteArray::number(Peer.port() % 256) + ")";
    if (!Channel.ConnectPassive(reply, "127.0.0.1"))
        return false;
    Channel.Arm();
    return true;
}

// A local file holding Bytes, for an upload to read.
bool WriteLocalFile(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
}

// Reads the server's end of an upload to its end on a thread of its own, and closes it then as a server
// does, while the loop runs until the channel reports the end; false when that takes more than 10 s.
bool ReceiveUpload(PosixSocket& Server, const DataEventsRecorder& Rec, QByteArray& Received) {
    std::thread reader([&] {
        char buffer[65536];
        qsizetype n;
        while (Server.waitReadable(10000) && (n = Server.receive(buffer, sizeof buffer)) > 0)
            Received.append(buffer, n);
        Server.close();
    });
    const bool done = QTest::qWaitFor([&] { return Rec.events.contains("done"); }, 10000);
    reader.join();
    return done;
}

// Sends Bytes from the server's end of a download on a thread of its own (closing it after them when
// Close) while the loop runs until the channel reports the local file's write error, and then a little
// longer, for anything reported after it; false when no such error came within 10 s.
bool FeedUntilWriteFails(PosixSocket& Server, const QByteArray& Bytes, bool Close,
                         const DataEventsRecorder& Rec) {
    std::thread writer([&] {
        Server.sendAll(Bytes, 10000);
        if (Close)
            Server.close();
    });
    const bool failed =
        QTest::qWaitFor([&] { return Rec.events.contains("failed ftpeLocalFileWrite"); }, 10000);
    writer.join();
    QTest::qWait(20);
    return failed;
}

} // namespace

class TestFtpDataChannel : public QObject {
    Q_OBJECT
private slots:
    void activeModeTakesOnlyTheServer();
    void closeDrainsEveryByte_data();
    void closeDrainsEveryByte();
    void localWriteErrorEndsOnce_data();
    void localWriteErrorEndsOnce();
    void piecesSmallerThanTheBuffer();
    void uploadReportsEveryBlock_data();
    void uploadReportsEveryBlock();
    void uploadEndsWithTheServersCloseOnly_data();
    void uploadEndsWithTheServersCloseOnly();
    void abortInTheMiddleOfAChunk();
    void uploadClosedWhileItWaitsFails();
    void downloadStoppedInItsReport();
    void downloadFallsBackWhenTheKernelRefuses_data();
    void downloadFallsBackWhenTheKernelRefuses();
    void unstartedDownloadLeavesFileAsItWas();
    void replacedFileKeepsItsIdentity_data();
    void replacedFileKeepsItsIdentity();
    void replacedFileThatCannotBeEmptied_data();
    void replacedFileThatCannotBeEmptied();
    void protectedDownloadNeedsCloseNotify_data();
    void protectedDownloadNeedsCloseNotify();
    void protectedUploadEndsWithCloseNotify_data();
    void protectedUploadEndsWithCloseNotify();
    void protectedConnectionOfAnotherServer();
};

// A connection from another host is closed unread and reports nothing; the server's own is taken.
void TestFtpDataChannel::activeModeTakesOnlyTheServer() {
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    const quint16 port = PortOfCommand(channel.ListenActive(dkListing, "127.0.0.1", Loopback));
    QVERIFY(port != 0);
    channel.Arm();

    const PosixSocket foreign = PosixSocket::connectTo("127.0.0.1", port, "127.0.0.2");
    QVERIFY2(foreign.isValid(), qPrintable(socketErrorText(errno)));
    QVERIFY(foreign.waitWritable(2000));
    QCOMPARE(foreign.pendingError(), 0);
    QVERIFY(foreign.sendAll("-rw-r--r-- 1 o g 1 Jan 1 2000 injected\r\n"));
    QTRY_VERIFY(foreign.isReadable());
    char byte;
    const qsizetype got = foreign.receive(&byte, 1);
    QVERIFY(got == 0 || (got < 0 && errno == ECONNRESET));
    QCOMPARE(rec.events, QStringList());

    PosixSocket server = PosixSocket::connectTo("127.0.0.1", port);
    QVERIFY(server.waitWritable(2000));
    QTRY_COMPARE(rec.events, QStringList{"started"});
    QVERIFY(server.sendAll("-rw-r--r-- 1 o g 1 Jan 1 2000 genuine\r\n"));
    server.close();
    QTRY_COMPARE(rec.events, (QStringList{"started", "done"}));
    QCOMPARE(rec.lines, QList<QByteArray>{"-rw-r--r-- 1 o g 1 Jan 1 2000 genuine"});
}

void TestFtpDataChannel::closeDrainsEveryByte_data() {
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("active") << false << QByteArray("127.0.0.1");
    QTest::newRow("passive") << true << QByteArray("127.0.0.1");
    QTest::newRow("active IPv6 (EPRT)") << false << QByteArray("::1");
    QTest::newRow("passive IPv6 (EPSV)") << true << QByteArray("::1");
}

// The server sends a download and closes at once, before the channel has read a byte: every byte still
// reaches the file, and the end is reported once, after them.
void TestFtpDataChannel::closeDrainsEveryByte() {
    QFETCH(bool, passive);
    QFETCH(QByteArray, host);
    if (host == "::1" && !PosixSocket::listenOn(host, 0).isValid())
        QSKIP("this machine has no IPv6 loopback (::1): the IPv6 data connection cannot be tested here");
    DownloadChannel d;
    QVERIFY(d.start(passive, host));

    const QByteArray payload = Payload(60001);
    QVERIFY(d.server.sendAll(payload));
    d.server.close();
    QTRY_VERIFY(d.rec.events.contains("done"));
    QCOMPARE(d.rec.events, (QStringList{"started", "done"}));
    QCOMPARE(d.channel.BytesTransferred(), qint64(payload.size()));
    QVERIFY(d.downloaded() == payload);
}

void TestFtpDataChannel::localWriteErrorEndsOnce_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("serverCloses");
    // Small enough to wait for the file until the end: the error comes when the end is written.
    QTest::newRow("at the end") << 20000 << true;
    // More than can wait: the error comes while data still flows.
    QTest::newRow("on the way") << 8 * 1024 * 1024 << false;
}

// A file that cannot take the bytes ends the transfer when they are written: reported once, the
// connection closed (the server sees it go) and no end reported, since the data did not all arrive.
void TestFtpDataChannel::localWriteErrorEndsOnce() {
    QFETCH(int, size);
    QFETCH(bool, serverCloses);
    DownloadChannel d;
    QVERIFY(d.startInto("/dev/full"));

    QVERIFY(FeedUntilWriteFails(d.server, Payload(size), serverCloses, d.rec));
    QCOMPARE(d.rec.events, (QStringList{"started", "failed ftpeLocalFileWrite"}));
    QVERIFY(d.channel.BytesTransferred() > 0);
    QVERIFY(d.channel.BytesTransferred() <= size);
    QVERIFY(!d.channel.IsOpen());
    if (!serverCloses) {
        QVERIFY(d.channel.BytesTransferred() < size);
        QTRY_VERIFY(d.server.isReadable());
        char byte;
        QVERIFY(d.server.receive(&byte, 1) <= 0);
    }
}

// A download that trickles in, piece by piece, each far smaller than the connection's and the file's
// buffers, and a last piece shorter still: one report per piece, each with the exact count so far, and
// every byte in the file once the end is reported.
void TestFtpDataChannel::piecesSmallerThanTheBuffer() {
    DownloadChannel d;
    QVERIFY(d.start(true));
    d.server.setNoDelay();

    const QByteArray payload = Payload(40 * 1000 + 7);
    QList<qint64> expected;
    for (qsizetype at = 0; at < payload.size(); at += 1000) {
        const QByteArray piece = payload.mid(at, 1000);
        QVERIFY(d.server.sendAll(piece));
        expected.append(at + piece.size());
        QTRY_COMPARE(d.channel.BytesTransferred(), expected.last());
    }
    d.server.close();
    QTRY_VERIFY(d.rec.events.contains("done"));
    QCOMPARE(d.rec.events, (QStringList{"started", "done"}));
    QCOMPARE(d.rec.progress, expected);
    QVERIFY(d.downloaded() == payload);
}

void TestFtpDataChannel::uploadReportsEveryBlock_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("shorter than a block") << 100;
    QTest::newRow("whole blocks") << 32 * 2048;
    QTest::newRow("a short last block") << 40 * 2048 + 100;
    QTest::newRow("beyond one read of the file") << 1024 * 1024 + 3 * 2048 + 1;
}

// However large the reads and sends, an upload reports 2048, 4096, ... and last the file's size, and the
// server gets the file whole.
void TestFtpDataChannel::uploadReportsEveryBlock() {
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString path = dir.filePath("upload.bin");
    const QByteArray payload = Payload(size);
    QVERIFY(WriteLocalFile(path, payload));
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    rec.channel = &channel;
    QVERIFY(channel.OpenUploadFile(QFile::encodeName(path)));
    // Active mode: the server's end is connected before the loop runs, and the channel starts sending
    // when the loop accepts it; a reader of its own takes the bytes meanwhile.
    PosixSocket server = ConnectServerEnd(channel, dkStore, false);
    QVERIFY(server.isValid());
    QByteArray received;
    QVERIFY(ReceiveUpload(server, rec, received));
    QCOMPARE(rec.events, (QStringList{"started", "done"}));
    QList<qint64> expected;
    for (qint64 at = 2048; at < size; at += 2048)
        expected.append(at);
    if (size > 0)
        expected.append(size);
    QCOMPARE(rec.progress, expected);
    QCOMPARE(channel.BytesTransferred(), qint64(size));
    QVERIFY(received == payload);
}

// How the server's end of an upload goes away before it has read the upload's end.
enum TServerEnd { seClosesFirst, seResetsAfterPart, seClosesUnread };

void TestFtpDataChannel::uploadEndsWithTheServersCloseOnly_data() {
    QTest::addColumn<int>("serverEnd");
    QTest::newRow("closes its side at once, then reads everything") << int(seClosesFirst);
    QTest::newRow("resets after 64 KiB") << int(seResetsAfterPart);
    QTest::newRow("closes after 64 KiB, the rest unread") << int(seClosesUnread);
}

// Every send of the upload fits the kernel's buffers and succeeds, but the server did not take the
// upload's end before its own close: the upload fails, and is never done.
void TestFtpDataChannel::uploadEndsWithTheServersCloseOnly() {
    QFETCH(int, serverEnd);
    QTemporaryDir dir;
    const QString path = dir.filePath("upload.bin");
    QVERIFY(WriteLocalFile(path, Payload(512 * 1024)));
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    QVERIFY(channel.OpenUploadFile(QFile::encodeName(path)));
    PosixSocket server = ConnectServerEnd(channel, dkStore, false);
    QVERIFY(server.isValid());
    if (serverEnd == seClosesFirst)
        QCOMPARE(::shutdown(server.fd(), SHUT_WR), 0);
    std::thread reader([&] {
        char buffer[65536];
        qsizetype n = 0;
        qsizetype taken = 0;
        while ((serverEnd == seClosesFirst || taken < 64 * 1024) && server.waitReadable(5000) &&
               (n = server.receive(buffer, sizeof buffer)) > 0)
            taken += n;
        if (serverEnd == seResetsAfterPart)
            server.setAbortiveClose();
        server.close();
    });
    const bool ended =
        QTest::qWaitFor([&] { return !rec.events.isEmpty() && rec.events.last() != "started"; }, 10000);
    channel.Close();
    reader.join();
    QVERIFY(ended);
    QCOMPARE(rec.events, (QStringList{"started", "failed ftpeDataConnection"}));
}

// An abort asked for in a report, five blocks into a send of many: no further report, no end of the
// upload reported, the connection left open for the session to close, and it gets no more than that
// one send, at most one read-ahead chunk of 1 MiB of the 4 MiB.
void TestFtpDataChannel::abortInTheMiddleOfAChunk() {
    QTemporaryDir dir;
    const QString path = dir.filePath("upload.bin");
    const QByteArray payload = Payload(4 * 1024 * 1024);
    QVERIFY(WriteLocalFile(path, payload));
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    rec.channel = &channel;
    rec.onProgress = [&] {
        if (channel.BytesTransferred() == 5 * 2048)
            channel.BeginAbort();
    };
    QVERIFY(channel.OpenUploadFile(QFile::encodeName(path)));
    PosixSocket server = ConnectServerEnd(channel, dkStore, true);
    QVERIFY(server.isValid());
    QTRY_COMPARE(rec.progress.size(), 5);
    QCOMPARE(rec.progress.last(), qint64(5 * 2048));
    QCOMPARE(rec.events, QStringList{"started"});
    QVERIFY(channel.IsOpen());
    channel.EndAbort();
    QVERIFY(!channel.IsOpen());
    QByteArray received;
    while (server.waitReadable(2000)) {
        const QByteArray more = server.receiveAvailable();
        if (more.isEmpty())
            break;
        received += more;
    }
    QVERIFY(received.size() >= 5 * 2048);
    QVERIFY2(received.size() <= 1024 * 1024, qPrintable(QString::number(received.size())));
    QVERIFY(received == payload.left(received.size()));
}

// A download stopped from its own progress report, as the session's abort stops it (the channel
// closed there and then): the chunk it reported is not written into the closed file, so no write
// error is reported, and nothing more is read.
// The server takes the first bytes of an upload held to a slow budget and closes the connection
// while the upload waits for more budget: the upload did not reach the server whole, so it fails
// and is never reported done.
void TestFtpDataChannel::uploadClosedWhileItWaitsFails() {
    QTemporaryDir dir;
    const QString path = dir.filePath("upload.bin");
    QVERIFY(WriteLocalFile(path, Payload(64 * 1024)));
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    TRateLimiter limiter(4096);
    channel.SetUploadLimiter(&limiter);
    QVERIFY(channel.OpenUploadFile(QFile::encodeName(path)));
    PosixSocket server = ConnectServerEnd(channel, dkStore, false);
    QVERIFY(server.isValid());
    std::thread closer([&] {
        char buffer[4096];
        if (server.waitReadable(10000))
            server.receive(buffer, sizeof buffer);
        server.close();
    });
    const bool ended = QTest::qWaitFor(
        [&] { return rec.events.contains("done") || rec.events.contains("failed ftpeDataConnection"); },
        10000);
    closer.join();
    QTest::qWait(20);
    QVERIFY(ended);
    QCOMPARE(rec.events, (QStringList{"started", "failed ftpeDataConnection"}));
    QVERIFY(limiter.Waits() > 0);
}

void TestFtpDataChannel::downloadStoppedInItsReport() {
    DownloadChannel d;
    d.rec.onProgress = [&] {
        d.channel.BeginAbort();
        d.channel.Close();
    };
    QVERIFY(d.start());
    std::thread writer([&] { d.server.sendAll(Payload(4 * 1024 * 1024), 10000); });
    const bool reported = QTest::qWaitFor([&] { return !d.rec.progress.isEmpty(); }, 10000);
    writer.join();
    QVERIFY(reported);
    QTest::qWait(20);
    QCOMPARE(d.rec.progress.size(), 1);
    QCOMPARE(d.rec.events, QStringList{"started"});
    QVERIFY(!d.channel.IsOpen());
}

void TestFtpDataChannel::downloadFallsBackWhenTheKernelRefuses_data() {
    QTest::addColumn<int>("refusal");
    QTest::newRow("nothing refused") << int(KernelCopyCalls::None);
    QTest::newRow("the socket refuses") << int(KernelCopyCalls::SpliceFromSocket);
    QTest::newRow("the file refuses") << int(KernelCopyCalls::SpliceIntoFile);
}

// A download goes through the kernel while it lets it; its first refusal (with bytes already in the
// pipe, when it is the file's) sends every byte from then on the buffered way, and the file is whole.
void TestFtpDataChannel::downloadFallsBackWhenTheKernelRefuses() {
    QFETCH(int, refusal);
    const CountedKernelCopy calls(static_cast<KernelCopyCalls::Refusal>(refusal));
    DownloadChannel d;
    QVERIFY(d.start());

    const QByteArray payload = Payload(3 * 1024 * 1024 + 5);
    std::thread writer([&] {
        d.server.sendAll(payload, 10000);
        d.server.close();
    });
    const bool done = QTest::qWaitFor([&] { return d.rec.events.contains("done"); }, 10000);
    writer.join();
    QVERIFY(done);
    QCOMPARE(d.rec.events, (QStringList{"started", "done"}));
    QCOMPARE(d.channel.BytesTransferred(), qint64(payload.size()));
    QCOMPARE(d.rec.progress.last(), qint64(payload.size()));
    QVERIFY(d.downloaded() == payload);
    switch (refusal) {
    case KernelCopyCalls::None:
        QVERIFY(KernelCopyCalls::fromSocket > 0);
        QVERIFY(KernelCopyCalls::intoFile > 0);
        QCOMPARE(KernelCopyCalls::refused, 0);
        break;
    case KernelCopyCalls::SpliceFromSocket:
        QCOMPARE(KernelCopyCalls::fromSocket, 1);
        QCOMPARE(KernelCopyCalls::intoFile, 0);
        break;
    case KernelCopyCalls::SpliceIntoFile:
        QCOMPARE(KernelCopyCalls::fromSocket, 1);
        QCOMPARE(KernelCopyCalls::intoFile, 1);
        break;
    }
}

// A download the server never started leaves no trace: the file it created is removed, a file that
// was there keeps every byte.
void TestFtpDataChannel::unstartedDownloadLeavesFileAsItWas() {
    QTemporaryDir dir;
    const QByteArray fresh = QFile::encodeName(dir.filePath("fresh.bin"));
    const QByteArray existing = QFile::encodeName(dir.filePath("existing.bin"));
    {
        QFile file(QFile::decodeName(existing));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    QVERIFY(channel.OpenDownloadFile(fresh));
    QVERIFY(QFile::exists(QFile::decodeName(fresh)));
    channel.Close();
    QVERIFY(!QFile::exists(QFile::decodeName(fresh)));

    QVERIFY(channel.OpenDownloadFile(existing));
    channel.Close();
    QFile file(QFile::decodeName(existing));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));

    // Once accepted, the old content goes.
    QVERIFY(channel.OpenDownloadFile(existing));
    QVERIFY(channel.CommitDownloadFile());
    channel.Close();
    QCOMPARE(QFileInfo(QFile::decodeName(existing)).size(), 0);
}

void TestFtpDataChannel::replacedFileKeepsItsIdentity_data() {
    QTest::addColumn<bool>("committedFirst");
    QTest::addColumn<int>("size");
    QTest::newRow("emptied on the reply, shorter than one read") << true << 60001;
    QTest::newRow("emptied by the first bytes, many reads") << false << 4 * 1024 * 1024 + 7;
}

// A download that replaces a file empties it off the loop (a large file takes the file system a
// while), and the bytes that arrive meanwhile wait for it: the file ends up holding the download and
// nothing else, and it is still the same file, with its inode, its mode and its other hard link.
void TestFtpDataChannel::replacedFileKeepsItsIdentity() {
    QFETCH(bool, committedFirst);
    QFETCH(int, size);
    DownloadChannel d;
    const QByteArray path = QFile::encodeName(d.path);
    const QByteArray link = QFile::encodeName(d.dir.filePath("link.bin"));
    QVERIFY(WriteLocalFile(d.path, QByteArray(16 * 1024 * 1024, 'x')));
    QCOMPARE(::chmod(path.constData(), 0640), 0);
    QCOMPARE(::link(path.constData(), link.constData()), 0);
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before), 0);

    QVERIFY(d.start());
    if (committedFirst)
        QVERIFY(d.channel.CommitDownloadFile());
    const QByteArray payload = Payload(size);
    std::thread writer([&] {
        d.server.sendAll(payload, 10000);
        d.server.close();
    });
    const bool ended = QTest::qWaitFor([&] { return d.rec.events.size() >= 2; }, 10000);
    writer.join();
    QVERIFY(ended);
    QCOMPARE(d.rec.events, (QStringList{"started", "done"}));
    QCOMPARE(d.channel.BytesTransferred(), qint64(size));
    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & 07777, mode_t(0640));
    QCOMPARE(after.st_nlink, nlink_t(2));
    for (const QByteArray& name : {path, link}) {
        QFile file(QFile::decodeName(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == payload);
    }
}

void TestFtpDataChannel::replacedFileThatCannotBeEmptied_data() {
    QTest::addColumn<bool>("committedFirst");
    QTest::newRow("emptied on the reply") << true;
    QTest::newRow("emptied by the first bytes") << false;
}

// A file the system will not shorten (here a memory file sealed against it) fails the download as a
// write error, reported once, and keeps every byte it held: nothing of the download is written into it.
void TestFtpDataChannel::replacedFileThatCannotBeEmptied() {
    QFETCH(bool, committedFirst);
    const int fd = ::memfd_create("replaced", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    QVERIFY(fd >= 0);
    const QByteArray old = Payload(3 * 1024 * 1024 + 5);
    QCOMPARE(::write(fd, old.constData(), size_t(old.size())), ssize_t(old.size()));
    QCOMPARE(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);

    DownloadChannel d;
    QVERIFY(d.startInto("/proc/self/fd/" + QByteArray::number(fd)));
    if (committedFirst)
        d.channel.CommitDownloadFile();
    QVERIFY(FeedUntilWriteFails(d.server, QByteArray(70001, 'n'), true, d.rec));
    // Emptied on the reply, the file may fail before the first bytes have started the download.
    d.rec.events.removeAll("started");
    QCOMPARE(d.rec.events, QStringList{"failed ftpeLocalFileWrite"});
    QVERIFY(!d.channel.IsOpen());
    QByteArray kept(old.size() + 1, '\0');
    QCOMPARE(::pread(fd, kept.data(), size_t(kept.size()), 0), ssize_t(old.size()));
    kept.chop(1);
    QVERIFY(kept == old);
    ::close(fd);
}

void TestFtpDataChannel::protectedDownloadNeedsCloseNotify_data() {
    QTest::addColumn<bool>("closeNotify");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("close_notify") << true << QStringList{"started", "done"};
    QTest::newRow("bare TCP close") << false << QStringList{"started", "failed ftpeTlsTruncated"};
}

// Under PROT P a download is whole only when the server closed TLS with close_notify; a connection
// that just ends may have lost its tail, and says so, even with every byte sent so far in the file.
void TestFtpDataChannel::protectedDownloadNeedsCloseNotify() {
    QFETCH(bool, closeNotify);
    QFETCH(QStringList, events);
    const QByteArray payload = Payload(70001);
    TlsPeer peer;
    peer.serve([&](TlsPeerConnection& connection) {
        if (!connection.write(payload))
            return false;
        if (closeNotify)
            connection.closeNotify();
        else
            connection.closeWithoutNotify();
        return true;
    });
    QTemporaryDir dir;
    const QString path = dir.filePath("download.bin");
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    TTlsContext context;
    QVERIFY(context.Configure(TlsVersion12, TlsVersion13, QByteArray()));
    channel.SetProtection(&context, "127.0.0.1", peer.fingerprint());
    QVERIFY(channel.OpenDownloadFile(QFile::encodeName(path)));
    QVERIFY(ConnectTlsServerEnd(channel, dkRetrieve, peer));
    QTRY_COMPARE(rec.events.size(), 2);
    QCOMPARE(rec.events, events);
    QCOMPARE(channel.FailureText().isEmpty(), closeNotify);
    QCOMPARE(channel.BytesTransferred(), qint64(payload.size()));
    QTRY_VERIFY(peer.finished());
    QCOMPARE(peer.failure(), QString());
}

void TestFtpDataChannel::protectedUploadEndsWithCloseNotify_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("read at once") << 300007 << 0;
    // The connection fills up, and the channel waits for room.
    QTest::newRow("the server reads late") << 8 * 1024 * 1024 + 3 << 300;
}

// An upload ends with close_notify after its last byte, and is done only once the server has closed:
// the server got every byte and knows it.
void TestFtpDataChannel::protectedUploadEndsWithCloseNotify() {
    QFETCH(int, size);
    QFETCH(int, pauseMs);
    QTemporaryDir dir;
    const QString path = dir.filePath("upload.bin");
    const QByteArray payload = Payload(size);
    QVERIFY(WriteLocalFile(path, payload));
    TlsPeer peer;
    QByteArray received;
    bool cleanEnd = false;
    std::atomic<bool> peerRead{false};
    peer.serve([&](TlsPeerConnection& connection) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        received = connection.readToEnd(cleanEnd);
        peerRead = true;
        // The channel must still be waiting for the server here.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connection.closeNotify();
        return true;
    });
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    TTlsContext context;
    QVERIFY(context.Configure(TlsVersion12, TlsVersion13, QByteArray()));
    channel.SetProtection(&context, "127.0.0.1", peer.fingerprint());
    QVERIFY(channel.OpenUploadFile(QFile::encodeName(path)));
    QVERIFY(ConnectTlsServerEnd(channel, dkStore, peer));
    QTRY_VERIFY(peerRead);
    QCOMPARE(rec.events, QStringList{"started"});
    QTRY_COMPARE(rec.events, (QStringList{"started", "done"}));
    QTRY_VERIFY(peer.finished());
    QVERIFY(cleanEnd);
    QVERIFY(received == payload);
}

// A data connection that neither resumes the control connection's session nor shows its certificate
// is somebody else's: it ends before a byte is taken.
void TestFtpDataChannel::protectedConnectionOfAnotherServer() {
    TlsPeer peer;
    peer.serve([](TlsPeerConnection& connection) {
        // The client may be gone before this write: only its going counts.
        connection.write("-rw-r--r-- 1 o g 1 Jan 1 2000 injected\r\n");
        return connection.waitForClientClose();
    });
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    TTlsContext context;
    QVERIFY(context.Configure(TlsVersion12, TlsVersion13, QByteArray()));
    channel.SetProtection(&context, "127.0.0.1", QByteArray(32, 'x'));
    QVERIFY(ConnectTlsServerEnd(channel, dkListing, peer));
    QTRY_COMPARE(rec.events, QStringList{"failed ftpeTlsFailed"});
    QVERIFY(!channel.FailureText().isEmpty());
    QCOMPARE(rec.lines, QList<QByteArray>());
    QTRY_VERIFY(peer.finished());
    QCOMPARE(peer.failure(), QString());
}

QTEST_GUILESS_MAIN(TestFtpDataChannel)
#include "tst_ftpdatachannel.moc"
