// TStarFtp: the non-visual FTP client component (RFC 959, client side; IPv4 and IPv6). It is a TStarSocket
// whose own socket is the control connection; its data side (the listener announced with PORT, the data
// connection and the transfer's local file) is a TFtpDataChannel it owns. With Security set, the
// session runs over TLS (RFC 4217: AUTH TLS after the greeting, or implicit TLS from the first byte),
// and every data connection too, resuming the control connection's TLS session; a certificate that
// fails verification is the host's to accept (OnCertificateCheck), never taken silently.
//
// Every operation returns at once and is either refused (ftpiDisconnected, ftpiBusy) or accepted; an
// accepted operation ends with one ready notice that the component posts to its own message target,
// which raises OnFtpReady and then the operation's completion event. Completion events are raised
// whether or not the operation succeeded: read Success inside them; a transfer succeeds only when its
// reply, its data connection and every byte the server announced are all there. No wait lasts longer
// than TimeOutReply seconds without a byte from the server. Everything runs on the thread that created
// the component; sending pumps the message loop, so handlers may nest.
#pragma once

#include "ftp/FtpDataChannel.h"
#include "ftp/FtpMlsd.h"
#include "ftp/FtpStates.h"
#include "ftp/FtpTypes.h"
#include "net/TlsCertificate.h"
#include "net/TlsContext.h"
#include "net/starsock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TStarFtp;

using TFtpInfoEvent = std::function<void(TStarFtp* Sender, FtpInfo Info, const QByteArray& AddInfo)>;
using TFtpErrorEvent = std::function<void(TStarFtp* Sender, FtpError Error, const QByteArray& AddInfo)>;
using TFtpInfoNeededEvent = std::function<void(TStarFtp* Sender, TFtpInfoNeeded Need, QByteArray& Value)>;
using TNotifyEvent = std::function<void(TStarFtp* Sender)>;
using TCertificateCheckEvent =
    std::function<void(TStarFtp* Sender, const TTlsCertificate& Certificate, bool& Accept)>;
using TTlsRefusedEvent = std::function<void(TStarFtp* Sender, bool& ContinuePlain)>;

// The component's own notices, posted to its message target with both parameters 0.
constexpr std::uint32_t WM_FTPQUIT = WM_USER + 2;
constexpr std::uint32_t WM_FTPERROR = WM_USER + 3; // first parameter: the FtpError code to report
constexpr std::uint32_t WM_FTPREADY = WM_USER + 4;

// The FtpError code for a Windows Sockets error number, and the text that goes with it (empty for 0).
FtpError FtpErrorFromSocketError(std::uint16_t SocketError);
const char* SocketErrorText(std::uint16_t SocketError);

class TStarFtp : public TStarSocket, private TFtpDataEvents {
public:
    TStarFtp();
    ~TStarFtp() override;

    // Published properties.
    bool Passive() const { return FPassive; }
    void SetPassive(bool Value) { FPassive = Value; }
    const QByteArray& FtpServer() const { return FFtpServer; }
    // SetFtpServer is TStarSocket's.
    std::uint16_t FtpPort() const { return FFtpPort; }
    void SetFtpPort(std::uint16_t Value) { FFtpPort = Value; }
    const QByteArray& UserName() const { return FUserName; }
    void SetUserName(const QByteArray& Value) { FUserName = Value; }
    const QByteArray& UserPassword() const { return FUserPassword; }
    void SetUserPassword(const QByteArray& Value) { FUserPassword = Value; }
    const QByteArray& UserAccount() const { return FUserAccount; }
    void SetUserAccount(const QByteArray& Value) { FUserAccount = Value; }
    const QByteArray& LocalFile() const { return FLocalFile; }
    void SetLocalFile(const QByteArray& Value) { FLocalFile = Value; }
    const QByteArray& RemoteFile() const { return FRemoteFile; }
    void SetRemoteFile(const QByteArray& Value) { FRemoteFile = Value; }
    const QByteArray& Ftp_URL() const { return FFtp_URL; }
    void SetFtp_URL(const QByteArray& Value) { FFtp_URL = Value; }
    TTransferType TransferMode() const { return FTransferMode; }
    void SetTransferMode(TTransferType Value) { FTransferMode = Value; }
    const QByteArray& InitialDirectory() const { return FInitialDirectory; }
    void SetInitialDirectory(const QByteArray& Value) { FInitialDirectory = Value; }
    bool WinsockStarted() const { return GetWinsockStarted(); }
    // SetWinsockStarted is TStarSocket's.
    QByteArray Version() const { return "TFtp 1.4.2"; }
    void SetVersion(const QByteArray& Value) { FVersion = Value; }
    bool Success() const { return FSuccess; }
    TFTPServerType ServerType() const { return FServerType; }
    void SetServerType(TFTPServerType Value) { FServerType = Value; }
    std::int32_t TimeOutConnect() const { return FTimeOutConnect; }
    void SetTimeOutConnect(std::int32_t Value) { FTimeOutConnect = Value; }
    std::int32_t TimeOutArp() const { return FTimeOutArp; }
    void SetTimeOutArp(std::int32_t Value) { FTimeOutArp = Value; }
    // Seconds the engine waits for a reply, and for a data connection that moves no byte, before it
    // ends the session with ftpeReplyTimeout; 0 waits for ever.
    std::int32_t TimeOutReply() const { return FTimeOutReply; }
    void SetTimeOutReply(std::int32_t Value) { FTimeOutReply = Value; }
    // How the next Login secures the session; ftpsecPlain (the default) logs in as plain FTP.
    TFtpSecurity Security() const { return FSecurity; }
    void SetSecurity(TFtpSecurity Value) { FSecurity = Value; }
    TFtpTlsVersion TlsVersion() const { return FTlsVersion; }
    void SetTlsVersion(TFtpTlsVersion Value) { FTlsVersion = Value; }
    // Whether a LIST asks for the names that start with a dot too: "LIST -a", sent only to a server
    // that said it is Unix (SYST), whose LIST takes ls's options; MLSD lists them whatever this says.
    bool ListHidden() const { return FListHidden; }
    void SetListHidden(bool Value) { FListHidden = Value; }
    // A PEM file of CA certificates trusted instead of the system's store; empty: the system's store.
    const QByteArray& TrustedCertificates() const { return FTrustedCertificates; }
    void SetTrustedCertificates(const QByteArray& PemFile) { FTrustedCertificates = PemFile; }
    // Budgets of bytes a second the host may share between sessions (ftp/RateLimiter.h): a download's,
    // or an upload's, data connection moves no more than its limiter allows; null: no limit. A limiter
    // must outlive the sessions that use it.
    TRateLimiter* DownloadLimiter() const { return FData->DownloadLimiter(); }
    void SetDownloadLimiter(TRateLimiter* Value) { FData->SetDownloadLimiter(Value); }
    TRateLimiter* UploadLimiter() const { return FData->UploadLimiter(); }
    void SetUploadLimiter(TRateLimiter* Value) { FData->SetUploadLimiter(Value); }
    // What the host already knows of the next download's remote file, from a listing: its size in bytes
    // (-1: unknown) and its modification time (invalid: unknown). Set
    // before RetrieveFile, they spare the SIZE and MDTM commands; the download ends with both cleared.
    // Give a time only where the listing states it exactly (MLSD's modify fact): LIST's is the server's
    // wall clock, often without seconds or year. Without one, MDTM goes out in front of the data
    // connection command, in the same write, and its answer is the local copy's time.
    // A known size never makes a short download pass: when neither SIZE nor the server's 150 reply
    // confirmed it and the bytes received differ, SIZE is asked after the transfer and decides.
    std::int64_t KnownSize() const { return FKnownSize; }
    void SetKnownSize(std::int64_t Value) { FKnownSize = Value; }
    const QDateTime& KnownTime() const { return FKnownTime; }
    void SetKnownTime(const QDateTime& Value) { FKnownTime = Value; }

    // Public read-only state.
    bool Connected() const { return FControlConnected; }
    bool Busy() const { return FBusy; }
    std::int64_t BytesTransferred() const { return FData->BytesTransferred(); }
    std::int32_t TransferTime() const { return FData->TransferTime(); }
    const QList<QByteArray>& DirectoryList() const { return FDirectoryList; }
    const QList<QByteArray>& FileList() const { return FFileList; }
    // The server's current directory as the engine knows it: from the last PWD, or from a CWD to an
    // absolute path (a refused CWD leaves it as it was); empty when unknown: after a relative CWD, an
    // interrupted one, and in a new session. A listing sends PWD only while it is unknown.
    const QByteArray& CurrentDirectory() const { return FCurrentDirectory; }
    // The last listing's entries in their order, files and directories together, with the size, time
    // and permissions the listing gave (MLSD facts; size and time of the Unix and Windows layouts).
    const QList<TFtpListEntry>& Entries() const { return FEntries; }
    // What the server announced in its FEAT reply after the login (RFC 2389), one feature a line as it
    // stands ("SIZE", "MLST type*;size*;"); empty when it announced nothing or refused FEAT.
    const QList<QByteArray>& Features() const { return FFeatures; }
    // Whether a feature of that name (its first word, in any case) was announced.
    bool HasFeature(const QByteArray& Name) const;
    // Whether this session's listings can show hidden names: MLSD lists them, a Unix server's LIST
    // does with ListHidden.
    bool CanListHidden() const;
    // The control connection's negotiated version ("TLSv1.3") and cipher; empty when not encrypted.
    QByteArray TlsProtocol() const;
    QByteArray TlsCipher() const;

    // Operations: each returns at once; the outcome arrives as events.
    bool Login();
    void GetListing();
    void ChangeDirectory(const QByteArray& Dir);
    void MakeDirectory(const QByteArray& Dir);
    void RemoveDirectory(const QByteArray& Dir);
    void DeleteFile(const QByteArray& FileName);
    void RenameFile(const QByteArray& OldName, const QByteArray& NewName);
    // NOOP: keeps an idle session open where the server or the network would end it. It raises no
    // completion event; OnFtpReady tells its end, and a server that has gone ends the session.
    void Noop();
    void RetrieveFile(bool Resume);
    // Sends Line as it stands (SITE CHMOD, a command of the server's own) and ends with
    // OnCommandDone; Success when the server's reply is positive. A line with CR, LF or NUL is
    // refused. Which commands make sense here is the host's to judge: one that opens a data
    // connection, transfers, logs in or secures the session would leave the engine in a state it does
    // not know.
    void SendCommandLine(const QByteArray& Line);
    void StoreFile(bool Resume);
    // Ends the session whatever it is doing: a running operation ends at once as failed, and the
    // connection is closed within a short grace period even if the server never answers QUIT.
    void Quit();
    // Stops the running operation (RFC 959 abort); it ends once the replies the abort causes are in.
    // A listing or transfer (or one of the commands that set it up) ends failed. A command that is not
    // a transfer (CWD, MKD, DELE, RNTO...) cannot be taken back: it ends as its own reply says. A
    // server that never answers ABOR still leaves a working session; one that answers nothing at all
    // ends it at the reply time-out. Does nothing during the login or after Quit.
    void AbortTransfer();

    TFtpInfoEvent OnFtpInfo;
    // Asks the host for what the login needs and was not set. The handler may take as long as the
    // user does (the reply time-out waits meanwhile); one that calls Quit, or leaves the host empty,
    // ends the attempt with nothing more of the login sent.
    TFtpInfoNeededEvent OnFtpNeedInfo;
    TNotifyEvent OnFtpReady;
    TFtpErrorEvent OnFtpError;
    TNotifyEvent OnLoggedIn;
    TNotifyEvent OnDirectoryChanged;
    TNotifyEvent OnDirectoryCreated;
    TNotifyEvent OnDirectoryDeleted;
    TNotifyEvent OnFileDeleted;
    TNotifyEvent OnFileReceived;
    TNotifyEvent OnFileStored;
    TNotifyEvent OnListingDone;
    TNotifyEvent OnFileRenamed;
    TNotifyEvent OnCommandDone;
    TNotifyEvent OnFtpQuit;
    // Raised when the server's certificate fails verification (chain against the trust store, host
    // name or IP address as typed). Accept starts false; without a handler the certificate is refused
    // and the session ends with ftpeCertificateRejected. Never raised for a certificate that verifies.
    // Like the two below, it may take the user's time and may end the session with Quit.
    TCertificateCheckEvent OnCertificateCheck;
    // ftpsecTlsIfOffered only: the server refused AUTH TLS. ContinuePlain starts true; a handler that
    // sets it false ends the session with ftpeTlsNotOffered before USER is sent.
    TTlsRefusedEvent OnTlsRefused;

protected:
    void LookupDone() override;

private:
    // Which completion event the next ready notice raises.
    enum TPendingEvent : std::uint8_t {
        peNone = 0,
        peLoggedIn = 1,
        peDirectoryChanged = 2,
        peDirectoryCreated = 3,
        peDirectoryDeleted = 4,
        peFileDeleted = 5,
        peFileReceived = 6,
        peFileStored = 7,
        peListingDone = 8,
        peFileRenamed = 9,
        peCommandDone = 10,
    };

    // The command a final reply owed by the server answers (RFC 959: one final reply per command).
    enum TOwedReply : std::uint8_t {
        orState, // the command FState names (the greeting too, owed without a command)
        orAbor,  // ABOR
        orNoop,  // the NOOP that closes an abort
        orStale, // a command of an operation that has ended already (Quit): its reply is dropped
        // Set-up commands sent in the same write as the command after them, their replies taken in turn:
        orPwd,      // PWD before a listing: the directory it names is the current one
        orType,     // TYPE: the server is in FTypeSent from its positive reply on
        orFileTime, // MDTM ahead of a download's data connection: the time, kept until the file is whole
    };

    // How far an abort has come (AbortReply).
    enum TAbortState : std::uint8_t {
        asNone,     // no abort is running
        asAborting, // ABOR is out; the NOOP follows the first final reply, or the grace
        asSynching, // the NOOP is out: the abort ends when every reply owed up to the NOOP's is in
    };

    // The two halves of a listing or transfer; it is done when both are.
    enum TTransferPart : std::uint8_t { tpReply, tpData };

    // Component model.
    bool AcceptOperation(TPendingEvent Event, bool SetsSuccess, bool ReadyOnDisconnected = false);
    void ReportInfo(FtpInfo Code, const QByteArray& AddInfo);
    void ReportError(FtpError Code, const QByteArray& AddInfo = "Error");
    void PostReady();
    void HandleNotification(TMessage& Msg);
    void ReadyDispatch();
    void RaisePendingEvent(TPendingEvent Event);
    static bool IsUnsafeArgument(const QByteArray& Value);
    bool RefuseUnsafeArgument(const QByteArray& Argument);

    // Control channel.
    void ControlConnected(TStarSocket* Sender);
    void ControlClosed(TStarSocket* Sender);
    void ControlTimedOut(TStarSocket* Sender);
    void ControlDataAvailable(TStarSocket* Sender);
    void ReadControl(bool ReportEmptyRead);
    void DiscardStaleReplies();
    void SendLine(const QByteArray& Text, bool Masked = false);
    void HoldLine(const QByteArray& Text, TOwedReply Owed);
    void SendCommand(const QByteArray& Text, TFtpState NextState, bool Masked = false);
    void SendOwed(const QByteArray& Text, TOwedReply Owed, bool Masked = false);
    QByteArray ReceiveText();
    bool CheckSocketError();
    void FatalError(FtpError Code, bool EndsOperation = false, const QByteArray& AddInfo = "Error");
    void CancelAll();
    void SendQuit();
    void WatchdogTick();
    bool AwaitingServer() const;
    bool AskHost(const std::function<void()>& Question);
    bool AskHostFor(TFtpInfoNeeded Need, QByteArray& Value);

    // Session state machine.
    void SetState(TFtpState State);
    bool LoggingIn() const;
    void HandleReplyLine(const QByteArray& Line);
    bool PassesMultiLineFilter(const QByteArray& Line);
    void DispatchReply(const QByteArray& Line);
    bool AwaitsFinalAfter(const QByteArray& Line) const;
    void StateReply(const QByteArray& Line);
    bool PrepareTls();
    void StartControlTls();
    void ControlTlsDone(TStarSocket* Sender);
    bool ControlCertificateAccepted();
    void AuthTlsReply(const QByteArray& Line);
    void TlsRefused();
    void SendUser();
    void ProtectionReply(const QByteArray& Line);
    void SystStep(const QByteArray& Line);
    void FeatReply(const QByteArray& Line);
    void CollectFeature(const QByteArray& Line);
    void FinishLogin();
    void OpenInitialDirectory();
    void LoginComplete();
    void RefusedLogin();
    void EndSimpleCommand(bool Positive);

    // Listing and transfer sequences, and the abort as the session sees them.
    bool TransferNamesUsable();
    void BeginTransfer(TDataKind Kind, bool Resume);
    void ForgetServerState();
    void ForgetTypeAndDirectory();
    void ForgetKnownFile();
    void TransferSequenceReply(const QByteArray& Line);
    void SendSetUpFrom(TDataKind Kind, bool Resume, TSetUpStep Step);
    bool SizeWanted(TDataKind Kind, bool Resume) const;
    TTransferType TransferTypeOf(TDataKind Kind) const;
    void EpsvUnusable(TDataKind Kind, bool Resume);
    void AnnounceDataConnection(TDataKind Kind, bool Resume);
    void DataConnectionAnnounced(TDataKind Kind, bool Resume);
    void SizeReply(const QByteArray& Line);
    void ResumeUploadFrom(const QByteArray& SizeReplyLine);
    void ReportAnnouncedSize(std::int64_t Size);
    void StartTransferCommand(TDataKind Kind);
    void ListPwdReply(const QByteArray& Line);
    void StartDirectoryChange(const QByteArray& Dir);
    void DirectoryChangeReply(bool Positive);
    void ListReply(const QByteArray& Line);
    void TransferReply(const QByteArray& Line);
    bool CommitDownload();
    void TransferPartDone(TTransferPart Part);
    void TransferChecked();
    bool SendSizeCheck();
    void SizeCheckReply(const QByteArray& Line);
    void AskFileTimeAhead();
    bool FileTimeAheadReply(const QByteArray& Line);
    bool HeldLineReply(TOwedReply Owed, const QByteArray& Line);
    bool SendFileTimeCommand();
    void FileTimeReply(const QByteArray& Line);
    bool DownloadMatches(std::int64_t Size) const;
    bool DownloadWhole() const;
    void ReportTransferSize(const QByteArray& Line);
    void AbandonTransfer();
    void StartAbort();
    void AbortGraceTick();
    void AbortReply(const QByteArray& Line);
    bool MayAnswer200(TOwedReply Owed) const;
    void AbortedCommandReply(const QByteArray& Line);
    void SendAbortNoop();
    void FinishAbort();
    bool SendTelnetBytes(std::uint8_t Second, bool Urgent);
    void ListingRefused(const QByteArray& Line);

    // What the data channel reports (TFtpDataEvents).
    void DataStarted() override;
    void DataListingLine(const QByteArray& Line) override;
    void DataProgress() override;
    void DataDone() override;
    void DataFailed(FtpError Code) override;
    bool SessionCancelled() const override { return FCancelled; }

    bool FPassive = false;
    QByteArray FUserName;
    QByteArray FUserPassword;
    QByteArray FUserAccount;
    QByteArray FLocalFile;
    QByteArray FRemoteFile;
    QByteArray FFtp_URL;
    TTransferType FTransferMode = BinaryTransfer;
    QByteArray FInitialDirectory;
    QByteArray FVersion;
    bool FSuccess = false;
    TFTPServerType FServerType = ftpstDefault;
    bool FListHidden = false;

    bool FControlConnected = false;
    bool FBusy = false;
    QList<QByteArray> FDirectoryList;
    QList<QByteArray> FFileList;
    QList<QByteArray> FFeatures;
    QList<TFtpListEntry> FEntries;
    bool FMachineListing = false; // the running listing is MLSD
    bool FMlsdRefused = false;    // the server announced MLST but refused MLSD: LIST for the session
    // A VMS name line of this listing waiting for its continuation.
    QByteArray FPendingVmsLine;

    TFtpState FState = stGreeting;
    TPendingEvent FPendingEvent = peNone;
    bool FCancelled = false;
    bool FDataDone = false;
    bool FReplyDone = false;
    bool FUploadReadFailed = false; // an upload stopped on a local read error and awaits STOR's answer
    // The final replies the server owes, oldest first: each command sent adds one, each final reply
    // pays the oldest.
    QList<TOwedReply> FOwed;
    TAbortState FAbortState = asNone;
    std::uint32_t FAbortStarted = 0; // when ABOR went out
    bool FAbortNoopRepeated = false; // a second NOOP went out after a silence
    bool FAbortNoopAnswered = false; // a NOOP of this abort has had its reply
    bool FSendingLine = false;       // a command line is going out (the loop turns meanwhile)
    bool FAbortRequested = false;    // a Stop came while it did: the abort follows the line
    bool FReadDeferred = false;      // so did reply bytes: they are read after it
    std::int64_t FResumeOffset = 0;
    std::int64_t FAnnouncedSize = -1; // a download's size from SIZE or its 150 reply, -1 when none
    std::int64_t FKnownSize = -1;
    QDateTime FKnownTime;
    std::int64_t FListedSize = -1; // the running download's KnownSize, taken when it started
    QDateTime FListedTime;         // and its KnownTime
    // The representation type the server is in, as its last positive TYPE reply set it; none when
    // unknown (a new session, or a TYPE whose reply never came).
    std::optional<TTransferType> FCurrentType;
    TTransferType FTypeSent = BinaryTransfer; // what the TYPE on its way asks for
    QByteArray FCurrentDirectory;
    // A CWD on its way: where it leads when it succeeds (empty: somewhere unknown), and where the
    // session was before it (a refused CWD stays there).
    std::optional<QByteArray> FDirectoryAfterCwd;
    QByteArray FDirectoryBeforeCwd;
    bool FSizeAsked = false; // the running download asked SIZE before its RETR
    // Its time as the answer to the MDTM sent ahead of its data connection gave it (invalid: unusable);
    // none while no such answer came, and MDTM is asked after the download.
    std::optional<QDateTime> FServerTime;
    // A line held back to go out in one write with the next one (SendLine): two writes would wait
    // a round trip for the first's acknowledgement before the second left (Nagle's algorithm).
    QByteArray FHeldLines;
    // This session's server refused an MDTM sent ahead, or answered the command after it first: MDTM
    // waits for the download's end from then on, as a lone command.
    bool FTimeAheadRefused = false;
    int FLateTimeReplies = 0; // the answers to MDTMs ahead still to come after an answer out of turn
    bool FPreliminaryGivesSize = false; // a 150 reply of this session named the download's size
    bool FEpsvUnusable = false;         // an EPSV reply named no usable port: PASV for the rest of it
    bool FAppend = false;               // a resumed upload goes out as APPE of the missing tail
    std::int64_t FUploadFileSize = 0;   // the upload's local file when it was opened
    std::int32_t FTimeOutReply = 30;
    TFtpSecurity FSecurity = ftpsecPlain;
    TFtpTlsVersion FTlsVersion = ftptlsAny;
    QByteArray FTrustedCertificates;
    std::unique_ptr<TTlsContext> FTlsContext; // made by the first login that asks for TLS
    std::uint32_t FLastControlActivity = 0;   // when a command went out or reply bytes came in
    bool FAskingHost = false;                 // a handler is deciding: the server is not the one silent
    bool FQuitting = false;                   // QUIT is out: the connection closes soon, one way or the other
    std::uint32_t FQuitSent = 0;
    std::unique_ptr<TMessageTarget> FWatchdog; // ticks for the reply time-out and the quit grace
    QByteArray FRenameTo;
    QByteArray FPartialLine;
    bool FReceiving = false;
    bool FInMultiLine = false;
    QByteArray FMultiLineCode;
    std::unique_ptr<TFtpDataChannel> FData;
};
