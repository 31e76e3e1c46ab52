// The control channel: Login, the control socket's handlers, sending command lines, cutting received
// bytes into reply lines, the watchdog that ends a session whose server went silent, and tearing the
// session down after a socket error.
#include "ftp/Ftp.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int ControlReadSize = 2048;
// How often the watchdog looks at the clock.
constexpr int WatchdogPeriodMs = 250;
constexpr std::uint32_t WatchdogTimerId = 1;
// After QUIT nothing waits longer than this for the server to close the connection.
constexpr std::uint32_t QuitGraceMs = 2000;
// After ABOR the data connection stays open this long, unless the server answers first: a server that
// reads ABOR inside its transfer loop answers it properly only while the data connection is still there
// (pure-ftpd, seeing the connection reset first, ends the transfer without its reply and then drops
// ABOR), while one that reads nothing but the data connection answers only once it is closed (vsftpd).
constexpr std::uint32_t AbortDataGraceMs = 500;
// A server that has answered nothing this long after ABOR gets the NOOP that closes the abort anyway:
// some never answer an ABOR that follows the Telnet bytes, yet answer the NOOP. Silence this long after
// the NOOP brings a second one: some servers throw away what arrives while they clear up the aborted
// transfer (pure-ftpd, after an upload, when it is slow to get there).
constexpr std::uint32_t AbortNoopGraceMs = 1000;
// A server that never ends a line must not be able to grow the pending text without bound.
constexpr qsizetype MaxPartialLine = 64 * 1024;
constexpr char PasswordMask[] = "********";

} // namespace

bool TStarFtp::Login() {
    if (FBusy) {
        ReportInfo(ftpiBusy, QByteArray());
        return false;
    }
    OnTimeOut = [this](TStarSocket* Sender) {
        ControlTimedOut(Sender);
    };
    FCancelled = false;
    FQuitting = false;
    FFeatures.clear();
    FSuccess = true;
    StartWinsock();
    if (!GetWinsockStarted()) {
        ReportError(ftpeWinsockNotInitialized);
        return false;
    }
    if (FFtpServer.isEmpty()) {
        QByteArray host;
        if (OnFtpNeedInfo)
            OnFtpNeedInfo(this, ftpniHost, host);
        if (host.isEmpty()) {
            ReportError(ftpeNoServer);
            return false;
        }
        SetFtpServer(host);
    }
    if (FFtpPort == 0)
        FFtpPort = 21;
    if (!PrepareTls())
        return false;
    FInMultiLine = false;
    FMultiLineCode.clear();
    FOwed.clear();
    FHeldLines.clear();
    FAbortState = asNone;
    FSendingLine = false;
    FAbortRequested = false;
    FReadDeferred = false;
    FData->EndAbort();
    FMlsdRefused = false;
    FUploadReadFailed = false;
    ForgetServerState();
    SetState(stGreeting);
    OnConnected = [this](TStarSocket* Sender) {
        ControlConnected(Sender);
    };
    OnDataAvailable = [this](TStarSocket* Sender) {
        ControlDataAvailable(Sender);
    };
    OnClosed = [this](TStarSocket* Sender) {
        ControlClosed(Sender);
    };
    OnTlsDone = [this](TStarSocket* Sender) {
        ControlTlsDone(Sender);
    };
    CreateSocket();
    if (CheckSocketError())
        return false;
    if (!FDottedAddress.isEmpty()) {
        SetDottedAddress(FDottedAddress);
        SetPort(FFtpPort);
        Connect();
        return !CheckSocketError();
    }
    ReportInfo(ftpiResolving, FHostName);
    ResolveHost(FHostName);
    CheckSocketError();
    return false;
}

void TStarFtp::LookupDone() {
    if (CheckSocketError())
        return;
    UseResolvedAddress();
    SetPort(FFtpPort);
    FDottedAddress = GetDottedAddress();
    ReportInfo(ftpiResolved, FDottedAddress);
    Connect();
    CheckSocketError();
}

void TStarFtp::ControlConnected(TStarSocket*) {
    if (CheckSocketError())
        return;
    SetState(stGreeting);
    // A name with several addresses may have connected to another one than the first.
    FDottedAddress = GetDottedAddress();
    ReportInfo(ftpiConnected, FDottedAddress);
    FControlConnected = true;
    FPartialLine.clear();
    FReceiving = false;
    FOwed = {orState}; // the greeting
    FLastControlActivity = GetTickCount();
    SetTimer(FWatchdog.get(), WatchdogTimerId, WatchdogPeriodMs);
    // Implicit TLS: the greeting comes only after the handshake.
    if (FSecurity == ftpsecImplicitTls)
        StartControlTls();
}

// The server closed the control connection (or the quit grace ran out). An operation that was still
// running cannot get its replies any more: it ends as a failure, with its data side and local file
// closed.
void TStarFtp::ControlClosed(TStarSocket*) {
    KillTimer(FWatchdog.get(), WatchdogTimerId);
    if (FState == stTlsHandshake && !FQuitting)
        ReportError(ftpeTlsFailed, "TLS handshake failed: the server closed the connection");
    else if (FBusy && !FQuitting)
        ReportError(FLastError != 0 ? FtpErrorFromSocketError(FLastError) : ftpeConnectionClosed,
                    TlsErrorText().isEmpty() ? "Error" : TlsErrorText());
    FData->Close();
    ReportInfo(ftpiDisconnected, "Disconnected");
    PostReady();
    PostMessage(FWindowHandle.get(), WM_FTPQUIT, 0, 0);
    FControlConnected = false;
}

// QUIT goes out if the connection can take it now; either way the connection is closed within the
// grace period, so a server that neither answers nor closes cannot keep the session alive.
void TStarFtp::SendQuit() {
    // Whatever was owed before belongs to an operation that is over: those replies only pass by.
    for (TOwedReply& owed : FOwed)
        owed = orStale;
    FOwed.append(orState);
    const QByteArray line = "QUIT\r\n";
    ReportInfo(ftpiSent, line);
    Send(line.constData(), static_cast<std::int32_t>(line.size()));
    FLastError = 0;
    FQuitting = true;
    FQuitSent = GetTickCount();
    SetState(stQuit);
}

// The abort's graces: counted from ABOR, the data connection's and then the NOOP's; then, counted from
// the last sign of life, the second NOOP's, and once one NOOP is answered, the grace after which a NOOP
// still owed is taken as thrown away (a server answers in order: its reply would have come).
void TStarFtp::AbortGraceTick() {
    const std::uint32_t now = GetTickCount();
    if (FAbortState == asAborting) {
        if (now - FAbortStarted >= AbortDataGraceMs)
            FData->CloseSockets();
        if (now - FAbortStarted >= AbortNoopGraceMs)
            SendAbortNoop();
        return;
    }
    if (now - FLastControlActivity < AbortNoopGraceMs)
        return;
    if (!FAbortNoopRepeated) {
        FAbortNoopRepeated = true;
        SendOwed("NOOP", orNoop);
    } else if (FAbortNoopAnswered && !FOwed.isEmpty() &&
               std::all_of(FOwed.cbegin(), FOwed.cend(), [](TOwedReply owed) { return owed == orNoop; })) {
        FOwed.clear();
        FinishAbort();
    }
}

// Time runs only while the session waits for the server: a command's reply, a data connection, the
// end of an abort or the close after QUIT. Any byte on the control or the data connection restarts it.
bool TStarFtp::AwaitingServer() const {
    return FState != stIdle || FAbortState != asNone || FData->IsOpen();
}

void TStarFtp::WatchdogTick() {
    if (FCancelled || !FControlConnected)
        return;
    if (FQuitting) {
        if (GetTickCount() - FQuitSent >= QuitGraceMs) {
            CloseSocket();
            ControlClosed(this);
        }
        return;
    }
    if (FAbortState != asNone)
        AbortGraceTick();
    if (FCancelled || FTimeOutReply <= 0 || FAskingHost || !AwaitingServer())
        return;
    std::uint32_t quiet = GetTickCount() - FLastControlActivity;
    if (FData->IsOpen())
        quiet = std::min(quiet, FData->MsSinceActivity());
    if (quiet >= static_cast<std::uint32_t>(FTimeOutReply) * 1000u)
        FatalError(ftpeReplyTimeout, true);
}

// A question to the host in the middle of the login waits on the user, not on the server: the reply
// time-out starts again once it is answered. False when the session ended meanwhile (the host quit,
// or the server went), so the caller sends nothing more.
bool TStarFtp::AskHost(const std::function<void()>& Question) {
    FAskingHost = true;
    Question();
    FAskingHost = false;
    FLastControlActivity = GetTickCount();
    return !FCancelled && !FQuitting && FControlConnected;
}

bool TStarFtp::AskHostFor(TFtpInfoNeeded Need, QByteArray& Value) {
    if (!Value.isEmpty() || !OnFtpNeedInfo)
        return true;
    return AskHost([&] { OnFtpNeedInfo(this, Need, Value); });
}

void TStarFtp::ControlTimedOut(TStarSocket*) {
    FatalError(ftpeTimeout);
}

// A masked line (the password) shows in the log as its command word and a row of stars.
void TStarFtp::SendLine(const QByteArray& Text, bool Masked) {
    if (FCancelled)
        return;
    if (IsUnsafeArgument(Text)) {
        // Callers check arguments before they build a command; this is the last line of defence.
        FatalError(ftpeInternal);
        return;
    }
    QByteArray line = Text + "\r\n";
    ReportInfo(ftpiSent, Masked ? Text.left(Text.indexOf(' ') + 1) + PasswordMask + "\r\n" : line);
    line.prepend(std::exchange(FHeldLines, {}));
    FLastControlActivity = GetTickCount();
    FSendingLine = true;
    qsizetype sent = 0;
    while (sent < line.size()) {
        ProcessMessages();
        if (FCancelled)
            return;
        sent += Send(line.constData() + sent, static_cast<std::int32_t>(line.size() - sent));
        if (CheckSocketError())
            return;
    }
    FSendingLine = false;
    // A Stop that came while the line went out follows it, so the abort's bytes never split a line;
    // replies that came meanwhile are read now, so what they make the session send goes out after it.
    if (std::exchange(FAbortRequested, false))
        StartAbort();
    if (std::exchange(FReadDeferred, false))
        ReadControl(true);
}

// The reply is owed, and the state says to what, from before the first byte goes out: a reply, or a
// Stop, may come while the loop turns inside SendLine.
void TStarFtp::SendCommand(const QByteArray& Text, TFtpState NextState, bool Masked) {
    SetState(NextState);
    SendOwed(Text, orState, Masked);
}

// The line is owed its reply from now on, but goes out only in front of the next SendLine, in the same
// write. Only for a command that changes nothing the next one depends on.
void TStarFtp::HoldLine(const QByteArray& Text, TOwedReply Owed) {
    if (IsUnsafeArgument(Text)) {
        FatalError(ftpeInternal);
        return;
    }
    const QByteArray line = Text + "\r\n";
    ReportInfo(ftpiSent, line);
    FOwed.append(Owed);
    FHeldLines += line;
}

void TStarFtp::SendOwed(const QByteArray& Text, TOwedReply Owed, bool Masked) {
    FOwed.append(Owed);
    SendLine(Text, Masked);
}

QByteArray TStarFtp::ReceiveText() {
    char buffer[ControlReadSize];
    const std::int32_t n = Receive(buffer, ControlReadSize);
    // Many servers end the control connection without close_notify (after QUIT, say). Nothing of the
    // user's rides on it, so that is the server's close, reported as any other.
    if (FLastError == TLSE_TRUNCATED)
        FLastError = 0;
    // Every byte counts, a NUL too: what follows it is still the server's reply.
    return n <= 0 ? QByteArray() : QByteArray(buffer, n);
}

void TStarFtp::ControlDataAvailable(TStarSocket*) {
    ReadControl(true);
}

// Reply lines that arrived while no command awaited them (a second 226, say) are read and dropped
// before a new operation sends its first command, so they can never pass for its replies.
void TStarFtp::DiscardStaleReplies() {
    if (FState == stIdle && FAbortState == asNone)
        ReadControl(false);
}

// Reads until nothing more is waiting and hands every complete line to the state machine. Every read
// is reported, the last empty one too when ReportEmptyRead.
void TStarFtp::ReadControl(bool ReportEmptyRead) {
    if (FReceiving || FCancelled)
        return;
    if (FSendingLine) {
        FReadDeferred = true;
        return;
    }
    while (!FCancelled) {
        const QByteArray chunk = ReceiveText();
        if (CheckSocketError())
            return;
        if (chunk.isEmpty()) {
            if (ReportEmptyRead)
                ReportInfo(ftpiReceived, chunk);
            return;
        }
        FLastControlActivity = GetTickCount();
        ReportInfo(ftpiReceived, chunk);
        QByteArray buffer = FPartialLine + chunk;
        qsizetype start = 0;
        for (;;) {
            // A CR LF anywhere is preferred to an earlier bare LF.
            qsizetype end = buffer.indexOf("\r\n", start);
            qsizetype terminator = 2;
            if (end < 0) {
                end = buffer.indexOf('\n', start);
                terminator = 1;
            }
            if (end < 0)
                break;
            const QByteArray line = buffer.mid(start, end - start);
            start = end + terminator;
            FReceiving = true;
            HandleReplyLine(line);
            FReceiving = false;
            // A fatal reply closed the connection: reading on would only report the closed handle.
            if (FCancelled || FSocket == INVALID_SOCKET)
                return;
        }
        FPartialLine = buffer.mid(start);
        if (FPartialLine.size() > MaxPartialLine) {
            FPartialLine.clear();
            FatalError(ftpeUnexpectedReply);
            return;
        }
    }
}

bool TStarFtp::CheckSocketError() {
    if (FCancelled)
        return true;
    if (FLastError == 0)
        return false;
    // A TLS failure says why in words; the socket forgets them when it closes.
    const QByteArray tlsReason = TlsErrorText();
    FatalError(FtpErrorFromSocketError(FLastError), false, tlsReason.isEmpty() ? "Error" : tlsReason);
    CancelAll();
    return true;
}

// Ends the session: every connection and the local file are closed, the error is reported and the
// quit notice posted. When EndsOperation, the running operation's ready notice goes out first, so its
// completion event reports the failure.
void TStarFtp::FatalError(FtpError Code, bool EndsOperation, const QByteArray& AddInfo) {
    if (FCancelled)
        return;
    FCancelled = true;
    KillTimer(FWatchdog.get(), WatchdogTimerId);
    // The session is over, so is its transfer: a partial download stays on disk as written.
    FData->Close();
    CloseSocket();
    FControlConnected = false;
    FSuccess = false;
    if (OnFtpError)
        OnFtpError(this, Code, AddInfo);
    if (EndsOperation)
        PostReady();
    PostMessage(FWindowHandle.get(), WM_FTPQUIT, 0, 0);
}

void TStarFtp::CancelAll() {
    if (FCancelled)
        return;
    FCancelled = true;
    KillTimer(FWatchdog.get(), WatchdogTimerId);
    FData->CloseSockets();
    CloseSocket();
    PostMessage(FWindowHandle.get(), WM_FTPQUIT, 0, 0);
}
