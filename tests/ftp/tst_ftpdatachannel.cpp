// TFtpDataChannel on its own: no session and no control connection, a bare loopback socket as the
// server's end of the data connection, and a recorder for what the channel reports upward.
#include "ftp/FtpDataChannel.h"
#include "support/PosixSocket.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>

namespace {

class DataEventsRecorder : public TFtpDataEvents {
public:
    QStringList events;
    QList<QByteArray> lines;

    void DataStarted() override { events.append("started"); }
    void DataListingLine(const QByteArray& Line) override { lines.append(Line); }
    void DataProgress() override {}
    void DataDone() override { events.append("done"); }
    void DataFailed(FtpError Code) override { events.append(QStringLiteral("failed ") + FtpErrorName(Code)); }
    bool SessionCancelled() const override { return false; }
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

} // namespace

class TestFtpDataChannel : public QObject {
    Q_OBJECT
private slots:
    void activeModeTakesOnlyTheServer();
    void closeDrainsEveryByte_data();
    void closeDrainsEveryByte();
    void localWriteErrorEndsAtOnce();
    void unstartedDownloadLeavesFileAsItWas();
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
    QTemporaryDir dir;
    const QString path = dir.filePath("download.bin");
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    QVERIFY(channel.OpenDownloadFile(QFile::encodeName(path)));
    PosixSocket server = ConnectServerEnd(channel, dkRetrieve, passive, host);
    QVERIFY(server.isValid());

    const QByteArray payload = Payload(60001);
    QVERIFY(server.sendAll(payload));
    server.close();
    QTRY_VERIFY(rec.events.contains("done"));
    QCOMPARE(rec.events, (QStringList{"started", "done"}));
    QCOMPARE(channel.BytesTransferred(), qint64(payload.size()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == payload);
}

// A file that cannot take the bytes ends the transfer at its first block: reported once, the
// connection closed (the server sees it go) and no end reported, since the data did not all arrive.
void TestFtpDataChannel::localWriteErrorEndsAtOnce() {
    DataEventsRecorder rec;
    TFtpDataChannel channel(rec);
    QVERIFY(channel.OpenDownloadFile("/dev/full"));
    PosixSocket server = ConnectServerEnd(channel, dkRetrieve, false);
    QVERIFY(server.isValid());

    QVERIFY(server.sendAll(Payload(20000)));
    QTRY_VERIFY(rec.events.contains("failed ftpeLocalFileWrite"));
    QCOMPARE(rec.events, (QStringList{"started", "failed ftpeLocalFileWrite"}));
    QVERIFY(channel.BytesTransferred() > 0);
    QVERIFY(channel.BytesTransferred() < 20000);
    QVERIFY(!channel.IsOpen());
    QTRY_VERIFY(server.isReadable());
    char byte;
    QVERIFY(server.receive(&byte, 1) <= 0);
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

QTEST_GUILESS_MAIN(TestFtpDataChannel)
#include "tst_ftpdatachannel.moc"
