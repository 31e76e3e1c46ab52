// TStarSocket over real loopback connections: connecting, time-outs, lookups, listening and accepting,
// and the Windows Sockets 1.1 notification rules (FD_READ after a read, FD_WRITE after a blocked send,
// FD_CLOSE only once the received bytes are read, the error of a reset).
#include "net/starsock.h"
#include "support/PosixSocket.h"

#include <QElapsedTimer>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <thread>

namespace {

// The component with its time-outs reachable and every notification it raises written down, each as
// the slot's name and the error number it saw.
class TProbeSocket : public TStarSocket {
public:
    TProbeSocket() {
        OnConnected = [this](TStarSocket*) {
            Record("connected");
        };
        OnClosed = [this](TStarSocket*) {
            Record("closed");
        };
        OnTimeOut = [this](TStarSocket*) {
            Record("timeout");
        };
        OnReadyToSend = [this](TStarSocket*) {
            Record("write");
        };
        OnLookupDone = [this](TStarSocket*) {
            Record("lookup");
        };
        StartWinsock();
    }

    void SetTimeOutConnect(std::int32_t Seconds) { FTimeOutConnect = Seconds; }

    void ConnectTo(std::uint16_t Port, const QByteArray& Host = "127.0.0.1") {
        CreateSocket();
        SetDottedAddress(Host);
        SetPort(Port);
        Connect();
    }

    int Count(const QByteArray& Slot) const {
        int Seen = 0;
        for (const QByteArray& Event : Events) {
            Seen += Event.startsWith(Slot + ':') ? 1 : 0;
        }
        return Seen;
    }

    void Record(const QByteArray& Slot) { Events.append(Slot + ':' + QByteArray::number(LastError())); }

    QList<QByteArray> Events;
};

bool IsOpenDescriptor(int Fd) {
    return ::fcntl(Fd, F_GETFD) != -1;
}

} // namespace

class TestStarSocket : public QObject {
    Q_OBJECT

private slots:
    void listenAcceptAndExchange();
    void acceptOfferedAgainOnRequest();
    void ipv6ListenAcceptAndExchange();
    void refusedConnect();
    void connectTimesOut();
    void connectTriesEachAddress_data();
    void connectTriesEachAddress();
    void serverNameOrAddress_data();
    void serverNameOrAddress();
    void lookupReplies();
    void cancelledLookupDeliversNothing();
    void partialSendAgainstFullBuffer();
    void unreadDataIsOfferedOnceAndHoldsTheClose();
    void peerCloseLeavesEveryByteReadable();
    void longBurstKeepsPostedMessagesInOrder();
    void bufferedBytesAreOfferedUntilTaken();
    void peerResetReportsItsError();
    void closedHandlerClosesOnce();
    void ownerMessages();

private:
    // Connects Client to a fresh plain peer and waits until both ends are usable.
    static bool Connect(TProbeSocket& Client, PosixSocket& Peer);
};

bool TestStarSocket::Connect(TProbeSocket& Client, PosixSocket& Peer) {
    const PosixSocket Listener = PosixSocket::listenLoopback(1);
    Client.ConnectTo(Listener.localPort());
    Peer = Listener.waitReadable(2000) ? Listener.accept() : PosixSocket();
    return Peer.isValid() && QTest::qWaitFor([&] { return Client.Count("write") == 1; }, 2000) &&
           Client.Events.first() == "connected:0";
}

void TestStarSocket::listenAcceptAndExchange() {
    TProbeSocket Listener;
    Listener.SetDottedAddress("127.0.0.1");
    Listener.SetPort(0);
    Listener.CreateSocket();
    Listener.Listen();
    QCOMPARE(Listener.LastError(), 0);
    const std::uint16_t Port = Listener.GetLocalPort();
    QVERIFY(Port != 0);
    QCOMPARE(Listener.GetLocalAddress(), QByteArray("127.0.0.1"));

    TProbeSocket Server;
    QByteArray ServerReceived;
    Listener.OnAccept = [&](TStarSocket* Sender) {
        Server.Accept(Sender);
    };
    Server.OnDataAvailable = [&](TStarSocket*) {
        char Buffer[64];
        ServerReceived.append(Buffer, Server.Receive(Buffer, sizeof Buffer));
        if (ServerReceived == "hello") {
            QCOMPARE(Server.Send("world", 5), 5);
        }
    };
    TProbeSocket Client;
    QByteArray ClientReceived;
    Client.OnDataAvailable = [&](TStarSocket*) {
        char Buffer[64];
        ClientReceived.append(Buffer, Client.Receive(Buffer, sizeof Buffer));
    };

    Client.SetTimeOutConnect(5);
    Client.ConnectTo(Port);
    QCOMPARE(Client.LastError(), 0);
    QVERIFY(Client.TimerRunning());
    QTRY_COMPARE(Client.Events, (QList<QByteArray>{"connected:0", "write:0"}));
    QVERIFY(Client.IsConnected());
    QVERIFY(!Client.TimerRunning());
    QTRY_COMPARE(Server.Events, QList<QByteArray>{"write:0"});
    QVERIFY(Server.IsConnected());
    // The accepted object holds the peer's address.
    QCOMPARE(Server.GetDottedAddress(), QByteArray("127.0.0.1"));
    QCOMPARE(Server.SockAddr().Port(), Client.GetLocalPort());

    QCOMPARE(Client.Send("hello", 5), 5);
    QCOMPARE(Client.LastError(), 0);
    QTRY_COMPARE(ClientReceived, QByteArray("world"));
    QCOMPARE(ServerReceived, QByteArray("hello"));

    Client.CloseSocket();
    QCOMPARE(Client.Socket(), INVALID_SOCKET);
    QVERIFY(!Client.IsConnected());
    QTRY_COMPARE(Server.Count("closed"), 1);
    QCOMPARE(Server.Events.last(), QByteArray("closed:0"));
    QCOMPARE(Server.Socket(), INVALID_SOCKET);
    QVERIFY(!Server.IsConnected());

    // Still listening: a second connection is offered again after the first Accept.
    TProbeSocket Second;
    Second.ConnectTo(Port);
    QTRY_COMPARE(Server.Count("write"), 2);
}

void TestStarSocket::acceptOfferedAgainOnRequest() {
    TProbeSocket Listener;
    Listener.SetDottedAddress("127.0.0.1");
    Listener.CreateSocket();
    Listener.Listen();
    int Offers = 0;
    Listener.OnAccept = [&](TStarSocket*) {
        ++Offers;
    };
    const PosixSocket Peer = PosixSocket::connectTo("127.0.0.1", Listener.GetLocalPort());

    // Not taken: offered once, then quiet until asked for again.
    QTRY_COMPARE(Offers, 1);
    QTest::qWait(50);
    QCOMPARE(Offers, 1);
    TProbeSocket Server;
    Listener.OnAccept = [&](TStarSocket* Sender) {
        Server.Accept(Sender);
    };
    Listener.ResumeAcceptNotifications();
    QTRY_COMPARE(Server.Events, QList<QByteArray>{"write:0"});
}

// Over IPv6 the same: the listener and the accepted peer name ::1, and the client's socket, first made
// for IPv4 before its address was known, is made again for IPv6.
void TestStarSocket::ipv6ListenAcceptAndExchange() {
    if (!PosixSocket::listenOn("::1", 0).isValid())
        QSKIP("this machine has no IPv6 loopback (::1): the IPv6 socket test cannot run here");
    TProbeSocket Listener;
    Listener.SetDottedAddress("::1");
    Listener.SetPort(0);
    Listener.CreateSocket();
    Listener.Listen();
    QCOMPARE(Listener.LastError(), 0);
    QCOMPARE(Listener.GetLocalAddress(), QByteArray("::1"));
    TProbeSocket Server;
    QByteArray Received;
    Listener.OnAccept = [&](TStarSocket* Sender) {
        Server.Accept(Sender);
    };
    Server.OnDataAvailable = [&](TStarSocket*) {
        char Buffer[16];
        Received.append(Buffer, Server.Receive(Buffer, sizeof Buffer));
    };
    TProbeSocket Client;
    Client.ConnectTo(Listener.GetLocalPort(), "::1");
    QTRY_COMPARE(Client.Events, (QList<QByteArray>{"connected:0", "write:0"}));
    QTRY_VERIFY(Server.IsConnected());
    QCOMPARE(Server.GetDottedAddress(), QByteArray("::1"));
    QCOMPARE(Client.Send("v6", 2), 2);
    QTRY_COMPARE(Received, QByteArray("v6"));
}

void TestStarSocket::refusedConnect() {
    TProbeSocket Client;
    Client.SetTimeOutConnect(5);
    Client.ConnectTo(PosixSocket::unusedLoopbackPort());
    QCOMPARE(Client.LastError(), 0);
    QTRY_COMPARE(Client.Events, QList<QByteArray>{"connected:10061"});
    QVERIFY(Client.IsConnected());
    QVERIFY(!Client.TimerRunning());
    QTest::qWait(50);
    QCOMPARE(Client.Events.size(), 1);

    const int Handle = Client.Socket();
    Client.CloseSocket();
    QVERIFY(!IsOpenDescriptor(Handle));
    QVERIFY(!Client.IsConnected());
}

void TestStarSocket::connectTimesOut() {
    // A listener that never accepts, its queue filled: the kernel ignores further handshakes, so the
    // next connect stays under way.
    const PosixSocket Listener = PosixSocket::listenLoopback(0);
    const PosixSocket Fillers[] = {PosixSocket::connectTo("127.0.0.1", Listener.localPort()),
                                   PosixSocket::connectTo("127.0.0.1", Listener.localPort()),
                                   PosixSocket::connectTo("127.0.0.1", Listener.localPort())};
    QVERIFY(Fillers[0].waitWritable(2000));

    TProbeSocket Client;
    Client.SetTimeOutConnect(1);
    QElapsedTimer Elapsed;
    Elapsed.start();
    Client.ConnectTo(Listener.localPort());
    QCOMPARE(Client.LastError(), 0);
    QVERIFY(Client.TimerRunning());
    QTRY_COMPARE_WITH_TIMEOUT(Client.Events, QList<QByteArray>{"timeout:0"}, 3000);
    QVERIFY(Elapsed.elapsed() >= 950);
    QCOMPARE(Client.Socket(), INVALID_SOCKET);
    QVERIFY(!Client.TimerRunning());
    QTest::qWait(100);
    QCOMPARE(Client.Events.size(), 1);
}

// A name with several addresses: each is tried in turn, the next one when an address refuses, cannot
// be reached or stays silent for the connect time-out, and only the outcome of the last reaches the
// owner. On the loopback port P: 127.0.0.1 listens, 127.0.0.2 and ::1 refuse, and 127.0.0.3 has a full
// queue, so it never answers.
void TestStarSocket::connectTriesEachAddress_data() {
    QTest::addColumn<QList<QByteArray>>("addresses");
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<QByteArray>("connectedTo");
    const QList<QByteArray> Connected{"connected:0", "write:0"};
    QTest::newRow("refused, then answers")
        << QList<QByteArray>{"127.0.0.2", "127.0.0.1"} << Connected << QByteArray("127.0.0.1");
    QTest::newRow("IPv6 refused or unreachable, then IPv4")
        << QList<QByteArray>{"::1", "127.0.0.1"} << Connected << QByteArray("127.0.0.1");
    QTest::newRow("silent for the time-out, then answers")
        << QList<QByteArray>{"127.0.0.3", "127.0.0.1"} << Connected << QByteArray("127.0.0.1");
    QTest::newRow("every one refuses: one failure, the last")
        << QList<QByteArray>{"127.0.0.2", "127.0.0.4"} << QList<QByteArray>{"connected:10061"}
        << QByteArray("127.0.0.4");
}

void TestStarSocket::connectTriesEachAddress() {
    QFETCH(QList<QByteArray>, addresses);
    QFETCH(QList<QByteArray>, events);
    QFETCH(QByteArray, connectedTo);
    const PosixSocket Listener = PosixSocket::listenLoopback();
    const quint16 Port = Listener.localPort();
    const PosixSocket Silent = PosixSocket::listenOn("127.0.0.3", Port, 0);
    QVERIFY(Silent.isValid());
    const PosixSocket Fillers[] = {PosixSocket::connectTo("127.0.0.3", Port),
                                   PosixSocket::connectTo("127.0.0.3", Port),
                                   PosixSocket::connectTo("127.0.0.3", Port)};
    QVERIFY(Fillers[0].waitWritable(2000));

    QList<TSocketAddress> Candidates;
    for (const QByteArray& Text : addresses)
        Candidates.append(TSocketAddress::FromText(Text));
    TProbeSocket Client;
    Client.SetTimeOutConnect(1);
    Client.CreateSocket();
    Client.SetPort(Port);
    Client.UseAddresses(Candidates);
    Client.Connect();
    QCOMPARE(Client.LastError(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(Client.Events, events, 4000);
    QCOMPARE(Client.GetDottedAddress(), connectedTo);
    QCOMPARE(Client.SockAddr().Port(), Port);
}

// What SetFtpServer takes for an address (connected to as it stands) and what for a name (looked up).
void TestStarSocket::serverNameOrAddress_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("IPv4") << QByteArray("192.0.2.7") << QByteArray("192.0.2.7") << QByteArray();
    QTest::newRow("IPv6") << QByteArray("2001:db8::1") << QByteArray("2001:db8::1") << QByteArray();
    QTest::newRow("IPv6 in brackets") << QByteArray("[::1]") << QByteArray("::1") << QByteArray();
    QTest::newRow("IPv4-mapped IPv6")
        << QByteArray("::ffff:192.0.2.7") << QByteArray("::ffff:192.0.2.7") << QByteArray();
    QTest::newRow("name starting with a digit")
        << QByteArray("4example.net") << QByteArray() << QByteArray("4example.net");
    QTest::newRow("short IPv4 form is a name") << QByteArray("127.1") << QByteArray() << QByteArray("127.1");
    QTest::newRow("IPv6 with a scope is a name")
        << QByteArray("fe80::1%eth0") << QByteArray() << QByteArray("fe80::1%eth0");
}

void TestStarSocket::serverNameOrAddress() {
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, name);
    TProbeSocket Socket;
    Socket.SetFtpServer(server);
    QCOMPARE(Socket.DottedAddress(), address);
    QCOMPARE(Socket.HostName(), name);
}

void TestStarSocket::lookupReplies() {
    TProbeSocket Client;
    Client.ResolveHost("localhost");
    QCOMPARE(Client.LastError(), 0);
    QVERIFY(Client.LookupPending());
    QTRY_COMPARE(Client.Events, QList<QByteArray>{"lookup:0"});
    QVERIFY(!Client.LookupPending());
    QCOMPARE(Client.ResolvedAddresses().value(0).Text(), QByteArray("127.0.0.1"));
    Client.UseResolvedAddress();
    QCOMPARE(Client.GetDottedAddress(), QByteArray("127.0.0.1"));

    // A failure leaves the previous answer in place.
    Client.ResolveHost("no-such-host.invalid");
    QTRY_COMPARE(Client.Count("lookup"), 2);
    QCOMPARE(Client.Events.last(), QByteArray("lookup:11001"));
    QCOMPARE(Client.ResolvedAddresses().value(0).Text(), QByteArray("127.0.0.1"));
}

void TestStarSocket::cancelledLookupDeliversNothing() {
    TProbeSocket Client;
    Client.ResolveHost("localhost");
    Client.CloseSocket();
    QVERIFY(!Client.LookupPending());

    auto Destroyed = std::make_unique<TProbeSocket>();
    Destroyed->ResolveHost("localhost");
    Destroyed.reset();

    QTest::qWait(100);
    QVERIFY(Client.Events.isEmpty());

    // Forgotten, so the next lookup starts afresh.
    Client.ResolveHost("localhost");
    QVERIFY(Client.LookupPending());
    QTRY_COMPARE(Client.Events, QList<QByteArray>{"lookup:0"});
}

void TestStarSocket::partialSendAgainstFullBuffer() {
    TProbeSocket Client;
    PosixSocket Peer;
    QVERIFY(Connect(Client, Peer));
    const int Small = 4096;
    ::setsockopt(Client.Socket(), SOL_SOCKET, SO_SNDBUF, &Small, sizeof Small);

    // The system takes what fits, possibly part of a chunk, and then nothing, neither being an error.
    const QByteArray Chunk(65536, 'x');
    qint64 Taken = 0;
    bool SawPartial = false;
    std::int32_t Sent;
    while ((Sent = Client.Send(Chunk.constData(), Chunk.size())) > 0 && Taken < (64 << 20)) {
        QCOMPARE(Client.LastError(), 0);
        SawPartial = SawPartial || Sent < Chunk.size();
        Taken += Sent;
    }
    QVERIFY(SawPartial);
    QCOMPARE(Sent, 0);
    QCOMPARE(Client.LastError(), 0);

    // Writable again only after the send that would have blocked, and once.
    QTest::qWait(20);
    QCOMPARE(Client.Count("write"), 1);
    qint64 Drained = 0;
    while (Drained < Taken && Peer.waitReadable(1000)) {
        Drained += Peer.receiveAvailable().size();
    }
    QCOMPARE(Drained, Taken);
    QTRY_COMPARE(Client.Count("write"), 2);
    QTest::qWait(20);
    QCOMPARE(Client.Count("write"), 2);
}

void TestStarSocket::unreadDataIsOfferedOnceAndHoldsTheClose() {
    TProbeSocket Client;
    PosixSocket Peer;
    QVERIFY(Connect(Client, Peer));
    int Offers = 0;
    Client.OnDataAvailable = [&](TStarSocket*) {
        ++Offers;
    };
    QVERIFY(Peer.sendAll("0123456789"));
    Peer.close();

    QTRY_COMPARE(Offers, 1);
    QTest::qWait(100);
    QCOMPARE(Offers, 1);
    QCOMPARE(Client.Count("closed"), 0);

    char Buffer[16];
    QCOMPARE(Client.Receive(Buffer, 4), 4);
    QTRY_COMPARE(Offers, 2);
    QCOMPARE(Client.Count("closed"), 0);
    QCOMPARE(Client.Receive(Buffer, sizeof Buffer), 6);
    QTRY_COMPARE(Client.Count("closed"), 1);
    QCOMPARE(Offers, 2);
}

void TestStarSocket::peerCloseLeavesEveryByteReadable() {
    TProbeSocket Client;
    PosixSocket Peer;
    QVERIFY(Connect(Client, Peer));
    QByteArray Sent(20000, Qt::Uninitialized);
    for (qsizetype I = 0; I < Sent.size(); ++I) {
        Sent[I] = static_cast<char>(I * 7);
    }
    QByteArray Received;
    Client.OnDataAvailable = [&](TStarSocket*) {
        char Buffer[1000];
        Received.append(Buffer, Client.Receive(Buffer, sizeof Buffer));
    };
    qsizetype ReceivedBeforeClose = -1;
    std::int32_t ReceiveAfterClose = -1;
    Client.OnClosed = [&](TStarSocket*) {
        Client.Record("closed");
        ReceivedBeforeClose = Received.size();
        char Buffer[16];
        ReceiveAfterClose = Client.Receive(Buffer, sizeof Buffer);
    };
    QVERIFY(Peer.sendAll(Sent));
    Peer.close();

    QTRY_COMPARE(Client.Count("closed"), 1);
    QCOMPARE(Client.Events.last(), QByteArray("closed:0"));
    QCOMPARE(ReceivedBeforeClose, Sent.size());
    QCOMPARE(ReceiveAfterClose, 0);
    QVERIFY(Received == Sent);
    QCOMPARE(Client.Socket(), INVALID_SOCKET);
}

// Far more data than one round of the loop hands out: one read per FD_READ takes it whole and in
// order, the close comes after the last byte, and a message posted from an FD_READ handler is not
// held back behind the rest of the burst.
void TestStarSocket::longBurstKeepsPostedMessagesInOrder() {
    TProbeSocket Client;
    PosixSocket Peer;
    QVERIFY(Connect(Client, Peer));
    QByteArray Sent(1024 * 1024, Qt::Uninitialized);
    for (qsizetype I = 0; I < Sent.size(); ++I) {
        Sent[I] = static_cast<char>(I * 13 + I / 7);
    }
    QByteArray Received;
    QList<QByteArray> Order;
    Client.OnMessage = [&](TMessage&) {
        Order.append("posted");
    };
    Client.OnDataAvailable = [&](TStarSocket*) {
        char Buffer[2048];
        Received.append(Buffer, Client.Receive(Buffer, sizeof Buffer));
        Order.append("read");
        if (Order.size() == 1) {
            PostMessage(Client.WindowHandle(), WM_USER + 2, 0, 0);
        }
    };
    Client.OnClosed = [&](TStarSocket*) {
        Client.Record("closed");
        Order.append("closed");
    };
    // The peer writes from a thread of its own: the burst is larger than the socket buffers.
    std::thread Writer([&] {
        Peer.sendAll(Sent);
        Peer.close();
    });
    const bool Closed = QTest::qWaitFor([&] { return Client.Count("closed") == 1; }, 20000);
    Writer.join();
    QVERIFY(Closed);
    QVERIFY(Received == Sent);
    QCOMPARE(Order.last(), QByteArray("closed"));
    QCOMPARE(Order.count("posted"), 1);
    QVERIFY2(Order.indexOf("posted") <= 2, qPrintable(QString::number(Order.indexOf("posted"))));
    QVERIFY(Order.count("read") >= Sent.size() / 2048);
}

// The socket takes what the system holds in one read and hands it out in small pieces: the peer stays
// silent and open, so nothing but the bytes kept by the socket can bring the next FD_READ, far more of
// them than one wake-up of the loop hands out, and also after a read made outside any notification.
void TestStarSocket::bufferedBytesAreOfferedUntilTaken() {
    TProbeSocket Client;
    PosixSocket Peer;
    QVERIFY(Connect(Client, Peer));
    QByteArray Sent(100000, Qt::Uninitialized);
    for (qsizetype I = 0; I < Sent.size(); ++I) {
        Sent[I] = static_cast<char>(I * 11 + I / 13);
    }
    QVERIFY(Peer.sendAll(Sent));
    QByteArray Received;
    char Buffer[10];
    QVERIFY(QTest::qWaitFor([&] { return Client.Receive(Buffer, 3) == 3; }, 2000));
    Received.append(Buffer, 3);
    QVERIFY(Client.BufferedBytes() > 0);
    int Reads = 0;
    Client.OnDataAvailable = [&](TStarSocket*) {
        ++Reads;
        Received.append(Buffer, Client.Receive(Buffer, sizeof Buffer));
    };
    QTRY_COMPARE(Received.size(), Sent.size());
    QVERIFY(Received == Sent);
    QCOMPARE(Client.BufferedBytes(), 0);
    QVERIFY(Reads >= (Sent.size() - 3) / 10);
    QCOMPARE(Client.Count("closed"), 0);

    Peer.close();
    QTRY_COMPARE(Client.Count("closed"), 1);
}

void TestStarSocket::peerResetReportsItsError() {
    TProbeSocket Client;
    PosixSocket Peer;
    QVERIFY(Connect(Client, Peer));
    std::int32_t SentAfterReset = -1;
    std::uint16_t SendError = 0;
    Client.OnClosed = [&](TStarSocket*) {
        Client.Record("closed");
        // The handle is still open here; a send on it reports the reset and raises no SIGPIPE.
        SentAfterReset = Client.Send("x", 1);
        SendError = Client.LastError();
    };
    Peer.setAbortiveClose();
    Peer.close();

    QTRY_COMPARE(Client.Count("closed"), 1);
    QCOMPARE(Client.Events.last(), QByteArray("closed:10054"));
    QCOMPARE(SentAfterReset, 0);
    QVERIFY(SendError != 0);
    QCOMPARE(Client.Socket(), INVALID_SOCKET);
}

void TestStarSocket::closedHandlerClosesOnce() {
    TProbeSocket Client;
    PosixSocket Peer;
    QVERIFY(Connect(Client, Peer));
    const int Handle = Client.Socket();
    PosixSocket Reused;
    Client.OnClosed = [&](TStarSocket*) {
        Client.Record("closed");
        Client.CloseSocket();
        // Another descriptor takes the freed number; closing the handle again would close this one.
        const PosixSocket Fresh = PosixSocket::listenLoopback(1);
        Reused = PosixSocket(::dup3(Fresh.fd(), Handle, O_CLOEXEC));
    };
    Peer.close();

    QTRY_COMPARE(Client.Count("closed"), 1);
    QCOMPARE(Reused.fd(), Handle);
    QVERIFY(IsOpenDescriptor(Handle));
    QCOMPARE(Client.Socket(), INVALID_SOCKET);
    QTest::qWait(20);
    QCOMPARE(Client.Events.size(), 3);
}

void TestStarSocket::ownerMessages() {
    TProbeSocket Socket;
    TMessage Unhandled{WM_USER + 2, 1, 2, 0};
    Socket.WndProc(Unhandled);
    QCOMPARE(Unhandled.Result, 0);
    PostMessage(Socket.WindowHandle(), WM_USER + 2, 1, 2);
    QTest::qWait(10);

    QList<std::uint32_t> Seen;
    Socket.OnMessage = [&](TMessage& Msg) {
        Seen.append(Msg.Msg);
        QCOMPARE(Msg.WParam, Msg.Msg);
    };
    int Reads = 0;
    Socket.OnDataAvailable = [&](TStarSocket*) {
        ++Reads;
    };
    PostMessage(Socket.WindowHandle(), WM_USER + 4, WM_USER + 4, 0);
    PostMessage(Socket.WindowHandle(), WM_SOCKETEVENT, 0, FD_READ);
    PostMessage(Socket.WindowHandle(), WM_USER + 2, WM_USER + 2, 0);
    PostMessage(Socket.WindowHandle(), WM_USER + 3, WM_USER + 3, 0);
    QVERIFY(Seen.isEmpty());
    QTRY_COMPARE(Seen, (QList<std::uint32_t>{WM_USER + 4, WM_USER + 2, WM_USER + 3}));
    QCOMPARE(Reads, 1);
}

QTEST_GUILESS_MAIN(TestStarSocket)
#include "tst_starsock.moc"
