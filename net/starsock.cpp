#include "net/starsock.h"

#include "net/HostLookup.h"
#include "net/SocketWatcher.h"
#include "net/TlsContext.h"
#include "net/ZeroCopy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t TimeOutTimerId = 1;
constexpr int TimeOutPeriodMs = 1000;
constexpr int ListenBacklog = 2;
constexpr std::uint16_t ConnectEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
constexpr std::uint16_t ConnectionEvents = FD_READ | FD_WRITE | FD_CLOSE;
// A connection's first receive buffer. One whose reads never fill it (a control connection) gives it
// back each time it is emptied, so an idle connection holds nothing.
constexpr std::int32_t SmallReceiveBuffer = 16 * 1024;
// Each read that fills the buffer doubles the next one, up to this: on loopback one read of 1 MiB per
// readiness moved a download faster than 256 KiB did, and memory stays this bound whatever the file's
// size. A Receive at least this large reads straight into the caller's buffer.
constexpr std::int32_t LargestReceiveBuffer = 1024 * 1024;

// What a read tells about the data left behind it: a read that filled the buffer may have left more,
// a shorter one or one that would have blocked emptied the queue, 0 bytes for a non-empty buffer is
// the peer's orderly close.
TSocketWatcher::TReadOutcome ReadOutcome(ssize_t Received, std::int32_t Len, int Error) {
    if (Received > 0)
        return Received == Len ? TSocketWatcher::roFilled : TSocketWatcher::roDrained;
    if (Received == 0)
        return Len > 0 ? TSocketWatcher::roPeerClosed : TSocketWatcher::roUnknown;
    return Error == EAGAIN || Error == EWOULDBLOCK ? TSocketWatcher::roDrained : TSocketWatcher::roUnknown;
}

} // namespace

TStarSocket::TStarSocket()
    : FWindowHandle(std::make_unique<TMessageTarget>([this](TMessage& Msg) { WndProc(Msg); })) {}

TStarSocket::~TStarSocket() {
    FWindowHandle.reset();
    // The owner normally closes first; whatever is still open must not outlive the object.
    CancelLookup();
    CloseHandle();
    UnloadWinsock();
}

// The sockets interface is part of the system here: there is no file to load and no start-up call that
// could fail. The states are kept so that callers see the same lifecycle as with a loaded library.
bool TStarSocket::LoadWinsock(const QByteArray&) {
    FLibLoaded = true;
    return true;
}

bool TStarSocket::StartWinsock() {
    if (FWinsockStarted) {
        return true;
    }
    if (!FLibLoaded) {
        LoadWinsock(QByteArray());
    }
    if (FLibLoaded) {
        FWinsockStarted = true;
    }
    return FWinsockStarted;
}

void TStarSocket::CleanupWinsock() {
    FWinsockStarted = false;
}

void TStarSocket::UnloadWinsock() {
    if (FWinsockStarted) {
        CleanupWinsock();
    }
    FLibLoaded = false;
}

void TStarSocket::SetWinsockStarted(bool Value) {
    if (Value) {
        StartWinsock();
    } else {
        UnloadWinsock();
    }
}

void TStarSocket::CreateSocket() {
    if (FSocket != INVALID_SOCKET) {
        return;
    }
    const int Family = FSockAddr.IsEmpty() ? AF_INET : FSockAddr.Family();
    // Non-blocking from the start: no operation of this object ever waits.
    FSocket = ::socket(Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    FSocketFamily = Family;
    FLastError = FSocket == INVALID_SOCKET ? WsaErrorFromErrno(errno) : 0;
}

void TStarSocket::SetFtpServer(const QByteArray& Value) {
    FFtpServer = Value;
    if (Value.isEmpty()) {
        return;
    }
    // Only a valid numeric address is one: "4example.net" is a host name to look up. An IPv6 address
    // may come in the brackets of a URL.
    const bool Bracketed = Value.startsWith('[') && Value.endsWith(']');
    const QByteArray Literal = Bracketed ? Value.mid(1, Value.size() - 2) : Value;
    if (!TSocketAddress::FromText(Literal).IsEmpty()) {
        FDottedAddress = Literal;
        FHostName.clear();
    } else {
        FHostName = Value;
        FDottedAddress.clear();
    }
}

void TStarSocket::SetDottedAddress(const QByteArray& Text) {
    FSockAddr = TSocketAddress::FromText(Text, FAddressPort);
    FFallbackAddrs.clear();
}

void TStarSocket::SetPort(std::uint16_t Port) {
    FAddressPort = Port;
    FSockAddr.SetPort(Port);
}

QByteArray TStarSocket::GetDottedAddress() const {
    return FSockAddr.Text();
}

void TStarSocket::ResolveHost(const QByteArray& Name) {
    if (FLookupHandle != 0) {
        return;
    }
    FHostNameBuf = Name;
    // A background lookup is always accepted; its failure arrives with the reply.
    FLookupHandle = StartHostLookup(FHostNameBuf, FWindowHandle.get(), &FHostEntAddrs);
    FLastError = 0;
    StartTimer(FTimeOutArp);
}

void TStarSocket::LookupDone() {
    if (OnLookupDone) {
        OnLookupDone(this);
    }
}

void TStarSocket::UseResolvedAddress() {
    UseAddresses(FResolvedAddrs);
}

void TStarSocket::UseAddresses(const QList<TSocketAddress>& Addresses) {
    if (Addresses.isEmpty())
        return;
    FSockAddr = Addresses.first();
    FSockAddr.SetPort(FAddressPort);
    FFallbackAddrs = Addresses.mid(1);
}

void TStarSocket::Connect() {
    MatchSocketFamily();
    StartConnect();
    // Failed at once (an IPv6 address without an IPv6 route, say): the next address, if any.
    // Otherwise there is no outcome to wait for, so the notifications stay as they were.
    if (FLastError != 0)
        TryNextAddress();
}

void TStarSocket::Listen() {
    MatchSocketFamily();
    if (::bind(FSocket, FSockAddr.Data(), FSockAddr.Length()) != 0) {
        SetErrorFromErrno();
        return;
    }
    // Selected only once listening: a socket that is not listening polls as hung up and would spin the
    // loop.
    if (::listen(FSocket, ListenBacklog) != 0) {
        SetErrorFromErrno();
        return;
    }
    Select(FD_ACCEPT);
}

void TStarSocket::Accept(TStarSocket* Listener) {
    socklen_t Length = TSocketAddress::Capacity();
    const int Accepted =
        ::accept4(Listener->FSocket, FSockAddr.Data(), &Length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int AcceptError = errno;
    if (Listener->FWatcher) {
        Listener->FWatcher->AcceptTaken();
    }
    if (Accepted == INVALID_SOCKET) {
        FLastError = WsaErrorFromErrno(AcceptError);
        return;
    }
    CloseHandle();
    FSocket = Accepted;
    FSocketFamily = FSockAddr.Family();
    FLastError = 0;
    FConnected = true;
    Select(ConnectionEvents);
}

void TStarSocket::ResumeAcceptNotifications() {
    if (FWatcher) {
        FWatcher->AcceptTaken();
    }
}

void TStarSocket::CloseSocket() {
    CancelLookup();
    if (FTimerId != 0) {
        KillTimer(FWindowHandle.get(), FTimerId);
        FTimerId = 0;
    }
    FFallbackAddrs.clear();
    FConnectPending = false;
    if (FSocket != INVALID_SOCKET) {
        ReleaseWatcher();
        FLastError = ::close(FSocket) == 0 ? 0 : WsaErrorFromErrno(errno);
        FSocket = INVALID_SOCKET;
        FConnected = false;
    }
    ReleaseReceiveBuffer();
    FTls.reset();
}

std::int32_t TStarSocket::Send(const void* Buf, std::int32_t Len) {
    return SendWith(Buf, Len, 0);
}

// Urgent data travels beside the byte stream, so it cannot go through TLS records: refused there.
std::int32_t TStarSocket::SendOutOfBand(const void* Buf, std::int32_t Len) {
    if (FTls) {
        FLastError = WSAEOPNOTSUPP;
        return 0;
    }
    return SendWith(Buf, Len, MSG_OOB);
}

std::int32_t TStarSocket::Receive(void* Buf, std::int32_t Len) {
    if (BufferedBytes() == 0 && Len > 0 && Len < LargestReceiveBuffer) {
        int Error = 0;
        const ssize_t Received = FillReceiveBuffer(Error);
        if (Received <= 0) {
            return TransferResult(Received, Error);
        }
    }
    if (BufferedBytes() > 0) {
        return TakeBuffered(Buf, Len);
    }
    const ssize_t Received = RawReceive(Buf, static_cast<std::size_t>(std::max(Len, 0)));
    const int Error = errno;
    if (FWatcher) {
        FWatcher->ReadTaken(ReadOutcome(Received, Len, Error));
    }
    return TransferResult(Received, Error);
}

std::int64_t TStarSocket::ReceiveIntoPipe(int PipeFd, std::int64_t Len) {
    if (BufferedBytes() > 0 || FTls) {
        return -1;
    }
    const ssize_t Received =
        ZeroCopyCalls().Splice(FSocket, PipeFd, static_cast<std::size_t>(std::max<std::int64_t>(Len, 0)),
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    const int Error = errno;
    if (Received < 0 && ZeroCopyRefused(Error)) {
        return -1;
    }
    if (FWatcher) {
        FWatcher->ReadTaken(ReadOutcome(Received, static_cast<std::int32_t>(Len), Error));
    }
    return TransferResult(Received, Error);
}

// One read of the system into the (empty) receive buffer; returns what the read returned and Error its
// errno. A read that brought nothing tells the watcher what it found.
ssize_t TStarSocket::FillReceiveBuffer(int& Error) {
    if (FNextCapacity == 0) {
        FNextCapacity = SmallReceiveBuffer;
    }
    if (FReceiveCapacity < FNextCapacity) {
        FReceiveBuffer = MakePageBuffer(static_cast<std::size_t>(FNextCapacity));
        FReceiveCapacity = FNextCapacity;
    }
    const ssize_t Received = RawReceive(FReceiveBuffer.get(), static_cast<std::size_t>(FReceiveCapacity));
    Error = errno;
    if (Received <= 0) {
        const TSocketWatcher::TReadOutcome Outcome = ReadOutcome(Received, FReceiveCapacity, Error);
        // A fast connection keeps its large buffer over a read that found nothing yet.
        FLastFillFilled = false;
        if (Outcome != TSocketWatcher::roDrained || FReceiveCapacity <= SmallReceiveBuffer) {
            ReleaseReceiveBuffer();
        }
        if (FWatcher) {
            FWatcher->ReadTaken(Outcome);
        }
        return Received;
    }
    FReceiveStart = 0;
    FReceiveEnd = static_cast<std::int32_t>(Received);
    // Decrypted data or records the TLS layer still holds count as more waiting.
    FLastFillFilled = Received == FReceiveCapacity || (FTls && FTls->Buffered());
    if (FLastFillFilled) {
        FNextCapacity = std::min(FReceiveCapacity * 2, LargestReceiveBuffer);
    }
    return Received;
}

// Hands out buffered bytes. While some remain, FD_READ is due again without asking the system; once
// the buffer is empty the last read of the system tells whether more may wait there.
std::int32_t TStarSocket::TakeBuffered(void* Buf, std::int32_t Len) {
    const std::int32_t Taken = std::min(std::max(Len, 0), BufferedBytes());
    std::memcpy(Buf, FReceiveBuffer.get() + FReceiveStart, static_cast<std::size_t>(Taken));
    FReceiveStart += Taken;
    TSocketWatcher::TReadOutcome Outcome = TSocketWatcher::roBuffered;
    if (BufferedBytes() == 0) {
        Outcome = FLastFillFilled ? TSocketWatcher::roFilled : TSocketWatcher::roDrained;
        // What the TLS layer holds never makes the socket readable: FD_READ must come from the loop.
        if (FTls && FTls->Buffered())
            Outcome = TSocketWatcher::roBuffered;
        if (!FLastFillFilled && FReceiveCapacity <= SmallReceiveBuffer) {
            ReleaseReceiveBuffer();
        }
    }
    if (FWatcher) {
        FWatcher->ReadTaken(Outcome);
    }
    FLastError = 0;
    return Taken;
}

// Frees the buffer (empty, or its bytes no longer wanted since the connection is gone); the next
// connection starts small again.
void TStarSocket::ReleaseReceiveBuffer() {
    FReceiveBuffer.reset();
    FReceiveCapacity = 0;
    FReceiveStart = 0;
    FReceiveEnd = 0;
    FLastFillFilled = false;
    if (FSocket == INVALID_SOCKET) {
        FNextCapacity = 0;
    }
}

// Under TLS one read takes as many records as fit, so a fast connection still moves in large pieces.
ssize_t TStarSocket::RawReceive(void* Buf, std::size_t Len) {
    if (!FTls) {
        return ::recv(FSocket, Buf, Len, 0);
    }
    const auto Capacity = static_cast<std::int32_t>(std::min<std::size_t>(Len, LargestReceiveBuffer));
    std::int32_t Total = 0;
    // Before the handshake is done there is no application data yet.
    TTlsSession::TTlsStatus Status = TTlsSession::tsWouldBlock;
    while (Total < Capacity && FTls->Established()) {
        std::int32_t Got = 0;
        Status = FTls->Read(static_cast<char*>(Buf) + Total, Capacity - Total, Got);
        if (Status != TTlsSession::tsDone) {
            break;
        }
        Total += Got;
    }
    // Bytes read before the end or a stall are handed out first; the end is seen by the next read.
    return Total > 0 ? Total : TlsResult(Status);
}

// Never raises SIGPIPE on a connection the peer has reset; the error number reports it instead.
ssize_t TStarSocket::RawSend(const void* Buf, std::size_t Len, int Flags) {
    if (!FTls) {
        return ::send(FSocket, Buf, Len, Flags | MSG_NOSIGNAL);
    }
    std::int32_t Taken = 0;
    const TTlsSession::TTlsStatus Status =
        FTls->Established()
            ? FTls->Write(Buf, static_cast<std::int32_t>(std::min<std::size_t>(Len, INT32_MAX)), Taken)
            : TTlsSession::tsWouldBlock;
    if (Status == TTlsSession::tsClosed) {
        // The peer has ended the connection: nothing more can reach it.
        errno = EPIPE;
        return -1;
    }
    return Status == TTlsSession::tsDone ? Taken : TlsResult(Status);
}

// A TLS operation that moved nothing, in the system's terms: 0 for close_notify (the end of the
// stream), -1 with EAGAIN while it waits for the socket, and -1 with EPROTO once TLS has ended the
// connection otherwise (TlsError says how).
ssize_t TStarSocket::TlsResult(TTlsSession::TTlsStatus Status) {
    switch (Status) {
    case TTlsSession::tsClosed:
        return 0;
    case TTlsSession::tsDone:
    case TTlsSession::tsWouldBlock:
        errno = EAGAIN;
        return -1;
    case TTlsSession::tsTruncated:
    case TTlsSession::tsFailed:
        break;
    }
    errno = EPROTO;
    return -1;
}

// The error number of a connection TLS has ended: TLSE_TRUNCATED, the system's error that broke it,
// or TLSE_FAILED; 0 while it goes on.
std::uint16_t TStarSocket::TlsError() const {
    if (!FTls) {
        return 0;
    }
    switch (FTls->Ended()) {
    case TTlsSession::tsTruncated:
        return TLSE_TRUNCATED;
    case TTlsSession::tsFailed:
        return FTls->SystemError() != 0 ? WsaErrorFromErrno(FTls->SystemError()) : std::uint16_t{TLSE_FAILED};
    default:
        return 0;
    }
}

ssize_t TStarSocket::ReadRaw(void* Buf, std::size_t Len, int& Error) {
    const ssize_t Received = ::recv(FSocket, Buf, Len, 0);
    Error = Received < 0 ? errno : 0;
    return Received;
}

ssize_t TStarSocket::WriteRaw(const void* Buf, std::size_t Len, int& Error) {
    const ssize_t Sent = ::send(FSocket, Buf, Len, MSG_NOSIGNAL);
    Error = Sent < 0 ? errno : 0;
    if (Sent < 0 && (Error == EAGAIN || Error == EWOULDBLOCK) && FWatcher) {
        FWatcher->SendBlocked();
    }
    return Sent;
}

void TStarSocket::StartTlsClient(TTlsContext& Context, const QByteArray& PeerName, bool Resume) {
    FTlsShutdownPending = false;
    TTlsTransport& Transport = *this;
    FTls = std::make_unique<TTlsSession>(Context, Transport, PeerName,
                                         Resume ? Context.SessionToResume() : nullptr);
    ContinueHandshake();
}

void TStarSocket::ShutdownTls() {
    if (!FTls || !FTls->Established()) {
        return;
    }
    const TTlsSession::TTlsStatus Status = FTls->Shutdown();
    FTlsShutdownPending = Status == TTlsSession::tsWouldBlock;
    FLastError = TlsError();
}

// A peer whose close has already arrived did not wait for our end: the connection is refused as
// aborted instead of ended.
void TStarSocket::ShutdownSend() {
    std::uint8_t State = 0;
    if (!QueryTcpState(State))
        return;
    if (State == TCP_CLOSE_WAIT) {
        FLastError = WSAECONNABORTED;
        return;
    }
    FLastError = ::shutdown(FSocket, SHUT_WR) == 0 ? 0 : WsaErrorFromErrno(errno);
}

// A peer that read our end (FIN) before it closed acknowledged it, at the latest with its own FIN, so
// the connection is fully closed when that FIN is taken. A peer that closed first leaves the
// connection waiting for that acknowledgement (CLOSING, LAST_ACK), and its system answers whatever it
// had not taken with a reset, which the socket keeps as its pending error even after the orderly end.
bool TStarSocket::PeerClosedAfterOurEnd() {
    int Error = 0;
    socklen_t Length = sizeof Error;
    if (::getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0)
        Error = errno;
    if (Error != 0) {
        FLastError = WsaErrorFromErrno(Error);
        return false;
    }
    std::uint8_t State = 0;
    if (!QueryTcpState(State))
        return false;
    if (State != TCP_CLOSE && State != TCP_TIME_WAIT)
        FLastError = WSAECONNABORTED;
    return FLastError == 0;
}

// The connection's state as TCP sees it (TCP_ESTABLISHED, TCP_CLOSE_WAIT ...); records the outcome in
// FLastError either way.
bool TStarSocket::QueryTcpState(std::uint8_t& State) {
    tcp_info Info{};
    socklen_t Length = sizeof Info;
    const bool Ok = ::getsockopt(FSocket, IPPROTO_TCP, TCP_INFO, &Info, &Length) == 0;
    FLastError = Ok ? 0 : WsaErrorFromErrno(errno);
    State = Ok ? Info.tcpi_state : 0;
    return Ok;
}

QByteArray TStarSocket::TlsErrorText() const {
    return FTls ? FTls->ErrorText() : QByteArray();
}

// FD_READ on a TLS socket: the handshake goes on, or the receive buffer takes what the records carry.
// Only data, or an end that the owner's read must report, is announced; records without data say
// nothing, and close_notify comes as FD_CLOSE.
void TStarSocket::TlsReadable() {
    if (!FTls->Established()) {
        ContinueHandshake();
        return;
    }
    if (BufferedBytes() == 0) {
        int Error = 0;
        if (FillReceiveBuffer(Error) <= 0 && TlsError() == 0) {
            return;
        }
    }
    DoDataAvailable();
}

void TStarSocket::TlsWritable() {
    if (!FTls->Established()) {
        ContinueHandshake();
    } else if (FTlsShutdownPending) {
        ShutdownTls();
    } else {
        DoReadyToSend();
    }
}

void TStarSocket::ContinueHandshake() {
    const TTlsSession::TTlsStatus Status = FTls->Handshake();
    ReadTakenByTls();
    if (Status == TTlsSession::tsWouldBlock) {
        return;
    }
    // A close during the handshake is a failed handshake, however it came.
    FLastError =
        Status == TTlsSession::tsDone ? 0 : (TlsError() != 0 ? TlsError() : std::uint16_t{TLSE_FAILED});
    if (OnTlsDone) {
        OnTlsDone(this);
    }
}

// The TLS layer read from the socket on its own: FD_READ may come again, from the loop when the layer
// holds data already.
void TStarSocket::ReadTakenByTls() {
    if (FWatcher) {
        FWatcher->ReadTaken(FTls->Buffered() ? TSocketWatcher::roBuffered : TSocketWatcher::roDrained);
    }
}

QByteArray TStarSocket::GetLocalAddress() {
    if (FSocket == INVALID_SOCKET) {
        return QByteArray();
    }
    TSocketAddress Local;
    if (!QueryLocalAddress(Local)) {
        return QByteArray();
    }
    return Local.Text();
}

std::uint16_t TStarSocket::GetLocalPort() {
    if (FSocket == INVALID_SOCKET) {
        return 0;
    }
    TSocketAddress Local;
    if (!QueryLocalAddress(Local)) {
        return 0;
    }
    return Local.Port();
}

void TStarSocket::WndProc(TMessage& Msg) {
    if (Msg.Msg > WM_SOCKETEVENT && OnMessage) {
        OnMessage(Msg);
        return;
    }
    switch (Msg.Msg) {
    case WM_QUERYENDSESSION:
        Msg.Result = 1;
        break;
    case WM_TIMER:
        TimerTick();
        break;
    case WM_HOSTLOOKUP:
        HostLookupReply(Msg);
        break;
    case WM_SOCKETEVENT:
        SocketNotification(Msg);
        break;
    default:
        DefWindowProc(Msg);
        break;
    }
}

void TStarSocket::StartTimer(std::int32_t Seconds) {
    if (FTimerId != 0) {
        KillTimer(FWindowHandle.get(), FTimerId);
    }
    if (Seconds == 0) {
        FTimerId = 0;
        return;
    }
    FTimerCount = Seconds;
    FTimerId = SetTimer(FWindowHandle.get(), TimeOutTimerId, TimeOutPeriodMs);
}

void TStarSocket::DoConnected() {
    if (OnConnected) {
        OnConnected(this);
    }
}

void TStarSocket::DoClosed() {
    if (OnClosed) {
        OnClosed(this);
    }
}

void TStarSocket::DoDataAvailable() {
    if (OnDataAvailable) {
        OnDataAvailable(this);
    }
}

void TStarSocket::DoReadyToSend() {
    if (OnReadyToSend) {
        OnReadyToSend(this);
    }
}

void TStarSocket::DoAccept() {
    if (OnAccept) {
        OnAccept(this);
    }
}

// Like WSAAsyncSelect: asks the watcher of the current handle for these notifications.
void TStarSocket::Select(std::uint16_t Events) {
    if (FSocket == INVALID_SOCKET) {
        return;
    }
    if (!FWatcher) {
        FWatcher.reset(new TSocketWatcher(FSocket, FWindowHandle.get()));
    }
    FWatcher->Select(Events);
}

void TStarSocket::ReleaseWatcher() {
    FWatcher.reset();
}

void TStarSocket::CancelLookup() {
    if (FLookupHandle != 0) {
        CancelHostLookup(FLookupHandle);
        FLookupHandle = 0;
    }
}

void TStarSocket::CloseHandle() {
    if (FSocket != INVALID_SOCKET) {
        ReleaseWatcher();
        ::close(FSocket);
        FSocket = INVALID_SOCKET;
    }
    FConnected = false;
    ReleaseReceiveBuffer();
    FTls.reset();
}

void TStarSocket::HostLookupReply(TMessage& Msg) {
    if (FTimerId != 0) {
        KillTimer(FWindowHandle.get(), FTimerId);
        FTimerId = 0;
    }
    FLastError = static_cast<std::uint16_t>(Msg.LParam >> 16);
    if (FLastError == 0) {
        FResolvedAddrs = FHostEntAddrs;
    }
    FLookupHandle = 0;
    LookupDone();
}

void TStarSocket::SocketNotification(TMessage& Msg) {
    if (FTimerId != 0) {
        KillTimer(FWindowHandle.get(), FTimerId);
        FTimerId = 0;
    }
    const auto Event = static_cast<std::uint16_t>(Msg.LParam & 0xFFFF);
    FLastError = static_cast<std::uint16_t>(Msg.LParam >> 16);
    switch (Event) {
    case FD_READ:
        if (FTls) {
            TlsReadable();
        } else {
            DoDataAvailable();
        }
        break;
    case FD_WRITE:
        if (FTls) {
            TlsWritable();
        } else {
            DoReadyToSend();
        }
        break;
    case FD_ACCEPT:
        DoAccept();
        break;
    case FD_CONNECT:
        FConnectPending = false;
        if (FLastError != 0 && TryNextAddress())
            break;
        FConnected = true;
        DoConnected();
        break;
    case FD_CLOSE:
        DoClosed();
        // A handler that called CloseSocket left FConnected false: the handle is closed once. Whatever
        // the handler did, the object holds no socket and no notification source afterwards.
        if (FConnected) {
            CloseHandle();
        }
        ReleaseWatcher();
        FConnected = false;
        FSocket = INVALID_SOCKET;
        ReleaseReceiveBuffer();
        FTls.reset();
        break;
    default:
        break;
    }
}

void TStarSocket::TimerTick() {
    --FTimerCount;
    if (FTimerCount != 0) {
        return;
    }
    if (FConnectPending && TryNextAddress())
        return;
    CloseSocket();
    if (OnTimeOut) {
        OnTimeOut(this);
    }
}

void TStarSocket::SetErrorFromErrno() {
    FLastError = WsaErrorFromErrno(errno);
}

std::int32_t TStarSocket::SendWith(const void* Buf, std::int32_t Len, int Flags) {
    const ssize_t Sent = RawSend(Buf, static_cast<std::size_t>(std::max(Len, 0)), Flags);
    const int Error = errno;
    if (Sent < 0 && (Error == EAGAIN || Error == EWOULDBLOCK) && FWatcher) {
        FWatcher->SendBlocked();
    }
    return TransferResult(Sent, Error);
}

// The common result rule of Send, SendOutOfBand and Receive; would-block counts as no error.
std::int32_t TStarSocket::TransferResult(ssize_t Result, int Error) {
    if (Result > 0) {
        FLastError = 0;
        return static_cast<std::int32_t>(Result);
    }
    if (Result < 0 && TlsError() != 0) {
        FLastError = TlsError();
        return 0;
    }
    // After the peer's close_notify its data is whole, so a reset that came with the close (a peer
    // that closed without reading our answering close_notify) cost nothing: the end is a clean one.
    if (Result == 0 && FTls && FTls->Ended() == TTlsSession::tsClosed) {
        FLastError = 0;
        return 0;
    }
    if (Result < 0) {
        const std::uint16_t WsaError = WsaErrorFromErrno(Error);
        FLastError = WsaError == WSAEWOULDBLOCK ? 0 : WsaError;
    }
    return 0;
}

// getsockname into Local; records the outcome in FLastError either way.
bool TStarSocket::QueryLocalAddress(TSocketAddress& Local) {
    socklen_t Length = TSocketAddress::Capacity();
    const bool Ok = ::getsockname(FSocket, Local.Data(), &Length) == 0;
    FLastError = Ok ? 0 : WsaErrorFromErrno(errno);
    return Ok;
}

// A socket made before the address was known (or for the last connection's address) is of the wrong
// family once the address is IPv6 and it was IPv4, or the other way round: it is made again.
void TStarSocket::MatchSocketFamily() {
    if (FSocket == INVALID_SOCKET || FSockAddr.IsEmpty() || FSocketFamily == FSockAddr.Family())
        return;
    CloseHandle();
    CreateSocket();
}

// One connect to the current address. FConnectPending tells whether an outcome is on its way.
void TStarSocket::StartConnect() {
    FConnectPending = false;
    if (FSocket == INVALID_SOCKET)
        return;
    if (FSockAddr.IsEmpty()) {
        FLastError = WSAEDESTADDRREQ;
        return;
    }
    if (::connect(FSocket, FSockAddr.Data(), FSockAddr.Length()) != 0) {
        // BSD sockets report a connect under way as EINPROGRESS where Windows Sockets says would-block.
        const std::uint16_t Error =
            errno == EINPROGRESS ? std::uint16_t{WSAEWOULDBLOCK} : WsaErrorFromErrno(errno);
        if (Error != WSAEWOULDBLOCK) {
            FLastError = Error;
            return;
        }
    }
    FLastError = 0;
    FConnectPending = true;
    Select(ConnectEvents);
    StartTimer(FTimeOutConnect);
}

// The connect to the current address failed: on to the next candidates, each on a fresh socket with a
// fresh connect time-out, until one is under way. False when none is left; FLastError then holds the
// last failure, which is the caller's to report.
bool TStarSocket::TryNextAddress() {
    while (!FFallbackAddrs.isEmpty()) {
        FSockAddr = FFallbackAddrs.takeFirst();
        FSockAddr.SetPort(FAddressPort);
        CloseHandle();
        CreateSocket();
        StartConnect();
        if (FConnectPending)
            return true;
    }
    return false;
}
