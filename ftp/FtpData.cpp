// The data side: the listening socket announced with PORT, the accepted data connection, listings cut
// into lines for the parser, downloads into and uploads from the local file, byte counting and timing,
// the completion rule shared with the state machine, and the abort procedure.
#include "ftp/Ftp.h"
#include "ftp/FtpListing.h"
#include "ftp/FtpStates.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <cstring>

namespace {

constexpr std::int32_t DataBlockSize = 2048;

// RFC 854 Telnet codes for the abort procedure of RFC 959 4.1.3.
constexpr std::uint8_t TelnetIAC = 255;
constexpr std::uint8_t TelnetIP = 244;
constexpr std::uint8_t TelnetDM = 242;

std::uint32_t TickCount() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<std::uint32_t>(clock.elapsed());
}

} // namespace

QByteArray TStarFtp::OpenDataListener() {
    const QByteArray localAddress = GetLocalAddress();
    FListingPartialLine.clear();
    // The server may connect as soon as it reads PORT; the last transfer's handler must not take it.
    FListener->OnAccept = nullptr;
    FListener->SetDottedAddress(localAddress);
    FListener->SetPort(0);
    FListener->CreateSocket();
    FListener->Listen();
    QByteArray argument = FListener->GetLocalAddress();
    const std::uint16_t port = FListener->GetLocalPort();
    argument.replace('.', ',');
    argument += ',' + QByteArray::number(port / 256) + ',' + QByteArray::number(port % 256);
    return argument;
}

void TStarFtp::PrepareListing() {
    FDataKind = dkListing;
    FDataSocket->OnDataAvailable = [this](TStarSocket*) {
        ReceiveListingData();
    };
    FDataSocket->OnClosed = [this](TStarSocket*) {
        DataConnectionClosed();
    };
    FDataSocket->OnReadyToSend = nullptr;
    FFileList.clear();
    FDirectoryList.clear();
}

void TStarFtp::PrepareRetrieve() {
    FDataKind = dkRetrieve;
    FDataSocket->OnDataAvailable = [this](TStarSocket*) {
        ReceiveFileData();
    };
    FDataSocket->OnClosed = [this](TStarSocket*) {
        DataConnectionClosed();
    };
    FDataSocket->OnReadyToSend = nullptr;
}

void TStarFtp::PrepareStore() {
    FDataKind = dkStore;
    FDataSocket->OnDataAvailable = nullptr;
    FDataSocket->OnClosed = [this](TStarSocket*) {
        DataConnectionClosed();
    };
    FDataSocket->OnReadyToSend = nullptr;
}

// Data may move only once the transfer command is on the wire: some servers connect as soon as they
// get PORT, and an upload must not start sending before STOR. So the accept handler goes in now, and a
// connection that arrived earlier is announced again; a passive connection that is already up starts.
void TStarFtp::ArmDataConnection() {
    if (FCancelled)
        return;
    if (FDataPassive) {
        FDataArmed = true;
        if (FPassiveConnected)
            StartPassiveTransfer();
        return;
    }
    if (FDataKind == dkStore)
        FListener->OnAccept = [this](TStarSocket*) {
            SendFileData();
        };
    else
        FListener->OnAccept = [this](TStarSocket*) {
            AcceptDataConnection();
        };
    FListener->ResumeAcceptNotifications();
}

// Takes the listener's pending connection into FDataSocket. A connection from anywhere but the
// server's address is closed and the listener keeps waiting: RFC 959 active mode lets anyone who
// guesses the port inject or steal data otherwise.
bool TStarFtp::AcceptFromServer() {
    if (FDataSocket->Socket() != INVALID_SOCKET) {
        TStarSocket extra;
        extra.Accept(FListener.get());
        extra.CloseSocket();
        return false;
    }
    FDataSocket->Accept(FListener.get());
    if (FDataSocket->LastError() != 0)
        return true;
    if (FDataSocket->SockAddr().sin_addr.s_addr != SockAddr().sin_addr.s_addr) {
        FDataSocket->CloseSocket();
        return false;
    }
    return true;
}

void TStarFtp::AcceptDataConnection() {
    if (!AcceptFromServer())
        return;
    if (FDataSocket->LastError() != 0) {
        if (!FAborting)
            FatalError(ftpeDataConnection);
        return;
    }
    DataConnectionStarted();
}

// Counting and timing start when the data connection is there (accepted, or connected in passive mode).
void TStarFtp::DataConnectionStarted() {
    FBytesTransferred = 0;
    FSuccess = true;
    FTransferStart = TickCount();
    FTransferTime = 0;
    FListingPartialLine.clear();
    FAborting = false;
}

// Passive mode: the 227 reply names the port ("227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", with
// or without the parentheses). The connection always goes to the control connection's peer; the
// address in the reply is ignored, so a server cannot send the client to another host.
bool TStarFtp::ConnectPassiveData(const QByteArray& Reply) {
    static const QRegularExpression numbers(
        R"((\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3}))");
    const QRegularExpressionMatch match = numbers.match(QString::fromLatin1(Reply.mid(4)));
    if (!match.hasMatch())
        return false;
    int fields[6];
    for (int i = 0; i < 6; ++i) {
        fields[i] = match.captured(i + 1).toInt();
        if (fields[i] > 255)
            return false;
    }
    const int port = fields[4] * 256 + fields[5];
    if (port == 0)
        return false;
    FPassiveConnected = false;
    FDataArmed = false;
    FDataSocket->CloseSocket();
    FDataSocket->OnConnected = [this](TStarSocket*) {
        PassiveDataConnected();
    };
    FDataSocket->CreateSocket();
    FDataSocket->SetDottedAddress(GetDottedAddress());
    FDataSocket->SetPort(static_cast<std::uint16_t>(port));
    FDataSocket->Connect();
    if (FDataSocket->LastError() != 0)
        FatalError(ftpeDataConnection);
    return true;
}

void TStarFtp::PassiveDataConnected() {
    if (FDataSocket->LastError() != 0) {
        if (!FAborting)
            FatalError(ftpeDataConnection);
        return;
    }
    FPassiveConnected = true;
    if (FDataArmed)
        StartPassiveTransfer();
}

void TStarFtp::StartPassiveTransfer() {
    if (FDataKind == dkStore) {
        FAborting = false;
        UploadFile();
    } else {
        DataConnectionStarted();
    }
}

void TStarFtp::UpdateTransferTime() {
    FTransferTime = static_cast<std::int32_t>(TickCount() - FTransferStart);
}

// One read of listing data. Returns the number of bytes taken, 0 when there were none, -1 on error.
std::int32_t TStarFtp::ReceiveListingData() {
    const std::int32_t n = FDataSocket->Receive(FDataBuffer, DataBlockSize);
    if (FDataSocket->LastError() != 0) {
        if (!FAborting)
            FatalError(ftpeDataConnection);
        return -1;
    }
    FDataBuffer[n] = '\0';
    const auto length = static_cast<qsizetype>(std::strlen(FDataBuffer));
    if (length == 0)
        return n;
    FBytesTransferred += static_cast<std::int32_t>(length);
    FListingPartialLine.append(FDataBuffer, length);
    // Only CR LF ends a listing line; a lone CR or LF belongs to the line.
    qsizetype start = 0;
    for (qsizetype end; (end = FListingPartialLine.indexOf("\r\n", start)) >= 0; start = end + 2)
        HandleListingLine(FListingPartialLine.sliced(start, end - start));
    FListingPartialLine.remove(0, start);
    return n;
}

void TStarFtp::HandleListingLine(const QByteArray& Line) {
    UpdateTransferTime();
    ReportInfo(ftpiProgress, Line);
    // A host handler that throws loses this one line, never the listing.
    try {
        ReportInfo(ftpiListingLine, Line);
        QByteArray name;
        bool isDir = false;
        if (ParseListingLine(FServerType, Line, name, isDir))
            (isDir ? FDirectoryList : FFileList).append(name);
    } catch (...) {
    }
}

// One read of download data into the local file. Returns the count, 0 for none, -1 on error.
std::int32_t TStarFtp::ReceiveFileData() {
    const std::int32_t n = FDataSocket->Receive(FDataBuffer, DataBlockSize);
    if (FDataSocket->LastError() != 0) {
        if (!FAborting)
            FatalError(ftpeDataConnection);
        return -1;
    }
    if (n == 0)
        return 0;
    FBytesTransferred += n;
    UpdateTransferTime();
    ReportInfo(ftpiProgress, QByteArray());
    if (FFileOpen && FTransferFile.Write(FDataBuffer, n) != n) {
        ReportError(ftpeLocalFileWrite);
        CloseTransferFile();
    }
    return n;
}

// The server closed the data connection of a listing, download or upload.
void TStarFtp::DataConnectionClosed() {
    // Everything still buffered is read, not just one more block, so no byte of the end is lost.
    if (FDataKind == dkListing) {
        while (!FCancelled && ReceiveListingData() > 0) {
        }
    } else if (FDataKind == dkRetrieve) {
        while (!FCancelled && ReceiveFileData() > 0) {
        }
    }
    UpdateTransferTime();
    CloseDataSockets();
    if (FDataKind == dkListing)
        ReportInfo(ftpiListingReady, "Listing ready");
    else
        CloseTransferFile();
    ReportInfo(ftpiTransferDone, "Transfer done");
    FDataDone = true;
    if (FReplyDone)
        PostReady();
}

// The upload's accept handler in active mode.
void TStarFtp::SendFileData() {
    FAborting = false;
    if (AcceptFromServer())
        UploadFile();
}

// The whole upload runs inside one notification (the accept, or the passive connect), pumping the loop
// before every send so the window stays live and a Stop can come in.
void TStarFtp::UploadFile() {
    FBytesTransferred = 0;
    FTransferStart = TickCount();
    FTransferTime = 0;
    const std::int64_t size = FTransferFile.Size();
    ReportInfo(ftpiTransferSize, QByteArray::number(size));
    std::int64_t remaining = size;
    while (remaining > 0) {
        if (FAborting) {
            FSuccess = false;
            break;
        }
        const auto block = static_cast<std::int32_t>(std::min<std::int64_t>(remaining, DataBlockSize));
        const std::int64_t got = FTransferFile.Read(FDataBuffer, block);
        if (got > 0)
            FBytesTransferred += static_cast<std::int32_t>(got);
        if (got != block) {
            UploadReadFailed();
            return;
        }
        for (std::int32_t sent = 0; sent < block;) {
            ProcessMessages();
            if (FCancelled)
                return;
            sent += FDataSocket->Send(FDataBuffer + sent, block - sent);
            if (FDataSocket->LastError() != 0) {
                if (!FAborting)
                    FatalError(ftpeDataConnection);
                return;
            }
        }
        remaining -= block;
        ReportInfo(ftpiProgress, QByteArray());
        UpdateTransferTime();
    }
    CloseDataSockets();
    CloseTransferFile();
    UpdateTransferTime();
    ReportInfo(ftpiTransferDone, "Transfer done");
    FDataDone = true;
    if (FReplyDone)
        PostReady();
}

// A local read error stops the upload without "Transfer done". The operation still has to end once:
// here if the server has already answered STOR, else at its answer, whatever that is.
void TStarFtp::UploadReadFailed() {
    ReportError(ftpeLocalFileRead);
    CloseTransferFile();
    CloseDataSockets();
    FSuccess = false;
    if (FReplyDone)
        PostReady();
    else
        FUploadReadFailed = true;
}

void TStarFtp::AbortTransfer() {
    if (FAborting)
        return;
    FAborting = true;
    // RFC 959 4.1.3: Telnet IP, then the Synch (IAC DM with DM as urgent data), then ABOR. A further
    // in-band IAC DM would become the first bytes of the next command on servers that do not parse
    // Telnet, so none follows; the NOOP marks where the abort's replies end (SwallowAbortReply).
    if (!SendTelnetBytes(TelnetIP, false) || !SendTelnetBytes(TelnetDM, true))
        return;
    FAbortSyncPending = true;
    FAbortOwedReply = IsTransferSetUpState(FState);
    SendLine("ABOR");
    SendLine("NOOP");
    if (FCancelled)
        return;
    CloseDataSockets();
    CloseTransferFile();
    FSuccess = false;
    PostReady();
}

// Sends IAC followed by Second, retrying until both bytes are taken; false when the session ended.
bool TStarFtp::SendTelnetBytes(std::uint8_t Second, bool Urgent) {
    const char bytes[2] = {static_cast<char>(TelnetIAC), static_cast<char>(Second)};
    for (std::int32_t sent = 0; sent < 2;) {
        if (FCancelled)
            return false;
        sent += Urgent ? SendOutOfBand(bytes + sent, 2 - sent) : Send(bytes + sent, 2 - sent);
        if (CheckSocketError())
            return false;
    }
    return true;
}

void TStarFtp::CloseDataSockets() {
    FDataSocket->CloseSocket();
    FListener->CloseSocket();
}

void TStarFtp::CloseTransferFile() {
    if (FFileOpen)
        FTransferFile.Close();
    FFileOpen = false;
}
