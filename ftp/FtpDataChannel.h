// TFtpDataChannel: the data side of one FTP session. It owns the listening socket of active mode
// (FListener), the data connection (FDataSocket, accepted or connected in passive mode), the local file
// of a transfer and the buffer bytes move through. It sets the connection up, accepts only the
// server's own address, cuts a listing into lines, writes a download into the file, pumps an upload
// out of it, drains what is left when the server closes, and counts and times the bytes. Data moves in
// large chunks (as much as one read brings, a read-ahead of the file sent in as few calls as the
// connection takes), while an upload still reports its progress block by block. On a plain connection
// the kernel copies a download's bytes into the file (splice); when it refuses, the download goes on
// buffered.
//
// A download's or upload's bytes may be held to a budget shared with other sessions (TRateLimiter):
// with none left, the channel stops reading (or sending) and the connection fills, until the limiter
// calls it back. The bytes a closing connection still holds are read at once and counted against the
// budget all the same.
//
// Under PROT P every data connection is a TLS client, whichever side connected: its handshake starts
// once the transfer command is on the wire and resumes the control connection's session, so the
// server knows it is the same client. A listing or download counts only when the server closed TLS
// with close_notify; an upload ends with close_notify and then waits for the server to close. A plain
// upload likewise ends its direction of the connection and waits for the server's close: only a close
// that came after the server had our end, with no reset, makes it whole.
//
// It knows nothing of commands or replies: the session tells it what to do next, and it reports back
// through TFtpDataEvents only. Everything runs on the session's thread; an upload pumps the message
// loop between sends, so a report may arrive while a session handler is still on the stack.
#pragma once

#include "ftp/FtpTypes.h"
#include "ftp/RateLimiter.h"
#include "ftp/TransferFile.h"
#include "net/PageBuffer.h"
#include "net/ZeroCopy.h"
#include "net/starsock.h"

#include <QByteArray>
#include <cstdint>
#include <memory>

// What the data connection of a transfer carries.
enum TDataKind : std::uint8_t { dkListing, dkRetrieve, dkStore };

// How the data channel reports to its session.
class TFtpDataEvents {
public:
    // The data connection is up and the bytes are counted from 0.
    virtual void DataStarted() = 0;
    // One listing line, without its CR LF.
    virtual void DataListingLine(const QByteArray& Line) = 0;
    // Bytes of a download or upload moved; BytesTransferred says how many so far: a download reports
    // each chunk it receives, an upload each 2048-byte block the connection has taken (the last one
    // ending at the file's end).
    virtual void DataProgress() = 0;
    // The data connection ended and is closed, and so is the local file.
    virtual void DataDone() = 0;
    // ftpeDataConnection: the connection failed, or an upload's server closed it before it had the
    // whole file (never reported while an abort runs).
    // ftpeLocalFileWrite: the download's file could not take the bytes, now or when the bytes that
    // waited for it were written at the end; the connection and the file are closed.
    // ftpeLocalFileRead: the upload stopped; the connection and the file are closed.
    // ftpeUnexpectedReply: a listing line never ended; the connection is closed.
    // ftpeTlsFailed: the data connection's TLS handshake or a record failed (FailureText says why).
    // ftpeTlsTruncated: a listing or download ended without close_notify (FailureText says so); the
    // connection and the file are closed.
    virtual void DataFailed(FtpError Code) = 0;
    // True once the session is torn down: whatever the data channel is doing stops without a report.
    virtual bool SessionCancelled() const = 0;

protected:
    ~TFtpDataEvents() = default;
};

class TFtpDataChannel {
public:
    explicit TFtpDataChannel(TFtpDataEvents& Events);
    // A limiter outlives the channel, so a call back it still owes goes.
    ~TFtpDataChannel() { ForgetBudgetWait(); }

    TFtpDataChannel(const TFtpDataChannel&) = delete;
    TFtpDataChannel& operator=(const TFtpDataChannel&) = delete;

    // The local file. A download opens it without emptying it (creating it when it is not there); it
    // is emptied by CommitDownloadFile once the server has accepted the download, or by the first byte
    // that arrives, and a download that never got that far removes a file it created. A large file is
    // emptied off the loop (TTransferFile::BeginEmptying): the first read's bytes wait for it, the rest
    // wait in the connection, and a failure to empty it fails the download as a write error would. A resumed
    // download keeps the file and returns the offset to restart from (-1 when it cannot be opened).
    // The others return false when the file cannot be opened.
    bool OpenDownloadFile(const QByteArray& Path);
    bool CommitDownloadFile();
    std::int64_t OpenResumedDownloadFile(const QByteArray& Path);
    bool OpenUploadFile(const QByteArray& Path);
    // A resumed upload sends the file from Offset on; false when the file cannot go there.
    bool StartUploadAt(std::int64_t Offset);

    // Active mode: a fresh listener on the control connection's local address; returns the command
    // that announces it: "PORT h1,h2,h3,h4,p1,p2" for IPv4, "EPRT |2|address|port|" (RFC 2428) for
    // IPv6, which PORT cannot express. Only a connection from the server's host is taken.
    QByteArray ListenActive(TDataKind Kind, const QByteArray& LocalAddress, const TSocketAddress& Server);
    // Passive mode: before PASV or EPSV, then ConnectPassive with PASV's reply or ConnectExtendedPassive
    // with EPSV's. False when the reply names no usable port.
    void PreparePassive(TDataKind Kind);
    bool ConnectPassive(const QByteArray& Reply, const QByteArray& ServerAddress);
    bool ConnectExtendedPassive(const QByteArray& Reply, const QByteArray& ServerAddress);
    // The transfer command is on the wire: data may move from now on.
    void Arm();

    // PROT P is in force: data connections go through TLS with this context, verified against the
    // same name as the control connection and required to resume its session or, failing that, to
    // show the certificate with this SHA-256. A null context: data connections in the clear.
    void SetProtection(TTlsContext* Context, const QByteArray& PeerName, const QByteArray& ServerFingerprint);
    // Why the last ftpeTlsFailed or ftpeTlsTruncated happened, in words.
    const QByteArray& FailureText() const { return FFailureText; }

    // The abort's data half. BeginAbort closes the local file at once (a download keeps what it wrote)
    // and stops moving data, but leaves the data connection to the session, which closes it with
    // CloseSockets once the server has answered or waited long enough. While the abort runs the channel
    // reports nothing, takes no new connection and reads nothing; it ends with EndAbort, which closes
    // whatever is still open.
    bool Aborting() const { return FAborting; }
    void BeginAbort();
    void EndAbort();

    void CloseSockets();
    void Close();
    void CloseFile();

    // A limiter replaced owes no call back any more (the host may be about to delete it).
    TRateLimiter* DownloadLimiter() const { return FDownloadLimiter; }
    void SetDownloadLimiter(TRateLimiter* Value) { ReplaceLimiter(FDownloadLimiter, Value); }
    TRateLimiter* UploadLimiter() const { return FUploadLimiter; }
    void SetUploadLimiter(TRateLimiter* Value) { ReplaceLimiter(FUploadLimiter, Value); }

    // A data connection or listener is open: the session still waits for data.
    bool IsOpen() const;
    // How long no byte has moved on the data connection, for the session's stall watch.
    std::uint32_t MsSinceActivity() const;

    TDataKind Kind() const { return FDataKind; }
    // What the upload sends: the file, or its tail from the resume offset.
    std::int64_t UploadSize() const { return FTransferFile.Size() - FUploadOffset; }
    std::int64_t BytesTransferred() const { return FBytesTransferred; }
    std::int32_t TransferTime() const { return FTransferTime; }

private:
    // The data connection is gone, or the abort began (in a report to the session, say).
    bool Stopped() const;
    bool AcceptFromServer();
    void AcceptDataConnection();
    void PassiveDataConnected();
    void ConnectionStarted();
    void DataTlsDone();
    void BeginData();
    void FinishUpload();
    void UploadConnectionClosed();
    void ReportSocketFailure();
    bool ConnectToServer(const QByteArray& ServerAddress, std::uint16_t Port);
    void DataAvailable();
    std::int32_t ReceiveBlock(std::int32_t Len);
    std::int32_t ReceiveListingData();
    static const char* FindCrLf(const char* From, const char* End);
    bool ReportListingLine(const char* Text, qsizetype Len);
    bool CheckListingPartialLine();
    std::int32_t ReceiveFileData();
    void DataConnectionClosed();
    void EndData();
    std::int32_t CountReceived(std::int64_t n);
    bool ZeroCopyUsable() const;
    bool DataConnectionEncrypted() const;
    std::int32_t ReceiveIntoPipe(std::int64_t Len);
    bool WritePipedBytes(std::int32_t n);
    bool WriteReceived(std::int32_t n, bool Piped);
    void LocalFileWriteFailed();
    void DownloadFileEmptied(bool Emptied);
    void UploadFile();
    bool SendAhead(std::int64_t Len, std::int64_t& Taken, std::int64_t Total);
    void WaitUntilWritable();
    // The running transfer's limiter, or null.
    TRateLimiter* Limiter() const;
    // How many of Wanted bytes the budget lets move now.
    std::int64_t Allowance(std::int64_t Wanted);
    void Spend(std::int64_t Bytes);
    // Asks the limiter for a call back; a download then reads again, an upload's wait ends.
    void WaitForBudget();
    void ForgetBudgetWait();
    void ReplaceLimiter(TRateLimiter*& Held, TRateLimiter* Value);
    bool ReportTakenBlocks(std::int64_t Taken, std::int64_t Total);
    char* Chunk();
    void ReportFailure(FtpError Code);
    void UpdateTransferTime();

    TFtpDataEvents& FEvents;
    std::unique_ptr<TStarSocket> FListener;
    std::unique_ptr<TStarSocket> FDataSocket;
    TTransferFile FTransferFile;
    TDataKind FDataKind = dkListing;
    bool FDataPassive = false;      // the running transfer's data connection is passive (PASV)
    bool FPassiveConnected = false; // its connect to the server has completed
    bool FDataArmed = false;        // its transfer command is out, so data may move
    bool FAborting = false;
    bool FDownloadPending = false; // the download's file is open but not yet emptied
    std::int32_t FHeldBytes = 0;   // received bytes that wait for the file to be emptied
    bool FHeldPiped = false;       // they wait in the pipe, not in the chunk
    bool FEndWaiting = false;      // the connection's end waits for the file to be emptied
    std::int64_t FUploadOffset = 0;
    TSocketAddress FServerAddress; // the only host an active-mode connection is taken from
    std::int64_t FBytesTransferred = 0;
    std::int32_t FTransferTime = 0;
    std::uint32_t FTransferStart = 0;
    std::uint32_t FLastActivity = 0;
    QByteArray FListingPartialLine;     // the start of a line the last read split
    QByteArray FListingLine;            // the line being reported, reused from line to line
    TPageBuffer FChunk;                 // the bytes of a running transfer; held only while one runs
    TTlsContext* FTlsContext = nullptr; // the session's, while PROT P is in force
    QByteArray FTlsPeerName;
    QByteArray FServerFingerprint;
    QByteArray FFailureText;
    TKernelPipe FPipe;             // a download's way from the socket into the file
    bool FZeroCopyRefused = false; // the kernel refused to copy this transfer's bytes
    bool FWritable = false;        // the data connection said it can take data since the last send
    TRateLimiter* FDownloadLimiter = nullptr;
    TRateLimiter* FUploadLimiter = nullptr;
    TRateLimiter* FBudgetWait = nullptr; // the limiter that is to call back, while one is
    bool FDraining = false;              // the closing connection's last bytes: read them all
    bool FUploadSent = false; // the upload's last byte and its end are out: the server's close is due
};
