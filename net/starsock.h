// TStarSocket: one IPv4 or IPv6 TCP stream socket that never blocks and reports everything that happens
// to it through callback slots on the thread that owns it. Host names are looked up in the background
// (every address the resolver gives; a connect tries them in its order until one answers),
// readiness arrives as WM_SOCKETEVENT notifications with Windows Sockets 1.1 semantics, and two optional
// time-outs (lookup, connect) are counted down by a one-second timer. Receive is served from a buffer
// of the object's own, filled by one large read of the system per readiness (a connection that moves
// little holds no buffer between reads); FD_READ is announced again while bytes remain in it, and
// FD_CLOSE only once it is empty. Send reports how much the system took.
//
// A TLS client session can be put on a connected socket (StartTlsClient): from then on the receive
// buffer holds decrypted bytes and Send encrypts, and the notifications keep their meaning for the
// application's data. A record that decrypts to nothing (a handshake message, a session ticket) is
// no FD_READ; data still held in the TLS layer is one, readable socket or not; the peer's close_notify
// is FD_CLOSE. The handshake runs on the socket's own notifications and ends with OnTlsDone (LastError
// says how it went).
//
// Each object owns a message target (its hidden window); the socket's notifications, the lookup reply,
// the timer ticks and the owner's own posted messages (1026 and above) all arrive there and are handled
// one at a time by WndProc.
#pragma once

#include "net/MessageLoop.h"
#include "net/PageBuffer.h"
#include "net/SocketAddress.h"
#include "net/TlsSession.h"
#include "net/Winsock.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

class TSocketWatcher;
class TTlsContext;

// Releasing a watcher may happen inside one of its own notifications (CloseSocket from OnClosed), so it
// is detached at once and deleted as soon as that notification has returned.
struct TSocketWatcherRelease {
    void operator()(TSocketWatcher* Watcher) const;
};

constexpr std::uint32_t WM_HOSTLOOKUP = WM_USER;      // high 16 bits of LParam: the lookup's error
constexpr std::uint32_t WM_SOCKETEVENT = WM_USER + 1; // LParam: event in the low 16 bits, error above

class TStarSocket : private TTlsTransport {
public:
    using TSocketEvent = std::function<void(TStarSocket* Sender)>;
    using TMessageEvent = std::function<void(TMessage& Msg)>;

    TStarSocket();
    virtual ~TStarSocket();

    TStarSocket(const TStarSocket&) = delete;
    TStarSocket& operator=(const TStarSocket&) = delete;

    // Library start-up, per object. On this platform the sockets interface is part of the system, so
    // loading binds nothing and start-up cannot fail; the states are kept so that callers see the
    // same lifecycle everywhere.
    bool LoadWinsock(const QByteArray& FileName);
    bool StartWinsock();
    void CleanupWinsock();
    void UnloadWinsock();
    bool GetWinsockStarted() const { return FWinsockStarted; }
    void SetWinsockStarted(bool Value);

    // Makes the socket for the family of the address set last (IPv4 when none is set yet). Connect and
    // Listen make it again when the address set since is of the other family.
    void CreateSocket();
    // A host name, or a numeric IPv4 or IPv6 address (brackets allowed: "[2001:db8::1]").
    void SetFtpServer(const QByteArray& Value);
    // The numeric IPv4 or IPv6 address to connect to or listen on, with the port set by SetPort.
    void SetDottedAddress(const QByteArray& Text);
    void SetPort(std::uint16_t Port);
    QByteArray GetDottedAddress() const;
    void ResolveHost(const QByteArray& Name);
    virtual void LookupDone();
    // The next Connect goes to the lookup's first address, and on to the next one each time an address
    // refuses, fails or does not answer within TimeOutConnect seconds; only the last one's outcome is
    // reported. UseAddresses does the same for any list (each with the port set by SetPort).
    void UseResolvedAddress();
    void UseAddresses(const QList<TSocketAddress>& Addresses);
    void Connect();
    void Listen();
    void Accept(TStarSocket* Listener);
    // Asks for FD_ACCEPT again, as a repeated WSAAsyncSelect does: a connection that is already
    // waiting is announced once more from the loop (for an owner that installs OnAccept late).
    void ResumeAcceptNotifications();
    void CloseSocket();
    std::int32_t Send(const void* Buf, std::int32_t Len);
    std::int32_t SendOutOfBand(const void* Buf, std::int32_t Len);
    std::int32_t Receive(void* Buf, std::int32_t Len);
    // Bytes taken from the system that Receive has not handed out yet.
    std::int32_t BufferedBytes() const { return FReceiveEnd - FReceiveStart; }
    // Zero-copy (net/ZeroCopy.h) for a plain connection: it bypasses RawReceive, so under TLS it
    // refuses. ReceiveIntoPipe moves up to Len received bytes into a pipe, and only once
    // BufferedBytes() is 0. It follows Receive's rules (count, 0 with LastError for none or an error,
    // the same notifications), and returns -1 when the system refuses the call for these
    // descriptors: nothing moved, and the caller takes the buffered way.
    std::int64_t ReceiveIntoPipe(int PipeFd, std::int64_t Len);
    QByteArray GetLocalAddress();
    std::uint16_t GetLocalPort();

    // Starts the TLS handshake as a client on this connected socket. PeerName is the server as the
    // user typed it (verified against the certificate); Resume offers the context's latest session.
    // The handshake's end is OnTlsDone; CloseSocket ends the TLS session with the socket.
    void StartTlsClient(TTlsContext& Context, const QByteArray& PeerName, bool Resume);
    // Sends close_notify after the last byte; a send that would block finishes on its own from the
    // socket's next FD_WRITE. The peer's answer and its close arrive as FD_CLOSE.
    void ShutdownTls();
    // Ends our direction of a plain connection (the peer reads its end) and keeps the other open, so
    // the peer's own close still arrives, as FD_CLOSE. LastError WSAECONNABORTED: the peer had closed
    // its side already, without waiting for our end.
    void ShutdownSend();
    // After ShutdownSend and the peer's orderly close: whether the peer closed only once our end had
    // reached it. False, with LastError set, when a reset came with or after the close, or the peer
    // closed before its system had taken our end: it stopped reading, and what it did not read is
    // lost whatever it says.
    bool PeerClosedAfterOurEnd();
    // The TLS session on this socket, nullptr for a plain one.
    const TTlsSession* Tls() const { return FTls.get(); }
    // Why the TLS layer failed or ended the connection (LastError TLSE_FAILED or TLSE_TRUNCATED).
    QByteArray TlsErrorText() const;

    // The hidden window's handler; public so that the message target can reach it.
    void WndProc(TMessage& Msg);

    TMessageEvent OnMessage;
    TSocketEvent OnLookupDone;
    TSocketEvent OnConnected;
    TSocketEvent OnClosed;
    TSocketEvent OnTimeOut;
    TSocketEvent OnDataAvailable;
    TSocketEvent OnReadyToSend;
    TSocketEvent OnAccept;
    TSocketEvent OnTlsDone;

    // Read access for owners and tests; the owner writes through the operations above.
    int Socket() const { return FSocket; }
    bool IsConnected() const { return FConnected; }
    std::uint16_t LastError() const { return FLastError; }
    HWND WindowHandle() const { return FWindowHandle.get(); }
    // The address connected to or listened on; for an accepted connection, the peer's.
    const TSocketAddress& SockAddr() const { return FSockAddr; }
    const QByteArray& DottedAddress() const { return FDottedAddress; }
    const QByteArray& HostName() const { return FHostName; }
    const QList<TSocketAddress>& ResolvedAddresses() const { return FResolvedAddrs; }
    bool LookupPending() const { return FLookupHandle != 0; }
    bool TimerRunning() const { return FTimerId != 0; }

protected:
    void StartTimer(std::int32_t Seconds);
    void DoConnected();
    void DoClosed();
    void DoDataAvailable();
    void DoReadyToSend();
    void DoAccept();

    std::unique_ptr<TMessageTarget> FWindowHandle;
    int FSocket = INVALID_SOCKET;
    TSocketAddress FSockAddr;
    int FSocketFamily = AF_UNSPEC;
    std::uint16_t FAddressPort = 0; // SetPort's port, for every address set or tried after it
    bool FConnected = false;
    bool FLibLoaded = false;
    bool FWinsockStarted = false;
    QList<TSocketAddress> FHostEntAddrs; // the addresses of the lookup reply being delivered
    QList<TSocketAddress> FResolvedAddrs;
    QList<TSocketAddress> FFallbackAddrs; // where a failing connect goes next
    bool FConnectPending = false;
    std::uint32_t FLookupHandle = 0;
    std::int32_t FTimeOutConnect = 0;
    std::int32_t FTimeOutArp = 0;
    std::int32_t FTimerCount = 0;
    std::uint32_t FTimerId = 0;
    QByteArray FHostNameBuf;
    QByteArray FDottedAddress;
    QByteArray FHostName;
    QByteArray FFtpServer;
    std::uint16_t FFtpPort = 0;
    std::uint16_t FLastError = 0;

private:
    void Select(std::uint16_t Events);
    void ReleaseWatcher();
    void CancelLookup();
    void CloseHandle();
    void HostLookupReply(TMessage& Msg);
    void SocketNotification(TMessage& Msg);
    void TimerTick();
    void SetErrorFromErrno();
    std::int32_t SendWith(const void* Buf, std::int32_t Len, int Flags);
    std::int32_t TransferResult(ssize_t Result, int Error);
    bool QueryLocalAddress(TSocketAddress& Local);
    bool QueryTcpState(std::uint8_t& State);
    void MatchSocketFamily();
    void StartConnect();
    bool TryNextAddress();
    // The only two places where bytes cross between this object and the connection, so that a layer
    // that transforms them (encryption) has one seam to sit at. Both return what the system call does
    // and leave errno as it left it; under TLS they carry application data (0: close_notify, -1 with
    // EAGAIN: the TLS layer waits for the socket, -1 otherwise: TlsError says what ended it).
    ssize_t RawReceive(void* Buf, std::size_t Len);
    ssize_t RawSend(const void* Buf, std::size_t Len, int Flags);
    // The TLS layer's own reads and writes of the socket (TTlsTransport).
    ssize_t ReadRaw(void* Buf, std::size_t Len, int& Error) override;
    ssize_t WriteRaw(const void* Buf, std::size_t Len, int& Error) override;
    ssize_t TlsResult(TTlsSession::TTlsStatus Status);
    std::uint16_t TlsError() const;
    void TlsReadable();
    void TlsWritable();
    void ContinueHandshake();
    void ReadTakenByTls();
    std::int32_t TakeBuffered(void* Buf, std::int32_t Len);
    ssize_t FillReceiveBuffer(int& Error);
    void ReleaseReceiveBuffer();

    std::unique_ptr<TSocketWatcher, TSocketWatcherRelease> FWatcher;
    TPageBuffer FReceiveBuffer; // held while bytes wait in it, or while the connection is fast
    std::int32_t FReceiveCapacity = 0;
    std::int32_t FReceiveStart = 0; // the next byte Receive hands out
    std::int32_t FReceiveEnd = 0;
    std::int32_t FNextCapacity = 0; // the size of the next buffer: grows while reads fill it
    bool FLastFillFilled = false;   // the last read filled the buffer: the system may hold more
    std::unique_ptr<TTlsSession> FTls;
    bool FTlsShutdownPending = false; // close_notify waits for the socket to take it
};
