// The component model: construction, the refusal rule, reports, the three notices and the ready
// dispatch, and the mapping of socket errors to FtpError codes.
#include "ftp/Ftp.h"

namespace {

// Pairs a code with its text in one row, so the two public lookups below cannot drift apart.
struct TSocketErrorRow {
    FtpError Code;
    const char* Text;
};

// Expects a non-zero number: 0 has no case and would come out as ftpeUnknown, which is why both
// callers test for it first. Rows are returned by value, but Text points to a string literal and
// stays valid after the row is gone.
TSocketErrorRow SocketErrorRow(std::uint16_t SocketError) {
    switch (SocketError) {
    case WSAEINTR:
    case WSAEFAULT:
    case WSAEINVAL:
    case WSAEINPROGRESS:
    case WSAENOTSOCK:
    case WSAEMSGSIZE:
    case WSAEOPNOTSUPP:
    case WSAEAFNOSUPPORT:
    case WSAEADDRINUSE:
    case WSAEISCONN:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
        return {ftpeInternal, "Unexpected internal error in component"};
    case WSAEACCES:
        return {ftpeInvalidAddress, "Invalid address specified"};
    case WSAEMFILE:
        return {ftpeOutOfSockets, "Out of sockets"};
    case WSAEADDRNOTAVAIL:
        return {ftpeAddressNotAvailable, "Address not available"};
    case WSAENETDOWN:
        return {ftpeNetworkDown, "Network down"};
    case WSAENETUNREACH:
        return {ftpeNetworkUnreachable, "Network unreachable"};
    case WSAENETRESET:
    case WSAENOBUFS:
        return {ftpeWinsockGeneral, "General Winsock Error"};
    case WSAECONNABORTED:
        return {ftpeConnectionAborted, "Connection aborted due to timeout or other failure"};
    case WSAECONNRESET:
        return {ftpeConnectionReset, "Connection reset by remote side"};
    case WSAETIMEDOUT:
        return {ftpeTimeout, "timeout"};
    case WSAECONNREFUSED:
        return {ftpeConnectionRefused, "Connection Refused"};
    case WSAEHOSTUNREACH:
        return {ftpeHostUnreachable, "Host Unreachable"};
    case WSANOTINITIALISED:
        return {ftpeWinsockNotInitialized, "Winsock not initialized"};
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
    case WSANO_DATA:
        return {ftpeAddressResolution, "Address resolution error"};
    // The TLS layer's own codes share the number space of the Winsock errors, so one lookup serves
    // plain and encrypted connections.
    case TLSE_FAILED:
        return {ftpeTlsFailed, "TLS failed"};
    case TLSE_TRUNCATED:
        return {ftpeTlsTruncated, "TLS connection ended without close_notify"};
    default:
        return {ftpeUnknown, "Unknown Error"};
    }
}

} // namespace

FtpError FtpErrorFromSocketError(std::uint16_t SocketError) {
    return SocketError == 0 ? ftpeNone : SocketErrorRow(SocketError).Code;
}

const char* SocketErrorText(std::uint16_t SocketError) {
    return SocketError == 0 ? "" : SocketErrorRow(SocketError).Text;
}

TStarFtp::TStarFtp() {
    FFtpPort = 21;
    OnMessage = [this](TMessage& Msg) {
        HandleNotification(Msg);
    };
    // TFtpDataEvents is a private base, so this conversion is possible only inside the class; the
    // host cannot reach the data callbacks through the component.
    FData = std::make_unique<TFtpDataChannel>(static_cast<TFtpDataEvents&>(*this));
    FWatchdog = std::make_unique<TMessageTarget>([this](TMessage& Msg) {
        if (Msg.Msg == WM_TIMER)
            WatchdogTick();
    });
}

TStarFtp::~TStarFtp() {
    // The timer target goes first, so no tick can call WatchdogTick while the rest is being torn
    // down. The socket is closed here in the body, while this class's members still exist.
    FWatchdog.reset();
    FData.reset();
    CloseSocket();
}

// The refusal rule shared by the public operations. Returns true when the operation is accepted.
bool TStarFtp::AcceptOperation(TPendingEvent Event, bool SetsSuccess, bool ReadyOnDisconnected) {
    if (SetsSuccess)
        FSuccess = true;
    // Tested before the busy rule, so a session without a connection reports ftpiDisconnected even
    // if FBusy is set. With ReadyOnDisconnected the caller still gets a ready notice, but Event
    // has not been stored for it.
    if (!FControlConnected) {
        ReportInfo(ftpiDisconnected, QByteArray());
        if (ReadyOnDisconnected)
            PostReady();
        return false;
    }
    // FQuitting is tested separately because a ready notice clears FBusy while QUIT may still be
    // under way.
    if (FBusy || FQuitting) {
        ReportInfo(ftpiBusy, QByteArray());
        return false;
    }
    FBusy = true;
    if (Event != peNone)
        FPendingEvent = Event;
    // Reached only by an accepted operation; a refused call made during a running one must not
    // touch the replies that one is waiting for.
    DiscardStaleReplies();
    return true;
}

// A line break or NUL inside an argument would let a name smuggle a second command onto the control
// connection. Such an operation never reaches the wire: it ends at once as a failed command.
bool TStarFtp::IsUnsafeArgument(const QByteArray& Value) {
    // QByteArray searches its whole stored length, so a NUL in the middle is found and does not
    // end the search.
    return Value.contains('\r') || Value.contains('\n') || Value.contains('\0');
}

// Call it after AcceptOperation, which has set FBusy and the pending event: the notice posted here
// releases the first and raises the second. For "a\r\nDELE b" the host sees ftpiCommandFailed,
// then OnFtpReady and the completion event with Success false. On true the caller must return
// without sending.
bool TStarFtp::RefuseUnsafeArgument(const QByteArray& Argument) {
    if (!IsUnsafeArgument(Argument))
        return false;
    ReportInfo(ftpiCommandFailed, QByteArray());
    // ReportInfo leaves FSuccess alone, unlike ReportError, so the failure has to be recorded
    // here.
    FSuccess = false;
    SetState(stIdle);
    PostReady();
    return true;
}

void TStarFtp::ReportInfo(FtpInfo Code, const QByteArray& AddInfo) {
    if (OnFtpInfo)
        OnFtpInfo(this, Code, AddInfo);
}

void TStarFtp::ReportError(FtpError Code, const QByteArray& AddInfo) {
    // Cleared before the handler runs, so Success already reads false inside OnFtpError.
    FSuccess = false;
    if (OnFtpError)
        OnFtpError(this, Code, AddInfo);
}

void TStarFtp::PostReady() {
    // Queued, not called directly, so the operation that posts it returns to its caller before any
    // completion handler runs.
    PostMessage(FWindowHandle.get(), WM_FTPREADY, 0, 0);
}

void TStarFtp::HandleNotification(TMessage& Msg) {
    switch (Msg.Msg) {
    case WM_FTPQUIT:
        FBusy = false;
        if (OnFtpQuit)
            OnFtpQuit(this);
        break;
    case WM_FTPERROR:
        // Only the low byte carries the code: 0x105 would be reported as 5. The handler is called
        // directly here, so this path does not change FSuccess.
        if (OnFtpError)
            OnFtpError(this, static_cast<FtpError>(Msg.WParam & 0xFF), "Error");
        break;
    case WM_FTPREADY:
        ReadyDispatch();
        break;
    default:
        break;
    }
}

void TStarFtp::ReadyDispatch() {
    // Cleared before any handler runs; otherwise an operation started from one would be refused
    // with ftpiBusy.
    FBusy = false;
    if (OnFtpReady)
        OnFtpReady(this);
    FData->EndAbort();
    // Taken before the event runs, so a completion handler may start the next operation at once.
    const TPendingEvent event = FPendingEvent;
    // Emptied before the event is raised: clearing it afterwards would wipe the event of an
    // operation the handler has just started. A further notice with nothing pending raises only
    // OnFtpReady.
    FPendingEvent = peNone;
    // Done ahead of OnFileReceived, so a handler can set KnownSize and KnownTime for the next
    // download without losing them here.
    if (event == peFileReceived)
        ForgetKnownFile();
    RaisePendingEvent(event);
}

void TStarFtp::RaisePendingEvent(TPendingEvent Event) {
    // Each enumerator except peNone must set this pointer, because it is dereferenced after the
    // switch without a null test. A new event needs its own case.
    const TNotifyEvent* handler = nullptr;
    switch (Event) {
    case peNone:
        return;
    case peLoggedIn:
        handler = &OnLoggedIn;
        break;
    case peDirectoryChanged:
        handler = &OnDirectoryChanged;
        break;
    case peDirectoryCreated:
        handler = &OnDirectoryCreated;
        break;
    case peDirectoryDeleted:
        handler = &OnDirectoryDeleted;
        break;
    case peFileDeleted:
        handler = &OnFileDeleted;
        break;
    case peFileReceived:
        handler = &OnFileReceived;
        break;
    case peFileStored:
        handler = &OnFileStored;
        break;
    case peListingDone:
        handler = &OnListingDone;
        break;
    case peFileRenamed:
        handler = &OnFileRenamed;
        break;
    case peCommandDone:
        handler = &OnCommandDone;
        break;
    }
    // A copy, so that a handler which replaces itself does not destroy the code it is running.
    if (const TNotifyEvent run = *handler)
        run(this);
}
