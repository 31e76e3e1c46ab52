#include "ftp/FtpDataChannel.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// An upload reports its progress in steps of this many bytes.
constexpr std::int32_t DataBlockSize = 2048;
// The transfer's own buffer: one read of a download (a read this large goes from the connection
// straight into it) or the read-ahead of an upload's file.
constexpr std::int32_t ChunkSize = 1024 * 1024;
// An upload hands a plain connection the whole read-ahead at once, and the kernel takes what fits: on
// loopback against vsftpd and pure-ftpd, sends of 1 MiB moved an upload faster than sends of 64 KiB
// (by 2 to 30 percent) and faster than sendfile (by 5 to 25 percent). A TLS connection gets this much
// at a time, a whole number of blocks, as before.
constexpr std::int32_t TlsSendSize = 32 * DataBlockSize;
// A listing's reads: its lines are cut and parsed one by one as they come, so a smaller read keeps
// each round of the loop short.
constexpr std::int32_t ListingReadSize = 64 * 1024;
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
    // Digits only: toUInt would also take blanks and a sign.
    const QByteArray digits = Reply.mid(open + 4, end - open - 4);
    if (digits.isEmpty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const uint port = digits.toUInt();
    return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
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
    FDataSocket->OnReadyToSend = [this](TStarSocket*) {
        FWritable = true;
    };
    FDataSocket->OnTlsDone = [this](TStarSocket*) {
        DataTlsDone();
    };
    FTransferFile.OnEmptied = [this](bool Emptied) {
        DownloadFileEmptied(Emptied);
    };
}

void TFtpDataChannel::SetProtection(TTlsContext* Context, const QByteArray& PeerName,
                                    const QByteArray& ServerFingerprint) {
    FTlsContext = Context;
    FTlsPeerName = PeerName;
    FServerFingerprint = ServerFingerprint;
}

bool TFtpDataChannel::OpenDownloadFile(const QByteArray& Path) {
    FDownloadPending = FTransferFile.OpenWrite(Path);
    return FDownloadPending;
}

bool TFtpDataChannel::CommitDownloadFile() {
    if (!FDownloadPending)
        return true;
    FDownloadPending = false;
    return FTransferFile.BeginEmptying();
}

// The file that was there before is empty now (or could not be emptied): the bytes that waited for
// it go in, and the connection is read again, or its end that waited is taken.
void TFtpDataChannel::DownloadFileEmptied(bool Emptied) {
    if (FAborting)
        return;
    const std::int32_t held = std::exchange(FHeldBytes, 0);
    if (!Emptied || (held > 0 && !WriteReceived(held, FHeldPiped))) {
        LocalFileWriteFailed();
        return;
    }
    if (std::exchange(FEndWaiting, false))
        EndData();
    else if (held > 0 && FDataSocket->Socket() != INVALID_SOCKET)
        ReceiveFileData();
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

// The data connection is there (accepted, or connected in passive mode) and the transfer command is
// out: under PROT P its handshake starts now, and the data only once it is done.
void TFtpDataChannel::ConnectionStarted() {
    if (FTlsContext == nullptr) {
        BeginData();
        return;
    }
    FFailureText.clear();
    FLastActivity = GetTickCount();
    FDataSocket->StartTlsClient(*FTlsContext, FTlsPeerName, true);
}

// A data connection that did not resume the control connection's session was not vouched for by its
// verification: it must at least show the very certificate the control connection showed.
void TFtpDataChannel::DataTlsDone() {
    if (FDataSocket->LastError() != 0) {
        ReportSocketFailure();
        return;
    }
    const TTlsSession* tls = FDataSocket->Tls();
    if (!tls->SessionReused() && tls->PeerFingerprint() != FServerFingerprint) {
        FFailureText = "The data connection showed another certificate than the control connection";
        CloseSockets();
        ReportFailure(ftpeTlsFailed);
        return;
    }
    BeginData();
}

// Counting and timing start when the data connection can carry data; an upload then runs at once.
void TFtpDataChannel::BeginData() {
    // A connection that comes in while an abort runs carries nothing anyone wants.
    if (FAborting) {
        CloseSockets();
        return;
    }
    FZeroCopyRefused = false;
    FBytesTransferred = 0;
    FTransferStart = GetTickCount();
    FLastActivity = FTransferStart;
    FTransferTime = 0;
    FUploadSent = false;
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
    // Left unread, the connection asks no more until it is closed.
    if (FAborting)
        return;
    if (FDataKind == dkListing)
        ReceiveListingData();
    else if (FDataKind == dkRetrieve)
        ReceiveFileData();
}

char* TFtpDataChannel::Chunk() {
    if (!FChunk)
        FChunk = MakePageBuffer(ChunkSize);
    return FChunk.get();
}

// A socket error of the data connection, as the session hears it: a TLS failure or truncation with
// its reason, anything else as the data connection's failure.
void TFtpDataChannel::ReportSocketFailure() {
    const std::uint16_t error = FDataSocket->LastError();
    FFailureText = FDataSocket->TlsErrorText();
    if (error == TLSE_TRUNCATED) {
        // Whatever came is in the file, and nothing more will: the connection and the file close.
        Close();
        ReportFailure(ftpeTlsTruncated);
    } else if (error == TLSE_FAILED)
        ReportFailure(ftpeTlsFailed);
    else
        ReportFailure(ftpeDataConnection);
}

// One read of at most Len bytes into the chunk, counted. Returns the number of bytes, 0 when there were
// none, -1 on error.
std::int32_t TFtpDataChannel::ReceiveBlock(std::int32_t Len) {
    return CountReceived(FDataSocket->Receive(Chunk(), Len));
}

TRateLimiter* TFtpDataChannel::Limiter() const {
    return FDataKind == dkRetrieve ? FDownloadLimiter : FDataKind == dkStore ? FUploadLimiter : nullptr;
}

std::int64_t TFtpDataChannel::Allowance(std::int64_t Wanted) {
    TRateLimiter* limiter = Limiter();
    return limiter == nullptr || FDraining ? Wanted : limiter->Allowance(Wanted);
}

void TFtpDataChannel::Spend(std::int64_t Bytes) {
    if (TRateLimiter* limiter = Limiter(); limiter != nullptr && Bytes > 0)
        limiter->Spend(Bytes);
}

// The wait is the budget's, not the server's: the stall watch starts again when it ends.
void TFtpDataChannel::WaitForBudget() {
    if (FBudgetWait != nullptr)
        return;
    FBudgetWait = Limiter();
    FBudgetWait->WhenAvailable(this, [this] {
        FBudgetWait = nullptr;
        FLastActivity = GetTickCount();
        if (FDataKind == dkRetrieve && !Stopped())
            ReceiveFileData();
    });
}

void TFtpDataChannel::ForgetBudgetWait() {
    if (FBudgetWait != nullptr)
        std::exchange(FBudgetWait, nullptr)->Forget(this);
}

void TFtpDataChannel::ReplaceLimiter(TRateLimiter*& Held, TRateLimiter* Value) {
    if (Held != nullptr && FBudgetWait == Held)
        ForgetBudgetWait();
    Held = Value;
}

// Counts what one read of the data connection brought: the number of bytes, 0 when there were none, -1
// on error.
std::int32_t TFtpDataChannel::CountReceived(std::int64_t n) {
    if (FDataSocket->LastError() != 0) {
        ReportSocketFailure();
        return -1;
    }
    if (n > 0) {
        FLastActivity = GetTickCount();
        FBytesTransferred += n;
    }
    return static_cast<std::int32_t>(n);
}

// A plain connection's download goes from the socket through a pipe into the file inside the kernel;
// the first refusal of the system (for this socket, pipe or file) sends the rest the buffered way.
bool TFtpDataChannel::ZeroCopyUsable() const {
    return !FZeroCopyRefused && !DataConnectionEncrypted();
}

// A data connection protected by TLS carries records, not the file's bytes: the kernel must not copy
// them.
bool TFtpDataChannel::DataConnectionEncrypted() const {
    return FDataSocket->Tls() != nullptr;
}

// One read of download data into the pipe, counted like ReceiveBlock, or -1 with FZeroCopyRefused set
// when the kernel cannot do it (nothing was read then).
std::int32_t TFtpDataChannel::ReceiveIntoPipe(std::int64_t Len) {
    if (!FPipe.IsOpen() && !FPipe.Open(ChunkSize)) {
        FZeroCopyRefused = true;
        return -1;
    }
    const std::int64_t n =
        FDataSocket->ReceiveIntoPipe(FPipe.WriteEnd(), std::min<std::int64_t>(Len, FPipe.Capacity()));
    if (n < 0) {
        FZeroCopyRefused = true;
        return -1;
    }
    return CountReceived(n);
}

// The n bytes that wait in the pipe go into the file; a file the kernel cannot splice into gets them
// (and every later byte) the buffered way. False when the file did not take them all.
bool TFtpDataChannel::WritePipedBytes(std::int32_t n) {
    const std::int64_t written = FTransferFile.WriteFromPipe(FPipe.ReadEnd(), n);
    if (written >= 0)
        return written == n;
    FZeroCopyRefused = true;
    return FPipe.Drain(Chunk(), n) == n && FTransferFile.Write(FChunk.get(), n) == n;
}

// One read of listing data. Returns the number of bytes taken, 0 when there were none, -1 on error.
// Only CR LF ends a listing line; a lone CR or LF belongs to the line. Lines are cut straight from the
// chunk; only a line that the read split waits, in FListingPartialLine, for the next read.
std::int32_t TFtpDataChannel::ReceiveListingData() {
    const std::int32_t n = ReceiveBlock(ListingReadSize);
    if (n <= 0)
        return n;
    // Every line of one read arrived at the same moment.
    UpdateTransferTime();
    const char* From = FChunk.get();
    const char* const End = From + n;
    if (!FListingPartialLine.isEmpty()) {
        // The waiting line ends with this read's first CR LF, or with its first LF when the CR was the
        // last byte of the read before.
        const char* LineEnd =
            FListingPartialLine.endsWith('\r') && *From == '\n' ? From - 1 : FindCrLf(From, End);
        if (LineEnd == nullptr) {
            FListingPartialLine.append(From, n);
            return CheckListingPartialLine() ? n : -1;
        }
        if (LineEnd < From)
            FListingPartialLine.chop(1);
        else
            FListingPartialLine.append(From, LineEnd - From);
        From = LineEnd + 2;
        const QByteArray Line = std::exchange(FListingPartialLine, QByteArray());
        if (!ReportListingLine(Line.constData(), Line.size()))
            return -1;
    }
    for (const char* LineEnd; (LineEnd = FindCrLf(From, End)) != nullptr; From = LineEnd + 2) {
        if (!ReportListingLine(From, LineEnd - From))
            return -1;
    }
    FListingPartialLine.append(From, End - From);
    return CheckListingPartialLine() ? n : -1;
}

// The first CR LF in [From, End), or null when there is none.
const char* TFtpDataChannel::FindCrLf(const char* From, const char* End) {
    while (From < End) {
        const auto* Cr =
            static_cast<const char*>(std::memchr(From, '\r', static_cast<std::size_t>(End - From)));
        if (Cr == nullptr || Cr + 1 == End)
            return nullptr;
        if (Cr[1] == '\n')
            return Cr;
        From = Cr + 1;
    }
    return nullptr;
}

// Hands one line to the session. The line's bytes go through one array that is reused from line to
// line, so a listing costs no allocation per line unless a host keeps the line it was shown. False
// when a host closed the data connection in its report.
bool TFtpDataChannel::ReportListingLine(const char* Text, qsizetype Len) {
    FListingLine.resize(Len);
    std::memcpy(FListingLine.data(), Text, static_cast<std::size_t>(Len));
    FEvents.DataListingLine(FListingLine);
    return !Stopped();
}

// A listing line longer than MaxListingLine ends the listing as an error instead of growing.
bool TFtpDataChannel::CheckListingPartialLine() {
    if (FListingPartialLine.size() <= MaxListingLine)
        return true;
    FListingPartialLine.clear();
    CloseSockets();
    FEvents.DataFailed(ftpeUnexpectedReply);
    return false;
}

// One read of download data into the local file. Returns the count, 0 for none, -1 on error.
std::int32_t TFtpDataChannel::ReceiveFileData() {
    // While the file is being emptied, one read's bytes wait for it and the rest wait in the connection.
    if (FHeldBytes > 0 || FBudgetWait != nullptr)
        return 0;
    // Nothing is read without budget: the connection fills, and the server waits.
    const auto allowed = static_cast<std::int32_t>(Allowance(ChunkSize));
    if (allowed == 0) {
        WaitForBudget();
        return 0;
    }
    const bool piped = ZeroCopyUsable() && FDataSocket->BufferedBytes() == 0;
    const std::int32_t n = piped ? ReceiveIntoPipe(allowed) : ReceiveBlock(allowed);
    if (piped && n < 0 && FZeroCopyRefused)
        return ReceiveFileData();
    if (n <= 0)
        return n;
    Spend(n);
    UpdateTransferTime();
    FEvents.DataProgress();
    // A host that stopped the transfer in its report closed the channel, or began the abort: the chunk
    // is not kept.
    if (Stopped())
        return -1;
    // Bytes that arrive show the server accepted the download, whether or not its reply is read yet.
    const bool committed = CommitDownloadFile();
    if (committed && FTransferFile.Emptying()) {
        FHeldBytes = n;
        FHeldPiped = piped;
        return n;
    }
    if (!committed || !WriteReceived(n, piped)) {
        LocalFileWriteFailed();
        return -1;
    }
    return n;
}

// Nothing more can be kept, so nothing more is taken: the connection goes at once, and the download
// fails.
void TFtpDataChannel::LocalFileWriteFailed() {
    Close();
    FEvents.DataFailed(ftpeLocalFileWrite);
}

// The n bytes one read brought (into the pipe, or into the chunk) go into the file; false when it
// did not take them all.
bool TFtpDataChannel::WriteReceived(std::int32_t n, bool Piped) {
    return Piped ? WritePipedBytes(n) : FTransferFile.Write(FChunk.get(), n) == n;
}

// The server closed the data connection of a listing, download or upload.
void TFtpDataChannel::DataConnectionClosed() {
    if (FAborting) {
        CloseSockets();
        return;
    }
    if (FDataKind == dkStore) {
        UploadConnectionClosed();
        return;
    }
    // Everything still buffered is read, not just one more block, so no byte of the end is lost.
    if (FDataKind == dkListing) {
        while (!FEvents.SessionCancelled() && ReceiveListingData() > 0) {
        }
    } else if (FDataKind == dkRetrieve) {
        // The connection goes when this returns, so bytes still in its buffer cannot wait for the file
        // to be emptied: the emptying is waited for then.
        if (FTransferFile.Emptying() && FDataSocket->BufferedBytes() > 0)
            FTransferFile.WaitUntilEmptied();
        ForgetBudgetWait();
        FDraining = true;
        while (!FEvents.SessionCancelled() && !Stopped() && ReceiveFileData() > 0) {
        }
        FDraining = false;
    }
    // A failure while draining has already ended the transfer and closed the connection.
    if (FEvents.SessionCancelled() || Stopped())
        return;
    // A download whose connection ended normally was accepted, even when it brought no byte and its
    // reply is not read yet: the file is emptied, not taken back. While it is being emptied, the end
    // waits for it.
    if (FDataKind == dkRetrieve) {
        const bool committed = CommitDownloadFile();
        if (committed && FTransferFile.Emptying()) {
            FEndWaiting = true;
            return;
        }
        if (!committed) {
            LocalFileWriteFailed();
            return;
        }
    }
    EndData();
}

// The data connection has ended and every byte of a download is in the file's hands. The bytes that
// still wait for the file must reach it before the end is reported.
void TFtpDataChannel::EndData() {
    if (FDataKind == dkRetrieve && !FTransferFile.Flush()) {
        LocalFileWriteFailed();
        return;
    }
    UpdateTransferTime();
    Close();
    FEvents.DataDone();
}

// The whole upload runs inside one notification (the accept, or the passive connect), pumping the loop
// before every send so the window stays live and a Stop can come in. The file is read a chunk ahead of
// the connection; a read that comes up short (the file shrank, or failed) still sends the whole blocks
// it brought, as block-by-block reading would have, and then ends the upload.
void TFtpDataChannel::UploadFile() {
    const std::int64_t total = UploadSize();
    std::int64_t taken = 0;
    while (taken < total && !FAborting) {
        const std::int64_t ahead = std::min<std::int64_t>(total - taken, ChunkSize);
        const std::int64_t got = FTransferFile.Read(Chunk(), ahead);
        const std::int64_t usable =
            got == ahead ? got : std::max<std::int64_t>(got, 0) / DataBlockSize * DataBlockSize;
        if (!SendAhead(usable, taken, total))
            return;
        if (got != ahead && !FAborting) {
            // Counted as block-by-block reading counted it: the failed block's bytes that were read.
            FBytesTransferred += std::max<std::int64_t>(got, 0) - usable;
            Close();
            FEvents.DataFailed(ftpeLocalFileRead);
            return;
        }
    }
    FinishUpload();
}

// Every byte handed to the socket proves only that our system holds it: a server that stopped reading
// early still sees an orderly end and may answer 226 over a short file. So the upload ends its
// direction and is done only once the server, having read that end, closes the connection
// (UploadConnectionClosed); a server closes as soon as it reads the end, so this costs no round trip,
// and the session's reply time-out bounds the wait. Under TLS the end is close_notify, since a server
// that sees the connection end without it may drop what it has not written yet.
void TFtpDataChannel::FinishUpload() {
    FUploadSent = true;
    UpdateTransferTime();
    // A stopped upload is not over for the server until the session closes the connection.
    if (FAborting)
        return;
    if (FDataSocket->Tls() != nullptr)
        FDataSocket->ShutdownTls();
    else
        FDataSocket->ShutdownSend();
    if (FDataSocket->LastError() != 0)
        ReportSocketFailure();
}

// The server closed an upload's connection. A server that closed it before the last byte went out
// (while the upload waited for budget or for room) did not get the whole file, whatever it answers.
// On a plain connection a reset with the close, or a close that came before the server had our end,
// means bytes were lost on the way too. Under TLS the server's close after close_notify is the end as
// it is for a download, where a reset with it costs nothing.
void TFtpDataChannel::UploadConnectionClosed() {
    const bool whole = FUploadSent && (DataConnectionEncrypted() || (FDataSocket->LastError() == 0 &&
                                                                     FDataSocket->PeerClosedAfterOurEnd()));
    if (!whole) {
        CloseSockets();
        ReportFailure(ftpeDataConnection);
        return;
    }
    EndData();
}

// Sends the chunk's first Len bytes, reporting the blocks as they are taken. False when the upload
// ended (connection failure, teardown); an abort asked for in a report stops the sending with true, the
// caller ending the upload.
bool TFtpDataChannel::SendAhead(std::int64_t Len, std::int64_t& Taken, std::int64_t Total) {
    const bool encrypted = DataConnectionEncrypted();
    for (std::int64_t sent = 0; sent < Len && !FAborting;) {
        ProcessMessages();
        if (FEvents.SessionCancelled())
            return false;
        // A Stop in the loop: the chunk is gone with the file, the caller ends the upload.
        if (FAborting)
            return true;
        // The connection went while the upload waited (its end is reported): nothing more is sent.
        if (FDataSocket->Socket() == INVALID_SOCKET)
            return false;
        const std::int64_t left = Len - sent;
        const auto piece = static_cast<std::int32_t>(
            Allowance(encrypted ? std::min<std::int64_t>(left, TlsSendSize) : left));
        if (piece == 0) {
            WaitForBudget();
            while (FBudgetWait != nullptr && !Stopped() && !FEvents.SessionCancelled())
                WaitAndProcessMessages();
            ForgetBudgetWait();
            continue;
        }
        FWritable = false;
        const std::int32_t n = FDataSocket->Send(FChunk.get() + sent, piece);
        if (FDataSocket->LastError() != 0) {
            ReportSocketFailure();
            return false;
        }
        if (n == 0) {
            WaitUntilWritable();
            continue;
        }
        FLastActivity = GetTickCount();
        Spend(n);
        sent += n;
        Taken += n;
        if (!ReportTakenBlocks(Taken, Total))
            return false;
    }
    return true;
}

// A full connection is waited for in the loop, asleep, until it says it can take data again (or the
// upload is stopped, or the connection goes), instead of being asked again and again: asking a full
// TLS connection in a loop kept a core busy for the whole upload. A TLS send that waits for the
// server's records rather than for room (a renegotiation) cannot sleep here for ever: every send
// that moved nothing asks for FD_WRITE, which a socket with room gives at once.
void TFtpDataChannel::WaitUntilWritable() {
    while (!FWritable && !FAborting && !FEvents.SessionCancelled() && FDataSocket->Socket() != INVALID_SOCKET)
        WaitAndProcessMessages();
}

// One report per whole block the connection has taken, and one for the file's last bytes. BytesTransferred
// is exact at each. False when the session went away in a report.
bool TFtpDataChannel::ReportTakenBlocks(std::int64_t Taken, std::int64_t Total) {
    // The blocks of one send were taken at one moment.
    UpdateTransferTime();
    while (!FAborting &&
           (Taken - FBytesTransferred >= DataBlockSize || (Taken == Total && FBytesTransferred < Total))) {
        FBytesTransferred += std::min<std::int64_t>(DataBlockSize, Taken - FBytesTransferred);
        FEvents.DataProgress();
        if (FEvents.SessionCancelled())
            return false;
    }
    return true;
}

void TFtpDataChannel::BeginAbort() {
    FAborting = true;
    CloseFile();
}

void TFtpDataChannel::EndAbort() {
    if (!FAborting)
        return;
    CloseSockets();
    FAborting = false;
}

// A data connection we end early (an abort, a failure) still ends TLS with close_notify: a server that
// sees a TLS connection end without it may forget the TLS session, and then refuses every later data
// connection that tries to resume it. For an upload this is no claim that the file is whole: close_notify
// then stands where a plain connection's close would, and the abort on the control connection says the
// rest, as it does without TLS.
void TFtpDataChannel::CloseSockets() {
    ForgetBudgetWait();
    FDataSocket->ShutdownTls();
    FDataSocket->CloseSocket();
    FListener->CloseSocket();
}

// A download whose server never sent a byte takes back the file it created; a file that was there
// before is left as it was, since it was never emptied.
void TFtpDataChannel::Close() {
    CloseSockets();
    CloseFile();
}

void TFtpDataChannel::CloseFile() {
    if (FDownloadPending)
        FTransferFile.CloseAndRemoveCreated();
    else
        FTransferFile.Close();
    FDownloadPending = false;
    FHeldBytes = 0;
    FEndWaiting = false;
    FChunk.reset();
    FListingLine.clear();
    FPipe.Close();
}

bool TFtpDataChannel::Stopped() const {
    return FAborting || FDataSocket->Socket() == INVALID_SOCKET;
}

bool TFtpDataChannel::IsOpen() const {
    return FDataSocket->Socket() != INVALID_SOCKET || FListener->Socket() != INVALID_SOCKET;
}

std::uint32_t TFtpDataChannel::MsSinceActivity() const {
    return GetTickCount() - FLastActivity;
}
