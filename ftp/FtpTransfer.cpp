// Listings, downloads and uploads as the session sees them: the set-up commands before the transfer
// command, driven by one table of states; the replies to the transfer command; the rule that ends a
// transfer only when both its reply and its data are done; what the data channel reports; and the
// abort procedure with the rule for the replies it causes.
#include "ftp/Ftp.h"
#include "ftp/FtpListing.h"
#include "ftp/FtpMlsd.h"

#include <QRegularExpression>
#include <utility>

namespace {

struct TSetUpRow {
    TFtpState State;
    TDataKind Kind;
    bool Resume;
    TSetUpStep Step;
};

// Every sequence sends, in this order and each only when it is needed: PWD (a listing, while the current
// directory is unknown) and TYPE (when the server is in another type), both in the same write as the
// next command, since nothing after them waits on what they answer; SIZE (a download whose size nothing
// tells otherwise, a resumed upload), then PORT (EPRT over IPv6; in passive mode EPSV when the server
// announced it or the connection is IPv6, PASV otherwise or when EPSV is refused or unusable), then REST
// when it resumes, then its command. The command's own reply is awaited in one state per kind.
// A state added here needs its case in TStarFtp::DispatchReply (FtpSession.cpp), which routes it here.
// clang-format off
constexpr TSetUpRow SetUpRows[] = {
    {stListPort,       dkListing,  false, ssPort},
    {stListEpsv,       dkListing,  false, ssEpsv},
    {stListPasv,       dkListing,  false, ssPasv},
    {stList,           dkListing,  false, ssCommand},

    {stRetrSize,       dkRetrieve, false, ssSize},
    {stRetrPort,       dkRetrieve, false, ssPort},
    {stRetrEpsv,       dkRetrieve, false, ssEpsv},
    {stRetrPasv,       dkRetrieve, false, ssPasv},
    {stRetrResumeSize, dkRetrieve, true,  ssSize},
    {stRetrResumePort, dkRetrieve, true,  ssPort},
    {stRetrResumeEpsv, dkRetrieve, true,  ssEpsv},
    {stRetrResumePasv, dkRetrieve, true,  ssPasv},
    {stRetrRest,       dkRetrieve, true,  ssRest},
    {stRetr,           dkRetrieve, false, ssCommand},

    {stStorPort,       dkStore,    false, ssPort},
    {stStorEpsv,       dkStore,    false, ssEpsv},
    {stStorPasv,       dkStore,    false, ssPasv},
    {stStorResumeSize, dkStore,    true,  ssSize},
    {stStorResumePort, dkStore,    true,  ssPort},
    {stStorResumeEpsv, dkStore,    true,  ssEpsv},
    {stStorResumePasv, dkStore,    true,  ssPasv},
    {stStorRest,       dkStore,    true,  ssRest},
    {stStor,           dkStore,    false, ssCommand},
};
// clang-format on

constexpr const TSetUpRow* SetUpRowOf(TFtpState State) {
    for (const TSetUpRow& row : SetUpRows)
        if (row.State == State)
            return &row;
    return nullptr;
}

constexpr TFtpState SetUpState(TDataKind Kind, bool Resume, TSetUpStep Step) {
    for (const TSetUpRow& row : SetUpRows)
        if (row.Kind == Kind && row.Step == Step && (row.Resume == Resume || Step == ssCommand))
            return row.State;
    return stIdle;
}

// RFC 959: 500 not understood, 502 not implemented, 504 not implemented for that parameter.
bool IsUnimplementedReply(const QByteArray& Line) {
    return Line.startsWith("500") || Line.startsWith("502") || Line.startsWith("504");
}

// RFC 3659 SIZE: "213 <bytes>", counted in the type the transfer is in; -1 for any other reply.
std::int64_t SizeOfReply(const QByteArray& Line) {
    bool ok = false;
    const std::int64_t size = Line.startsWith("213 ") ? Line.mid(4).trimmed().toLongLong(&ok) : -1;
    return ok && size >= 0 ? size : -1;
}

// RFC 3659 time-val: "213 YYYYMMDDHHMMSS[.sss]", UTC; invalid when the reply holds none.
QDateTime TimeOfMdtmReply(const QByteArray& Line) {
    if (!Line.startsWith("213 "))
        return {};
    const QDateTime remote = QDateTime::fromString(QString::fromLatin1(Line.mid(4, 14)), "yyyyMMddHHmmss");
    return remote.isValid() ? QDateTime(remote.date(), remote.time(), Qt::UTC) : QDateTime();
}

QByteArray TypeCommand(TTransferType Mode) {
    return Mode == AsciiTransfer ? "TYPE A" : "TYPE I";
}

// A PWD reply's directory is cut at this length.
constexpr qsizetype MaxPwdDirectory = 999;

// The directory of a 257 reply: RFC 959 appendix II puts it between double quotes, a quote inside it
// doubled. Empty when the reply quotes nothing.
QByteArray DirectoryOf257(const QByteArray& Line) {
    qsizetype at = Line.indexOf('"');
    if (at < 0)
        return {};
    QByteArray directory;
    for (++at; at < Line.size(); ++at) {
        if (Line[at] == '"') {
            if (at + 1 >= Line.size() || Line[at + 1] != '"')
                return directory.left(MaxPwdDirectory);
            ++at;
        }
        directory += Line[at];
    }
    return {};
}

// Where a successful "CWD Dir" leaves the session, when that can be told without asking the server: an
// absolute path of plain names is the new directory. Anything relative is left to PWD: through a link,
// "name/.." is not where it started, and the server's own word for a folder (what a folder walk
// recognises a folder by) is the resolved path; servers without Unix paths (VMS, VM) name directories
// in ways a join would get wrong. Empty when unknown.
QByteArray DirectoryAfterCwd(const QByteArray& Dir) {
    QByteArray path = Dir;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (!path.startsWith('/'))
        return {};
    if (path == "/")
        return path;
    for (const QByteArray& name : path.mid(1).split('/'))
        if (name.isEmpty() || name == "." || name == "..")
            return {};
    return path;
}

// RFC 854 Telnet codes for the abort procedure of RFC 959 4.1.3.
constexpr std::uint8_t TelnetIAC = 255;
constexpr std::uint8_t TelnetIP = 244;
constexpr std::uint8_t TelnetDM = 242;

} // namespace

void TStarFtp::GetListing() {
    if (!AcceptOperation(peListingDone, false))
        return;
    BeginTransfer(dkListing, false);
}

// The checks both transfers start with; false when they ended the operation.
bool TStarFtp::TransferNamesUsable() {
    if (FRemoteFile.isEmpty()) {
        ReportError(ftpeNoRemoteFile);
        PostReady();
        return false;
    }
    if (FLocalFile.isEmpty()) {
        ReportError(ftpeLocalFileOpen);
        PostReady();
        return false;
    }
    // Checked before the local file is opened, so a refused name never empties it.
    return !RefuseUnsafeArgument(FRemoteFile);
}

void TStarFtp::RetrieveFile(bool Resume) {
    if (!AcceptOperation(peFileReceived, true)) {
        ForgetKnownFile();
        return;
    }
    if (!TransferNamesUsable())
        return;
    // The local file is opened now, so an unusable one ends the operation before anything is sent,
    // but it is emptied only once the server accepts RETR: a refused download leaves it as it was.
    bool opened = false;
    FAnnouncedSize = -1;
    FListedSize = FKnownSize;
    FListedTime = FKnownTime;
    FSizeAsked = false;
    FServerTime.reset();
    if (Resume) {
        FResumeOffset = FData->OpenResumedDownloadFile(FLocalFile);
        opened = FResumeOffset >= 0;
    } else {
        FResumeOffset = 0;
        opened = FData->OpenDownloadFile(FLocalFile);
    }
    if (!opened) {
        ReportError(ftpeLocalFileOpen);
        PostReady();
        return;
    }
    BeginTransfer(dkRetrieve, Resume);
}

void TStarFtp::StoreFile(bool Resume) {
    if (!AcceptOperation(peFileStored, true, true) || !TransferNamesUsable())
        return;
    if (!FData->OpenUploadFile(FLocalFile)) {
        ReportError(ftpeLocalFileOpen);
        PostReady();
        return;
    }
    // Unless SIZE tells where the remote copy ends, a resumed upload asks the server to start at 0 and
    // sends the whole file: the REST offset and the bytes sent always agree, and the stored file is
    // whole.
    FResumeOffset = 0;
    FAppend = false;
    FUploadFileSize = FData->UploadSize();
    BeginTransfer(dkStore, Resume);
}

// A new session starts with nothing known of the server's state: its type, its directory, how its
// replies read.
void TStarFtp::ForgetServerState() {
    ForgetTypeAndDirectory();
    FPreliminaryGivesSize = false;
    FEpsvUnusable = false;
    FTimeAheadRefused = false;
    FLateTimeReplies = 0;
}

void TStarFtp::ForgetTypeAndDirectory() {
    FCurrentType.reset();
    FCurrentDirectory.clear();
    FDirectoryAfterCwd.reset();
}

void TStarFtp::ForgetKnownFile() {
    FKnownSize = -1;
    FKnownTime = QDateTime();
}

void TStarFtp::BeginTransfer(TDataKind Kind, bool Resume) {
    FReplyDone = false;
    FDataDone = false;
    FUploadReadFailed = false;
    if (Kind == dkListing && FCurrentDirectory.isEmpty())
        HoldLine("PWD", orPwd);
    // A TYPE on its way leaves the server's type unknown until its positive reply, so an abort in
    // between makes the next transfer send it again.
    if (FCurrentType != TransferTypeOf(Kind)) {
        FCurrentType.reset();
        FTypeSent = TransferTypeOf(Kind);
        HoldLine(TypeCommand(FTypeSent), orType);
    }
    SendSetUpFrom(Kind, Resume, ssSize);
}

// The reply owed to PWD or TYPE sent in front of another command, or to MDTM sent ahead; false when
// it is not theirs and the next owed command takes it. A refused PWD or TYPE ends the session as it
// did when each went alone: the set-up cannot go on without them.
bool TStarFtp::HeldLineReply(TOwedReply Owed, const QByteArray& Line) {
    if (Owed == orFileTime)
        return FileTimeAheadReply(Line);
    if (Line[0] != '2') {
        FatalError(ftpeUnexpectedReply);
        return true;
    }
    if (Owed == orPwd)
        ListPwdReply(Line);
    else
        FCurrentType = FTypeSent;
    return true;
}

// Sends the first set-up command at or after Step that this transfer needs; from the data connection
// on, AnnounceDataConnection takes over.
void TStarFtp::SendSetUpFrom(TDataKind Kind, bool Resume, TSetUpStep Step) {
    if (Step <= ssSize && SizeWanted(Kind, Resume)) {
        FSizeAsked = true;
        SendCommand("SIZE " + FRemoteFile, SetUpState(Kind, Resume, ssSize));
        return;
    }
    if (Kind == dkRetrieve && FListedSize >= 0 && FAnnouncedSize < 0)
        ReportInfo(ftpiTransferSize, QByteArray::number(FListedSize));
    if (Kind == dkRetrieve)
        AskFileTimeAhead();
    AnnounceDataConnection(Kind, Resume);
}

// A download whose time the listing did not state exactly asks MDTM in the same write as its data
// connection command, not after the transfer: the answers come in order, and the round trip of a
// command of its own is spared. The server reads both before the transfer starts, so the time is the
// file's as it is sent. The time is used only once the download is whole.
void TStarFtp::AskFileTimeAhead() {
    if (FListedTime.isValid() || !HasFeature("MDTM") || FTimeAheadRefused)
        return;
    HoldLine("MDTM " + FRemoteFile, orFileTime);
}

// The reply owed to an MDTM sent ahead, told by its shape as well as its place: a 213 with the time,
// or a refusal. A refusal may be the server's way with commands sent together, so from then on MDTM
// waits for the download's end, alone, and asks again. Any other reply answers the command after it:
// the server answered out of turn. Then MDTM waits for the end too, and its own answer, when it
// comes, is passed by. False for such a reply, which the next owed command takes.
bool TStarFtp::FileTimeAheadReply(const QByteArray& Line) {
    if (Line.startsWith("213 ")) {
        FServerTime = TimeOfMdtmReply(Line);
        return true;
    }
    FTimeAheadRefused = true;
    if (Line[0] == '4' || Line[0] == '5')
        return true;
    ++FLateTimeReplies;
    ReportInfo(ftpiNotice, "The server answered the command after MDTM first; MDTM goes alone from now on");
    return false;
}

// A download asks SIZE unless the host's listing gave the size or this server's 150 replies name it; a
// resumed upload asks it to find where the remote copy ends. Only where the server announced SIZE.
bool TStarFtp::SizeWanted(TDataKind Kind, bool Resume) const {
    if (!HasFeature("SIZE"))
        return false;
    if (Kind == dkRetrieve)
        return FListedSize < 0 && !FPreliminaryGivesSize;
    return Kind == dkStore && Resume;
}

TTransferType TStarFtp::TransferTypeOf(TDataKind Kind) const {
    return Kind == dkListing ? AsciiTransfer : FTransferMode;
}

// Every reply in a listing or transfer sequence, by the step its state awaits.
void TStarFtp::TransferSequenceReply(const QByteArray& Line) {
    const TSetUpRow* found = SetUpRowOf(FState);
    Q_ASSERT(found != nullptr);
    const TSetUpRow& row = *found;
    const bool positive = Line[0] == '2';
    switch (row.Step) {
    case ssSize:
        if (row.Kind == dkStore)
            ResumeUploadFrom(Line);
        else
            SizeReply(Line);
        SendSetUpFrom(row.Kind, row.Resume, ssPort);
        return;
    case ssPort:
        if (positive)
            DataConnectionAnnounced(row.Kind, row.Resume);
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case ssEpsv:
        // RFC 2428: a refused EPSV falls back to PASV; a positive reply must name a usable port.
        if (positive && FData->ConnectExtendedPassive(Line, GetDottedAddress()))
            DataConnectionAnnounced(row.Kind, row.Resume);
        else if (positive)
            EpsvUnusable(row.Kind, row.Resume);
        else if (Line[0] == '4' || Line[0] == '5')
            SendCommand("PASV", SetUpState(row.Kind, row.Resume, ssPasv));
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case ssPasv:
        // A 227 that names a usable port is passive mode's answer to PORT.
        if (positive && FData->ConnectPassive(Line, GetDottedAddress()))
            DataConnectionAnnounced(row.Kind, row.Resume);
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case ssRest:
        if (Line[0] == '3')
            StartTransferCommand(row.Kind);
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case ssCommand:
        if (row.Kind == dkListing)
            ListReply(Line);
        else
            TransferReply(Line);
        return;
    }
}

// Announces the data connection: PORT (EPRT over IPv6) with a fresh listener, or EPSV or PASV when
// passive mode is asked for. Over IPv6 EPSV is sent whether announced or not: PASV can only name an
// IPv4 address (its refusal still falls back to PASV, whose address is ignored anyway).
// The Passive property is read here, so it can change between transfers.
void TStarFtp::AnnounceDataConnection(TDataKind Kind, bool Resume) {
    if (FPassive) {
        FData->PreparePassive(Kind);
        if (SockAddr().IsIpv6() || (HasFeature("EPSV") && !FEpsvUnusable))
            SendCommand("EPSV", SetUpState(Kind, Resume, ssEpsv));
        else
            SendCommand("PASV", SetUpState(Kind, Resume, ssPasv));
    } else {
        SendCommand(FData->ListenActive(Kind, GetLocalAddress(), SockAddr()),
                    SetUpState(Kind, Resume, ssPort));
    }
}

// A 229 reply whose port cannot be used (0, beyond 65535, garbage, delimiters missing) says nothing
// about PASV, which most such servers answer well: this transfer and the rest of the session use it.
void TStarFtp::EpsvUnusable(TDataKind Kind, bool Resume) {
    FEpsvUnusable = true;
    ReportInfo(ftpiNotice, "The EPSV reply names no usable port; using PASV for this session");
    SendCommand("PASV", SetUpState(Kind, Resume, ssPasv));
}

// The data connection is announced (positive PORT reply, or PASV connect under way): the next command.
void TStarFtp::DataConnectionAnnounced(TDataKind Kind, bool Resume) {
    if (Resume && !FAppend)
        SendCommand("REST " + QByteArray::number(FResumeOffset), SetUpState(Kind, Resume, ssRest));
    else
        StartTransferCommand(Kind);
}

// A resumed upload asks the remote file's size and sends only what is missing: with REST and STOR
// where the server announced REST STREAM, else with APPE. Without a usable size (refused, larger than
// the local file), the whole file goes out from 0 as before.
void TStarFtp::ResumeUploadFrom(const QByteArray& SizeReplyLine) {
    const std::int64_t size = SizeOfReply(SizeReplyLine);
    if (size <= 0 || !FData->StartUploadAt(size))
        return;
    FResumeOffset = size;
    FAppend = !HasFeature("REST");
}

void TStarFtp::StartTransferCommand(TDataKind Kind) {
    QByteArray command;
    switch (Kind) {
    case dkListing:
        FFileList.clear();
        FDirectoryList.clear();
        FEntries.clear();
        FPendingVmsLine.clear();
        // RFC 3659: MLSD comes with MLST; its lines need no guessing of columns.
        FMachineListing = HasFeature("MLST") && !FMlsdRefused;
        command = FMachineListing ? "MLSD" : (FListHidden && FServerType == ftpstUNIX ? "LIST -a" : "LIST");
        break;
    case dkRetrieve:
        command = "RETR " + FRemoteFile;
        break;
    case dkStore:
        command = (FAppend ? "APPE " : "STOR ") + FRemoteFile;
        break;
    }
    SendCommand(command, SetUpState(Kind, false, ssCommand));
    if (!FCancelled && FAbortState == asNone)
        FData->Arm();
}

// The directory of a PWD reply: the session's current directory from now on, and the one a new login
// returns to.
void TStarFtp::ListPwdReply(const QByteArray& Line) {
    FInitialDirectory = DirectoryOf257(Line);
    FCurrentDirectory = FInitialDirectory;
}

// While a CWD runs the current directory is unknown: an abort or a lost reply leaves it so.
void TStarFtp::StartDirectoryChange(const QByteArray& Dir) {
    FDirectoryBeforeCwd = FCurrentDirectory;
    FDirectoryAfterCwd = DirectoryAfterCwd(Dir);
    FCurrentDirectory.clear();
}

// A refused CWD leaves the server where it was (RFC 959 4.1.1).
void TStarFtp::DirectoryChangeReply(bool Positive) {
    if (!FDirectoryAfterCwd)
        return;
    FCurrentDirectory = Positive ? *FDirectoryAfterCwd : FDirectoryBeforeCwd;
    FDirectoryAfterCwd.reset();
}

// The replies to LIST or MLSD.
void TStarFtp::ListReply(const QByteArray& Line) {
    const char c = Line[0];
    if (c == '2') {
        TransferPartDone(tpReply);
    } else if (FMachineListing && IsUnimplementedReply(Line)) {
        ListingRefused(Line);
    } else if (c != '1') {
        FData->CloseSockets();
        FatalError(ftpeUnexpectedReply);
    }
}

// A server may announce MLST and still not implement MLSD: the listing starts again with LIST, on a
// fresh data connection, and so does every later listing of the session.
void TStarFtp::ListingRefused(const QByteArray& Line) {
    FMlsdRefused = true;
    FData->CloseSockets();
    ReportInfo(ftpiNotice, "MLSD refused (" + Line.trimmed() + "): listings use LIST from now on");
    AnnounceDataConnection(dkListing, false);
}

// The replies to RETR and STOR.
void TStarFtp::TransferReply(const QByteArray& Line) {
    const char c = Line[0];
    const bool download = FState == stRetr;
    if (c == '1') {
        if (download) {
            ReportTransferSize(Line);
            CommitDownload();
        }
        return;
    }
    if (FUploadReadFailed) {
        // The upload already stopped on a local read error: whatever the server says now ends the
        // operation, once.
        FUploadReadFailed = false;
        FSuccess = false;
        TransferPartDone(tpReply);
        return;
    }
    if (c == '2') {
        // A server may accept a download without a preliminary reply.
        if (download && !CommitDownload())
            return;
        if (download)
            SetState(stIdle);
        TransferPartDone(tpReply);
        return;
    }
    AbandonTransfer();
}

// The server accepted the download: the local file may be emptied now. False when it could not be,
// and the transfer is being stopped.
bool TStarFtp::CommitDownload() {
    if (FData->CommitDownloadFile())
        return true;
    FData->Close();
    DataFailed(ftpeLocalFileWrite);
    return false;
}

// A listing or transfer is done when the server has answered its command and its data connection has
// ended, in either order; only then does the ready notice go out, and the session waits for nothing.
void TStarFtp::TransferPartDone(TTransferPart Part) {
    (Part == tpReply ? FReplyDone : FDataDone) = true;
    if (!FReplyDone || !FDataDone)
        return;
    SetState(stIdle);
    if (FSuccess && SendSizeCheck())
        return;
    TransferChecked();
}

// The transfer's size is judged: a download short of what the server said is a failure; what is whole
// gets its time.
void TStarFtp::TransferChecked() {
    if (FData->Kind() == dkRetrieve && !DownloadWhole())
        ReportError(ftpeDataConnection);
    if (FSuccess && SendFileTimeCommand())
        return;
    SetState(stIdle);
    PostReady();
}

// SIZE after the transfer, where only the server can say whether it is whole: a binary download that
// skipped SIZE and whose size no reply named, when the bytes differ from the listing's size or there is
// none (the listing may be stale, the transfer cut short: only the server knows which); a resumed binary
// upload, whose REST or APPE a server may have misread.
bool TStarFtp::SendSizeCheck() {
    if (!HasFeature("SIZE") || FTransferMode != BinaryTransfer)
        return false;
    if (FData->Kind() == dkRetrieve && !FSizeAsked && FAnnouncedSize < 0 && !DownloadMatches(FListedSize)) {
        SendCommand("SIZE " + FRemoteFile, stRetrCheckSize);
        return true;
    }
    if (FData->Kind() == dkStore && FResumeOffset > 0) {
        SendCommand("SIZE " + FRemoteFile, stStorCheckSize);
        return true;
    }
    return false;
}

void TStarFtp::SizeCheckReply(const QByteArray& Line) {
    const std::int64_t size = SizeOfReply(Line);
    // A download without an answer is judged as if SIZE had been refused before it.
    if (FState == stRetrCheckSize && size >= 0)
        ReportAnnouncedSize(size);
    else if (FState == stStorCheckSize && size >= 0 && size != FUploadFileSize)
        ReportError(ftpeSizeMismatch, "The server's copy has " + QByteArray::number(size) +
                                          " bytes, the local file " + QByteArray::number(FUploadFileSize));
    TransferChecked();
}

// After a whole transfer, the copy gets the original's time where the server can tell it (MDTM) or
// take it (MFMT); the operation ends at that reply, whatever it is.
bool TStarFtp::SendFileTimeCommand() {
    if (FData->Kind() == dkRetrieve) {
        const QDateTime time =
            FListedTime.isValid() ? FListedTime.toUTC() : FServerTime.value_or(QDateTime());
        if (time.isValid())
            TTransferFile::SetModificationTime(FLocalFile, time);
        if (time.isValid() || FServerTime || !HasFeature("MDTM"))
            return false;
        SendCommand("MDTM " + FRemoteFile, stRetrMdtm);
        return true;
    }
    const QDateTime local = TTransferFile::ModificationTime(FLocalFile);
    if (FData->Kind() == dkStore && HasFeature("MFMT") && local.isValid()) {
        SendCommand("MFMT " + local.toString("yyyyMMddHHmmss").toLatin1() + ' ' + FRemoteFile, stStorMfmt);
        return true;
    }
    return false;
}

void TStarFtp::FileTimeReply(const QByteArray& Line) {
    if (const QDateTime remote = TimeOfMdtmReply(Line); FState == stRetrMdtm && remote.isValid())
        TTransferFile::SetModificationTime(FLocalFile, remote);
    SetState(stIdle);
    PostReady();
}

// A binary download is whole when every byte the server announced (SIZE, its 150 reply) arrived: the
// file's size, or what was left of it after REST (servers say either). Without the server's word, one
// short of the listing's size may have been cut off: it is not whole either. Text mode changes line
// ends, so its count proves nothing.
bool TStarFtp::DownloadWhole() const {
    if (FTransferMode != BinaryTransfer)
        return true;
    if (FAnnouncedSize >= 0)
        return DownloadMatches(FAnnouncedSize);
    return FListedSize < 0 || FResumeOffset + FData->BytesTransferred() >= FListedSize;
}

// Whether the bytes received make Size: alone, or after the REST offset.
bool TStarFtp::DownloadMatches(std::int64_t Size) const {
    const std::int64_t bytes = FData->BytesTransferred();
    return Size >= 0 && (bytes == Size || FResumeOffset + bytes == Size);
}

// A download's size; a refused SIZE leaves it to the preliminary reply, if that gives one.
void TStarFtp::SizeReply(const QByteArray& Line) {
    if (const std::int64_t size = SizeOfReply(Line); size >= 0)
        ReportAnnouncedSize(size);
}

// The size in a preliminary reply such as "150 Opening BINARY mode data connection for a (1234 bytes)",
// when SIZE has not given it already. A reply without one reports nothing.
void TStarFtp::ReportTransferSize(const QByteArray& Line) {
    static const QRegularExpression announced(R"(\((\d{1,18}) bytes\))");
    const QRegularExpressionMatch match = announced.match(QString::fromLatin1(Line));
    if (!match.hasMatch())
        return;
    FPreliminaryGivesSize = true;
    if (FAnnouncedSize < 0)
        ReportAnnouncedSize(match.captured(1).toLongLong());
}

void TStarFtp::ReportAnnouncedSize(std::int64_t Size) {
    FAnnouncedSize = Size;
    ReportInfo(ftpiTransferSize, QByteArray::number(Size));
}

void TStarFtp::AbandonTransfer() {
    FData->Close();
    ReportInfo(ftpiCommandFailed, QByteArray());
    FSuccess = false;
    SetState(stIdle);
    PostReady();
}

void TStarFtp::DataStarted() {
    // No reply announces an upload's size, so the upload does; a listing's or download's Success
    // counts from its data connection on.
    if (FData->Kind() == dkStore)
        ReportInfo(ftpiTransferSize, QByteArray::number(FData->UploadSize()));
    else
        FSuccess = true;
}

void TStarFtp::DataListingLine(const QByteArray& Line) {
    ReportInfo(ftpiProgress, Line);
    // A host handler that throws loses this one line, never the listing.
    try {
        ReportInfo(ftpiListingLine, Line);
        TFtpListEntry entry;
        const bool isEntry = FMachineListing ? ParseMlsdLine(Line, entry)
                                             : ParseListingEntry(FPendingVmsLine, FServerType, Line, entry);
        if (isEntry) {
            (entry.IsDir ? FDirectoryList : FFileList).append(entry.Name);
            FEntries.append(std::move(entry));
        }
    } catch (...) {
    }
}

void TStarFtp::DataProgress() {
    ReportInfo(ftpiProgress, QByteArray());
}

void TStarFtp::DataDone() {
    if (FData->Kind() == dkListing)
        ReportInfo(ftpiListingReady, "Listing ready");
    ReportInfo(ftpiTransferDone, "Transfer done");
    TransferPartDone(tpData);
}

void TStarFtp::DataFailed(FtpError Code) {
    switch (Code) {
    case ftpeLocalFileWrite:
    case ftpeUnexpectedReply:
        // Nothing more of this transfer can be kept: the server is told to stop, and the operation ends
        // as a failure once it has.
        ReportError(Code);
        StartAbort();
        return;
    case ftpeTlsTruncated:
        // The server may have sent everything, but nothing proves it did: the transfer failed, and
        // the session goes on once the server has answered the command.
        ReportError(Code, FData->FailureText());
        TransferPartDone(tpData);
        return;
    case ftpeTlsFailed:
        FatalError(Code, false, FData->FailureText());
        return;
    case ftpeLocalFileRead:
        // The upload stopped without "Transfer done". The operation still ends once: now if the server
        // has already answered STOR, else at its answer, whatever that is.
        ReportError(Code);
        FUploadReadFailed = !FReplyDone;
        TransferPartDone(tpData);
        return;
    default:
        FatalError(Code);
        return;
    }
}

void TStarFtp::AbortTransfer() {
    if (!FControlConnected || FCancelled || FQuitting || FAbortState != asNone || LoggingIn())
        return;
    if (FSendingLine)
        FAbortRequested = true;
    else
        StartAbort();
}

// RFC 959 4.1.3: Telnet IP, then the Synch (IAC DM with DM as urgent data), then ABOR. A further in-band
// IAC DM would become the first bytes of the next command on servers that do not parse Telnet, so none
// follows. The local file is closed at once; the data connection only when the server answers or its
// grace ends (AbortGraceTick). The operation ends when the abort's replies have (AbortReply): until then
// nothing else may start. The state still names the command that was running, whose reply may come.
void TStarFtp::StartAbort() {
    if (FAbortState != asNone)
        return;
    FBusy = true;
    FData->BeginAbort();
    // Urgent data cannot travel inside TLS records, and the Telnet bytes mean nothing without it:
    // under TLS the abort is ABOR alone, and closing the data connection stops the transfer.
    if (Tls() == nullptr && (!SendTelnetBytes(TelnetIP, false) || !SendTelnetBytes(TelnetDM, true)))
        return;
    // A whole transfer whose file time was being set stays whole.
    if (FState != stRetrMdtm && FState != stStorMfmt)
        FSuccess = false;
    FAbortState = asAborting;
    FAbortStarted = GetTickCount();
    FAbortNoopRepeated = false;
    FAbortNoopAnswered = false;
    SendOwed("ABOR", orAbor);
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

// A final reply while the abort runs. Servers differ in what they owe and send: RFC 959 says 426 for
// the transfer, then 226 for ABOR; others finish the transfer with 226 and answer ABOR with 225, answer
// ABOR alone for both, or (pure-ftpd, the Telnet bytes in front of it) never answer ABOR at all. So the
// replies pay what is owed oldest first, and a NOOP closes the abort: it goes out at the first final
// reply (never with ABOR itself, which some servers throw away with the aborted input) or when the
// server has said nothing for the grace. A server answers in order, so NOOP's 200 comes after every
// reply it will ever send to the commands before it: what those still owe and could never be a 200
// (ABOR, a transfer command) is written off then, and nothing late is left to answer the next command.
void TStarFtp::AbortReply(const QByteArray& Line) {
    // The server is answering: the data connection has done its part.
    FData->CloseSockets();
    const qsizetype noop = FOwed.indexOf(orNoop);
    if (noop > 0 && Line.startsWith("200") && !MayAnswer200(FOwed.first())) {
        FOwed.remove(0, noop + 1);
        FAbortNoopAnswered = true;
    } else if (!FOwed.isEmpty()) {
        const TOwedReply owed = FOwed.takeFirst();
        if (owed == orState)
            AbortedCommandReply(Line);
        FAbortNoopAnswered = FAbortNoopAnswered || owed == orNoop;
    }
    SendAbortNoop();
    if (FAbortState == asSynching && FOwed.isEmpty())
        FinishAbort();
}

bool TStarFtp::MayAnswer200(TOwedReply Owed) const {
    switch (Owed) {
    case orAbor:
    case orPwd:
    case orFileTime:
        return false;
    case orState:
        return FState != stList && FState != stRetr && FState != stStor;
    case orNoop:
    case orStale:
    case orType:
        return true;
    }
    return true;
}

// The stopped command's own reply. A command that is not a transfer has happened or not, as its reply
// says; a transfer, its set-up and RNFR (no RNTO follows) have failed already.
void TStarFtp::AbortedCommandReply(const QByteArray& Line) {
    if (FState != stSimple && FState != stRnto)
        return;
    FSuccess = Line[0] == '2';
    if (!FSuccess)
        ReportInfo(ftpiCommandFailed, QByteArray());
}

void TStarFtp::SendAbortNoop() {
    if (FAbortState != asAborting)
        return;
    FAbortState = asSynching;
    FData->CloseSockets();
    SendOwed("NOOP", orNoop);
}

void TStarFtp::FinishAbort() {
    FAbortState = asNone;
    SetState(stIdle);
    PostReady();
}
