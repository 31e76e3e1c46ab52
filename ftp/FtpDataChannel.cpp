#include "ftp/FtpDataChannel.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

constexpr std::int32_t DataBlockSize = 2048;
// A resumed download restarts this many bytes before the end of the local file: the last bytes
// written may not be the server's.
constexpr std::int64_t ResumeOverlap = 5184;
// A listing line longer than this is no listing line: the listing ends as an error instead of growing.
constexpr qsizetype MaxListingLine = 64 * 1024;

// The port of a 227 reply ("227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", with or without the
// parentheses); 0 when it names none.
std::uint16_t PassivePort(const QByteArray& Reply) {
    static const QRegularExpression numbers(
        R"((\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3}))");
    const QRegularExpressionMatch match = numbers.match(QString::fromLatin1(Reply.mid(4)));
    if (!match.hasMatch())
        return 0;
    int fields[6];
    for (int i = 0; i < 6; ++i) {
        fields[i] = match.captured(i + 1).toInt();
        if (fields[i] > 255)
            return 0;
    }
    return static_cast<std::uint16_t>(fields[4] * 256 + fields[5]);
}

// The port of a 229 reply (RFC 2428: "229 Entering Extended Passive Mode (|||6446|)", any delimiter in
// place of the bars); 0 when it names none.
std::uint16_t ExtendedPassivePort(const QByteArray& Reply) {
    const qsizetype open = Reply.indexOf('(');
    if (open < 0 || Reply.size() < open + 6)
        return 0;
    const char delimiter = Reply[open + 1];
    if (delimiter < 33 || delimiter > 126 || Reply[open + 2] != delimiter || Reply[open + 3] != delimiter)
        return 0;
    const qsizetype end = Reply.indexOf(delimiter, open + 4);
    if (end < 0 || end + 1 >= Reply.size() || Reply[end + 1] != ')')
        return 0;
    bool ok = false;
    const uint port = Reply.mid(open + 4, end - open - 4).toUInt(&ok);
    return ok && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

} // namespace

TFtpDataChannel::TFtpDataChannel(TFtpDataEvents& Events)
    : FEvents(Events), FListener(std::make_unique<TStarSocket>()),
      FDataSocket(std::make_unique<TStarSocket>()) {
    FListener->StartWinsock();
    FDataSocket->StartWinsock();
    FDataSocket->OnDataAvailable = [this](TStarSocket*) {
        DataAvailable();
    };
    FDataSocket->OnClosed = [this](TStarSocket*) {
        DataConnectionClosed();
    };
    FDataSocket->OnConnected = [this](TStarSocket*) {
        PassiveDataConnected();
    };
}

bool TFtpDataChannel::OpenDownloadFile(const QByteArray& Path) {
    FDownloadPending = FTransferFile.OpenWrite(Path);
    return FDownloadPending;
}

bool TFtpDataChannel::CommitDownloadFile() {
    if (!FDownloadPending)
        return true;
    FDownloadPending = false;
    return FTransferFile.Truncate();
}

std::int64_t TFtpDataChannel::OpenResumedDownloadFile(const QByteArray& Path) {
    FDownloadPending = false;
    if (FTransferFile.OpenReadWrite(Path)) {
        const std::int64_t offset = std::max<std::int64_t>(FTransferFile.Size() - ResumeOverlap, 0);
        if (FTransferFile.Seek(offset))
            return offset;
    }
    FTransferFile.Close();
    return -1;
}

bool TFtpDataChannel::StartUploadAt(std::int64_t Offset) {
    if (Offset < 0 || Offset > FTransferFile.Size() || !FTransferFile.Seek(Offset))
        return false;
    FUploadOffset = Offset;
    return true;
}

bool TFtpDataChannel::OpenUploadFile(const QByteArray& Path) {
    FDownloadPending = false;
    FUploadOffset = 0;
    // Reading is all an upload needs, so read-only files upload too.
    return FTransferFile.OpenRead(Path);
}

QByteArray TFtpDataChannel::ListenActive(TDataKind Kind, const QByteArray& LocalAddress,
                                         const TSocketAddress& Server) {
    FDataKind = Kind;
    FDataPassive = false;
    FServerAddress = Server;
    FListingPartialLine.clear();
    // The server may connect as soon as it reads PORT; the last transfer's handler must not take it.
    FListener->OnAccept = nullptr;
    FListener->SetDottedAddress(LocalAddress);
    FListener->SetPort(0);
    FListener->CreateSocket();
    FListener->Listen();
    QByteArray address = FListener->GetLocalAddress();
    const std::uint16_t port = FListener->GetLocalPort();
    if (FListener->SockAddr().IsIpv6())
        return "EPRT |2|" + address + '|' + QByteArray::number(port) + '|';
    address.replace('.', ',');
    return "PORT " + address + ',' + QByteArray::number(port / 256) + ',' + QByteArray::number(port % 256);
}

void TFtpDataChannel::PreparePassive(TDataKind Kind) {
    FDataKind = Kind;
    FDataPassive = true;
    FListingPartialLine.clear();
}

// The connection always goes to the control connection's peer; the address in the reply is ignored,
// so a server cannot send the client to another host.
bool TFtpDataChannel::ConnectPassive(const QByteArray& Reply, const QByteArray& ServerAddress) {
    return ConnectToServer(ServerAddress, PassivePort(Reply));
}

bool TFtpDataChannel::ConnectExtendedPassive(const QByteArray& Reply, const QByteArray& ServerAddress) {
    return ConnectToServer(ServerAddress, ExtendedPassivePort(Reply));
}

bool TFtpDataChannel::ConnectToServer(const QByteArray& ServerAddress, std::uint16_t Port) {
    if (Port == 0)
        return false;
    FPassiveConnected = false;
    FDataArmed = false;
    FDataSocket->CloseSocket();
    FDataSocket->CreateSocket();
    FDataSocket->SetDottedAddress(ServerAddress);
    FDataSocket->SetPort(Port);
    FDataSocket->Connect();
    if (FDataSocket->LastError() != 0)
        FEvents.DataFailed(ftpeDataConnection);
    return true;
}

// Data may move only once the transfer command is on the wire: some servers connect as soon as they
// get PORT, and an upload must not start sending before STOR. So the accept handler goes in now, and a
// connection that arrived earlier is announced again; a passive connection that is already up starts.
void TFtpDataChannel::Arm() {
    if (FDataPassive) {
        FDataArmed = true;
        if (FPassiveConnected)
            ConnectionStarted();
        return;
    }
    FListener->OnAccept = [this](TStarSocket*) {
        AcceptDataConnection();
    };
    FListener->ResumeAcceptNotifications();
}

// Takes the listener's pending connection into FDataSocket. A connection from anywhere but the
// server's address is closed and the listener keeps waiting: RFC 959 active mode lets anyone who
// guesses the port inject or steal data otherwise. True when the connection is taken, or its accept
// failed (LastError says so).
bool TFtpDataChannel::AcceptFromServer() {
    if (FDataSocket->Socket() != INVALID_SOCKET) {
        TStarSocket extra;
        extra.Accept(FListener.get());
        extra.CloseSocket();
        return false;
    }
    FDataSocket->Accept(FListener.get());
    if (FDataSocket->LastError() != 0)
        return true;
    if (!FDataSocket->SockAddr().SameHost(FServerAddress)) {
        FDataSocket->CloseSocket();
        return false;
    }
    return true;
}

void TFtpDataChannel::AcceptDataConnection() {
    if (!AcceptFromServer())
        return;
    if (FDataSocket->LastError() != 0) {
        ReportFailure(ftpeDataConnection);
        return;
    }
    ConnectionStarted();
}

void TFtpDataChannel::PassiveDataConnected() {
    if (FDataSocket->LastError() != 0) {
        ReportFailure(ftpeDataConnection);
        return;
    }
    FPassiveConnected = true;
    if (FDataArmed)
        ConnectionStarted();
}

// Counting and timing start when the data connection is there (accepted, or connected in passive
// mode); an upload then runs at once.
void TFtpDataChannel::ConnectionStarted() {
    FAborting = false;
    FBytesTransferred = 0;
    FTransferStart = GetTickCount();
    FLastActivity = FTransferStart;
    FTransferTime = 0;
    FListingPartialLine.clear();
    FEvents.DataStarted();
    if (FDataKind == dkStore)
        UploadFile();
}

void TFtpDataChannel::ReportFailure(FtpError Code) {
    if (!FAborting)
        FEvents.DataFailed(Code);
}

void TFtpDataChannel::UpdateTransferTime() {
    FTransferTime = static_cast<std::int32_t>(GetTickCount() - FTransferStart);
}

void TFtpDataChannel::DataAvailable() {
    if (FDataKind == dkListing)
        ReceiveListingData();
    else if (FDataKind == dkRetrieve)
        ReceiveFileData();
}

// One read into FDataBuffer, counted. Returns the number of bytes, 0 when there were none, -1 on error.
std::int32_t TFtpDataChannel::ReceiveBlock() {
    const std::int32_t n = FDataSocket->Receive(FDataBuffer, DataBlockSize);
    if (FDataSocket->LastError() != 0) {
        ReportFailure(ftpeDataConnection);
        return -1;
    }
    if (n > 0) {
        FLastActivity = GetTickCount();
        FBytesTransferred += n;
    }
    return n;
}

// One read of listing data. Returns the number of bytes taken, 0 when there were none, -1 on error.
std::int32_t TFtpDataChannel::ReceiveListingData() {
    const std::int32_t n = ReceiveBlock();
    if (n <= 0)
        return n;
    // Only CR LF ends a listing line; a lone CR or LF belongs to the line. Only the new bytes are
    // searched, and the one before them, which may be the CR of a CR LF split between reads.
    qsizetype start = 0;
    qsizetype from = std::max<qsizetype>(FListingPartialLine.size() - 1, 0);
    FListingPartialLine.append(FDataBuffer, n);
    for (qsizetype end; (end = FListingPartialLine.indexOf("\r\n", from)) >= 0; start = from = end + 2) {
        UpdateTransferTime();
        FEvents.DataListingLine(FListingPartialLine.sliced(start, end - start));
        if (FDataSocket->Socket() == INVALID_SOCKET)
            return -1;
    }
    FListingPartialLine.remove(0, start);
    if (FListingPartialLine.size() > MaxListingLine) {
        FListingPartialLine.clear();
        CloseSockets();
        FEvents.DataFailed(ftpeUnexpectedReply);
        return -1;
    }
    return n;
}

// One read of download data into the local file. Returns the count, 0 for none, -1 on error.
std::int32_t TFtpDataChannel::ReceiveFileData() {
    const std::int32_t n = ReceiveBlock();
    if (n <= 0)
        return n;
    UpdateTransferTime();
    FEvents.DataProgress();
    // Bytes that arrive show the server accepted the download, whether or not its reply is read yet.
    if (!CommitDownloadFile() || FTransferFile.Write(FDataBuffer, n) != n) {
        // Nothing more can be kept, so nothing more is taken: the connection goes at once.
        Close();
        FEvents.DataFailed(ftpeLocalFileWrite);
        return -1;
    }
    return n;
}

// The server closed the data connection of a listing, download or upload.
void TFtpDataChannel::DataConnectionClosed() {
    // Everything still buffered is read, not just one more block, so no byte of the end is lost.
    if (FDataKind == dkListing) {
        while (!FEvents.SessionCancelled() && ReceiveListingData() > 0) {
        }
    } else if (FDataKind == dkRetrieve) {
        while (!FEvents.SessionCancelled() && ReceiveFileData() > 0) {
        }
    }
    // A failure while draining has already ended the transfer and closed the connection.
    if (FEvents.SessionCancelled() || FDataSocket->Socket() == INVALID_SOCKET)
        return;
    // A download whose connection ended normally was accepted, even when it brought no byte and its
    // reply is not read yet: the file is emptied, not taken back.
    if (FDataKind == dkRetrieve && !CommitDownloadFile()) {
        Close();
        FEvents.DataFailed(ftpeLocalFileWrite);
        return;
    }
    UpdateTransferTime();
    Close();
    FEvents.DataDone();
}

// The whole upload runs inside one notification (the accept, or the passive connect), pumping the loop
// before every send so the window stays live and a Stop can come in.
void TFtpDataChannel::UploadFile() {
    std::int64_t remaining = UploadSize();
    while (remaining > 0 && !FAborting) {
        const auto block = static_cast<std::int32_t>(std::min<std::int64_t>(remaining, DataBlockSize));
        const std::int64_t got = FTransferFile.Read(FDataBuffer, block);
        if (got > 0)
            FBytesTransferred += got;
        if (got != block) {
            Close();
            FEvents.DataFailed(ftpeLocalFileRead);
            return;
        }
        for (std::int32_t sent = 0; sent < block;) {
            ProcessMessages();
            if (FEvents.SessionCancelled())
                return;
            const std::int32_t taken = FDataSocket->Send(FDataBuffer + sent, block - sent);
            if (FDataSocket->LastError() != 0) {
                ReportFailure(ftpeDataConnection);
                return;
            }
            if (taken > 0)
                FLastActivity = GetTickCount();
            sent += taken;
        }
        remaining -= block;
        FEvents.DataProgress();
        UpdateTransferTime();
    }
    Close();
    UpdateTransferTime();
    FEvents.DataDone();
}

void TFtpDataChannel::EndAbort() {
    if (!FAborting)
        return;
    CloseSockets();
    FAborting = false;
}

void TFtpDataChannel::CloseSockets() {
    FDataSocket->CloseSocket();
    FListener->CloseSocket();
}

// A download whose server never sent a byte takes back the file it created; a file that was there
// before is left as it was, since it was never emptied.
void TFtpDataChannel::Close() {
    CloseSockets();
    if (FDownloadPending)
        FTransferFile.CloseAndRemoveCreated();
    else
        FTransferFile.Close();
    FDownloadPending = false;
}

bool TFtpDataChannel::IsOpen() const {
    return FDataSocket->Socket() != INVALID_SOCKET || FListener->Socket() != INVALID_SOCKET;
}

std::uint32_t TFtpDataChannel::MsSinceActivity() const {
    return GetTickCount() - FLastActivity;
}
