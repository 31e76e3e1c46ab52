// The control channel: Login, the control socket's handlers, sending command lines, cutting received
// bytes into reply lines, and tearing the session down after a socket error.
#include "ftp/Ftp.h"

namespace {

constexpr int ControlReadSize = 2048;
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
    FInMultiLine = false;
    FMultiLineCode.clear();
    FAbortState = asNone;
    FUploadReadFailed = false;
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
    ReportInfo(ftpiConnected, FDottedAddress);
    FControlConnected = true;
    FPartialLine.clear();
    FReceiving = false;
}

void TStarFtp::ControlClosed(TStarSocket*) {
    ReportInfo(ftpiDisconnected, "Disconnected");
    PostReady();
    PostMessage(FWindowHandle.get(), WM_FTPQUIT, 0, 0);
    FControlConnected = false;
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
    qsizetype sent = 0;
    while (sent < line.size()) {
        ProcessMessages();
        if (FCancelled)
            return;
        sent += Send(line.constData() + sent, static_cast<std::int32_t>(line.size() - sent));
        if (CheckSocketError())
            return;
    }
}

void TStarFtp::SendCommand(const QByteArray& Text, TFtpState NextState, bool Masked) {
    SendLine(Text, Masked);
    SetState(NextState);
}

QByteArray TStarFtp::ReceiveText() {
    char buffer[ControlReadSize + 1];
    const std::int32_t n = Receive(buffer, ControlReadSize);
    if (n <= 0)
        return QByteArray();
    buffer[n] = '\0';
    // The text of a read ends at its first zero byte.
    return QByteArray(buffer);
}

void TStarFtp::ControlDataAvailable(TStarSocket*) {
    if (FReceiving || FCancelled)
        return;
    while (!FCancelled) {
        const QByteArray chunk = ReceiveText();
        if (CheckSocketError())
            return;
        ReportInfo(ftpiReceived, chunk);
        if (chunk.isEmpty())
            return;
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
    FatalError(FtpErrorFromSocketError(FLastError));
    CancelAll();
    return true;
}

void TStarFtp::FatalError(FtpError Code) {
    if (FCancelled)
        return;
    // The session is over, so is its transfer: a partial download stays on disk as written.
    FData->Close();
    CloseSocket();
    FControlConnected = false;
    FSuccess = false;
    if (OnFtpError)
        OnFtpError(this, Code, "Error");
    PostMessage(FWindowHandle.get(), WM_FTPQUIT, 0, 0);
}

void TStarFtp::CancelAll() {
    if (FCancelled)
        return;
    FCancelled = true;
    FData->CloseSockets();
    CloseSocket();
    PostMessage(FWindowHandle.get(), WM_FTPQUIT, 0, 0);
}
