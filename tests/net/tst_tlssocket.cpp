// TStarSocket with a TLS session on it, against a TLS peer on loopback: the notifications keep their
// meaning for application data (no FD_READ for records without data, FD_READ for data the TLS layer
// still holds), close_notify and its absence, close_notify after an upload, handshake failures and
// what certificate verification reports.
#include "TlsPeer.h"
#include "net/TlsContext.h"
#include "net/starsock.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

namespace {

QByteArray RandomBytes(qsizetype Size) {
    QByteArray bytes(Size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), Size / 4);
    return bytes;
}

// The client end: connects to the peer, starts TLS once connected, and reads with a buffer of the
// given size, one Receive per FD_READ, writing down what it saw.
class TTlsClient : public TStarSocket {
public:
    TTlsClient(TTlsContext& Context, const QByteArray& PeerName, int ReadSize)
        : FContext(Context), FPeerName(PeerName), FReadSize(ReadSize) {
        OnConnected = [this](TStarSocket*) {
            StartTlsClient(FContext, FPeerName, false);
        };
        OnTlsDone = [this](TStarSocket*) {
            HandshakeError = LastError();
            HandshakeText = TlsErrorText();
            HandshakeDone = true;
        };
        OnDataAvailable = [this](TStarSocket*) {
            ReadOnce(true);
        };
        OnClosed = [this](TStarSocket*) {
            // Everything before the end is still there to read.
            while (ReadOnce(false) > 0) {
            }
            Closed = true;
        };
        StartWinsock();
    }

    void ConnectTo(std::uint16_t Port) {
        CreateSocket();
        SetDottedAddress("127.0.0.1");
        SetPort(Port);
        Connect();
    }

    std::int32_t ReadOnce(bool Notified) {
        QByteArray buffer(FReadSize, Qt::Uninitialized);
        const std::int32_t got = Receive(buffer.data(), FReadSize);
        if (Notified && got == 0 && LastError() == 0)
            ++EmptyNotifications;
        if (LastError() != 0)
            ReadError = LastError();
        Received.append(buffer.constData(), got);
        return got;
    }

    bool HandshakeDone = false;
    std::uint16_t HandshakeError = 0;
    QByteArray HandshakeText;
    QByteArray Received;
    int EmptyNotifications = 0;
    std::uint16_t ReadError = 0;
    bool Closed = false;

private:
    TTlsContext& FContext;
    QByteArray FPeerName;
    int FReadSize;
};

} // namespace

class TestTlsSocket : public QObject {
    Q_OBJECT

private slots:
    void receiveKeepsNotificationRules_data();
    void receiveKeepsNotificationRules();
    void endOfPeerData_data();
    void endOfPeerData();
    void sendThenCloseNotify();
    void handshakeFailureIsReported();
    void certificateVerification_data();
    void certificateVerification();

private:
    static bool TrustFile(const TlsPeer& Peer, QTemporaryFile& File);
};

bool TestTlsSocket::TrustFile(const TlsPeer& Peer, QTemporaryFile& File) {
    return File.open() && File.write(Peer.certificatePem()) == Peer.certificatePem().size() && File.flush();
}

void TestTlsSocket::receiveKeepsNotificationRules_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("recordSize");
    QTest::addColumn<int>("readSize");
    QTest::addColumn<int>("total");
    // Large reads take whole records; tiny reads leave most of a record in the TLS layer, where the
    // socket no longer shows it as readable: only the layer's own FD_READs bring it out.
    QTest::newRow("TLS 1.3, large reads") << 0x0304 << 16384 << 65536 << 300000;
    QTest::newRow("TLS 1.3, tiny reads of one record") << 0x0304 << 16384 << 7 << 16384;
    QTest::newRow("TLS 1.3, small records") << 0x0304 << 100 << 4096 << 50000;
    QTest::newRow("TLS 1.2, tiny reads of one record") << 0x0303 << 16384 << 7 << 16384;
}

// Every byte arrives in order, and no FD_READ comes without data behind it: the session tickets a
// TLS 1.3 server sends after the handshake decrypt to nothing and raise none. The peer keeps the
// connection open until the client has everything, so no close can bring the last bytes out.
void TestTlsSocket::receiveKeepsNotificationRules() {
    QFETCH(int, version);
    QFETCH(int, recordSize);
    QFETCH(int, readSize);
    QFETCH(int, total);
    const QByteArray payload = RandomBytes(total);
    TlsPeer peer;
    peer.setMaxVersion(version);
    std::atomic<bool> clientHasAll{false};
    peer.serve([&](TlsPeerConnection& connection) {
        if (!connection.write(payload, recordSize))
            return false;
        // Longer than the client waits, so only the client's own reads can bring the bytes out.
        for (int waited = 0; !clientHasAll && waited < 15000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        connection.closeNotify();
        return true;
    });

    TTlsContext context;
    QVERIFY(context.Configure(TlsVersion12, TlsVersion13, QByteArray()));
    TTlsClient client(context, "127.0.0.1", readSize);
    client.ConnectTo(peer.port());
    QTRY_VERIFY(client.HandshakeDone);
    QCOMPARE(client.HandshakeError, 0);
    const bool whole = QTest::qWaitFor([&] { return client.Received.size() == payload.size(); }, 5000);
    clientHasAll = true;
    QCOMPARE(client.Received.size(), payload.size());
    QVERIFY(whole);
    QVERIFY(client.Received == payload);
    QTRY_VERIFY(client.Closed);
    QCOMPARE(client.EmptyNotifications, 0);
    QCOMPARE(client.ReadError, 0);
    QCOMPARE(client.Tls() == nullptr, true);
    QTRY_VERIFY(peer.finished());
    QCOMPARE(peer.failure(), QString());
}

void TestTlsSocket::endOfPeerData_data() {
    QTest::addColumn<bool>("closeNotify");
    QTest::addColumn<bool>("resetAfterAnswer");
    QTest::addColumn<int>("readError");
    QTest::newRow("close_notify") << true << false << 0;
    // The peer does not read the client's answering close_notify, so its close is a reset: its data
    // was whole all the same.
    QTest::newRow("close_notify, then a reset") << true << true << 0;
    QTest::newRow("bare TCP close") << false << false << int(TLSE_TRUNCATED);
}

// The peer's close_notify ends its data as a close does; a connection that ends without it delivers
// every byte it carried and then says that more may have been lost.
void TestTlsSocket::endOfPeerData() {
    QFETCH(bool, closeNotify);
    QFETCH(bool, resetAfterAnswer);
    QFETCH(int, readError);
    const QByteArray payload = RandomBytes(40000);
    TlsPeer peer;
    peer.serve([&](TlsPeerConnection& connection) {
        if (!connection.write(payload))
            return false;
        if (!closeNotify) {
            connection.closeWithoutNotify();
            return true;
        }
        connection.closeNotify();
        return !resetAfterAnswer || connection.waitForClientBytes();
    });

    TTlsContext context;
    QVERIFY(context.Configure(TlsVersion12, TlsVersion13, QByteArray()));
    TTlsClient client(context, "127.0.0.1", 4096);
    client.ConnectTo(peer.port());
    QTRY_VERIFY(client.Closed);
    QVERIFY(client.Received == payload);
    QCOMPARE(int(client.ReadError), readError);
    QTRY_VERIFY(peer.finished());
    QCOMPARE(peer.failure(), QString());
}

// What the client sends reaches the peer whole, followed by close_notify; the peer's answering
// close_notify and close arrive as FD_CLOSE.
void TestTlsSocket::sendThenCloseNotify() {
    const QByteArray payload = RandomBytes(1 << 20);
    TlsPeer peer;
    QByteArray peerReceived;
    bool peerSawCloseNotify = false;
    peer.serve([&](TlsPeerConnection& connection) {
        peerReceived = connection.readToEnd(peerSawCloseNotify);
        connection.closeNotify();
        return true;
    });

    TTlsContext context;
    QVERIFY(context.Configure(TlsVersion12, TlsVersion13, QByteArray()));
    TTlsClient client(context, "127.0.0.1", 4096);
    client.ConnectTo(peer.port());
    QTRY_VERIFY(client.HandshakeDone);
    QCOMPARE(client.HandshakeError, 0);
    for (qsizetype sent = 0; sent < payload.size();) {
        ProcessMessages();
        sent += client.Send(payload.constData() + sent, static_cast<std::int32_t>(payload.size() - sent));
        QCOMPARE(client.LastError(), 0);
    }
    client.ShutdownTls();
    QCOMPARE(client.LastError(), 0);
    QTRY_VERIFY(client.Closed);
    QTRY_VERIFY(peer.finished());
    QCOMPARE(peer.failure(), QString());
    QVERIFY(peerSawCloseNotify);
    QCOMPARE(peerReceived.size(), payload.size());
    QVERIFY(peerReceived == payload);
}

// A client that insists on TLS 1.3 and a peer that stops at TLS 1.2 never agree: the handshake ends
// with TLSE_FAILED and the reason in words.
void TestTlsSocket::handshakeFailureIsReported() {
    TlsPeer peer;
    peer.setMaxVersion(0x0303);
    peer.serve([](TlsPeerConnection&) { return true; });
    TTlsContext context;
    QVERIFY(context.Configure(TlsVersion13, TlsVersion13, QByteArray()));
    TTlsClient client(context, "127.0.0.1", 4096);
    client.ConnectTo(peer.port());
    QTRY_VERIFY(client.HandshakeDone);
    QCOMPARE(int(client.HandshakeError), int(TLSE_FAILED));
    QVERIFY2(client.HandshakeText.startsWith("TLS handshake failed: "), client.HandshakeText.constData());
    QTRY_VERIFY(peer.finished());
}

void TestTlsSocket::certificateVerification_data() {
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QByteArray>("peerName");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<QByteArray>("problem");
    QTest::addColumn<bool>("onlyValidity");
    QTest::newRow("trusted, address as typed")
        << false << true << QByteArray("127.0.0.1") << true << QByteArray() << false;
    QTest::newRow("self-signed, not trusted") << false << false << QByteArray("127.0.0.1") << false
                                              << QByteArray("self-signed certificate") << false;
    QTest::newRow("trusted, another address")
        << false << true << QByteArray("127.0.0.2") << false << QByteArray("IP address mismatch") << false;
    QTest::newRow("trusted, a host name it does not name")
        << false << true << QByteArray("localhost") << false << QByteArray("hostname mismatch") << false;
    QTest::newRow("trusted, expired")
        << true << true << QByteArray("127.0.0.1") << false << QByteArray("certificate has expired") << true;
    QTest::newRow("expired and not trusted") << true << false << QByteArray("127.0.0.1") << false
                                             << QByteArray("self-signed certificate") << false;
}

// Verification never stops the handshake; it tells the owner what is wrong: the first problem that is
// not about dates, and whether dates are all that is wrong.
void TestTlsSocket::certificateVerification() {
    QFETCH(bool, expired);
    QFETCH(bool, trusted);
    QFETCH(QByteArray, peerName);
    QFETCH(bool, verified);
    QFETCH(QByteArray, problem);
    QFETCH(bool, onlyValidity);
    TlsPeer peer(expired);
    peer.serve([](TlsPeerConnection& connection) { return connection.waitForClientClose(); });
    QTemporaryFile trust;
    QVERIFY(TrustFile(peer, trust));
    TTlsContext context;
    QVERIFY(context.Configure(TlsVersion12, TlsVersion13,
                              trusted ? QFile::encodeName(trust.fileName())
                                      : QByteArray("/nonexistent-trust.pem")) == trusted);
    if (!trusted)
        QVERIFY(context.Configure(TlsVersion12, TlsVersion13, QByteArray()));
    TTlsClient client(context, peerName, 4096);
    client.ConnectTo(peer.port());
    QTRY_VERIFY(client.HandshakeDone);
    QCOMPARE(client.HandshakeError, 0);
    QCOMPARE(client.Tls()->PeerVerified(), verified);
    const TTlsCertificate certificate = client.Tls()->PeerCertificate();
    QCOMPARE(certificate.Problem, problem);
    QCOMPARE(certificate.Expired, onlyValidity);
    QCOMPARE(certificate.Subject, QByteArray("CN=127.0.0.1"));
    QCOMPARE(certificate.Issuer, QByteArray("CN=127.0.0.1"));
    QCOMPARE(certificate.Sha256, peer.fingerprint());
    QCOMPARE(certificate.NotAfter < QDateTime::currentDateTimeUtc(), expired);
    QVERIFY(certificate.NotBefore < certificate.NotAfter);
    client.CloseSocket();
    QTRY_VERIFY(peer.finished());
}

QTEST_GUILESS_MAIN(TestTlsSocket)
#include "tst_tlssocket.moc"
