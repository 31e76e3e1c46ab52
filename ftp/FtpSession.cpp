// The session state machine: the one place the state changes, the dispatch that decides for every reply
// line what happens next, the login and the simple commands. A reply is classed once by its first
// character (RFC 959 4.2: 1 preliminary, 2 done, 3 more needed, 4 and 5 negative). Every command sent
// is owed exactly one final reply, and a final reply pays the oldest one owed (FOwed): the reply owed to
// the command FState names goes to that state's row, the replies an abort causes to the abort's rule
// (FtpTransfer.cpp), and a final reply nobody is owed (a second 226, a reply that comes late) to no one.
// The listing and transfer rows live in FtpTransfer.cpp.
#include "ftp/Ftp.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFtpState, "ftpquay.ftp.state", QtWarningMsg)

namespace {

// The SYST words, tested in this order; a later match overrides an earlier one.
struct TSystWord {
    const char* Word;
    TFTPServerType Type;
};
constexpr TSystWord SystWords[] = {
    {"UNIX", ftpstUNIX}, {"CLIX", ftpstClix}, {"ULTRIX", ftpstULTRIX},       {"MVS", ftpstMVS},
    {"QVT", ftpstQVT},   {"NCSA", ftpstNCSA}, {"CHAMELEON", ftpstChameleon},
};

// How much of a SYST reply's text is searched for the words.
constexpr qsizetype SystTextLimit = 99;

TFTPServerType ServerTypeFromSyst(const QByteArray& Line) {
    const QByteArray text = Line.mid(4, SystTextLimit).toUpper();
    TFTPServerType type = ftpstDefault;
    for (const TSystWord& row : SystWords)
        if (text.contains(row.Word))
            type = row.Type;
    if (text.contains("VMS"))
        type = text.contains("MULTINET") ? ftpstVmsMultinet : ftpstVmsUcx;
    else if (text.contains("VM"))
        type = text.contains("VPS") ? ftpstVMVPS : ftpstVM;
    return type;
}

} // namespace

void TStarFtp::SetState(TFtpState State) {
    if (State != FState)
        qCDebug(lcFtpState, "%s -> %s", FtpStateName(FState), FtpStateName(State));
    FState = State;
}

void TStarFtp::ChangeDirectory(const QByteArray& Dir) {
    if (!AcceptOperation(peDirectoryChanged, true) || RefuseUnsafeArgument(Dir))
        return;
    FInitialDirectory = Dir;
    StartDirectoryChange(Dir);
    SendCommand("CWD " + Dir, stSimple);
}

void TStarFtp::MakeDirectory(const QByteArray& Dir) {
    if (!AcceptOperation(peDirectoryCreated, true) || RefuseUnsafeArgument(Dir))
        return;
    SendCommand("MKD " + Dir, stSimple);
}

void TStarFtp::RemoveDirectory(const QByteArray& Dir) {
    if (!AcceptOperation(peDirectoryDeleted, true) || RefuseUnsafeArgument(Dir))
        return;
    SendCommand("RMD " + Dir, stSimple);
}

void TStarFtp::DeleteFile(const QByteArray& FileName) {
    if (!AcceptOperation(peFileDeleted, true) || RefuseUnsafeArgument(FileName))
        return;
    SendCommand("DELE " + FileName, stSimple);
}

void TStarFtp::RenameFile(const QByteArray& OldName, const QByteArray& NewName) {
    if (!AcceptOperation(peFileRenamed, true) || RefuseUnsafeArgument(OldName) ||
        RefuseUnsafeArgument(NewName))
        return;
    FRenameTo = NewName;
    SendCommand("RNFR " + OldName, stRnfr);
}

void TStarFtp::Noop() {
    if (!AcceptOperation(peNone, true))
        return;
    SendCommand("NOOP", stSimple);
}

void TStarFtp::SendCommandLine(const QByteArray& Line) {
    if (!AcceptOperation(peCommandDone, true) || RefuseUnsafeArgument(Line))
        return;
    // The line may change the type or the directory (TYPE, CWD, CDUP, a SITE command of its own).
    ForgetTypeAndDirectory();
    SendCommand(Line, stSimple);
}

// Quit ends the session whatever it is doing: a running operation ends at once as a failure (its
// completion event says so), and the connection closes within a short grace period even if the server
// never answers.
void TStarFtp::Quit() {
    if (!FControlConnected) {
        ReportInfo(ftpiDisconnected, QByteArray());
        return;
    }
    if (FQuitting)
        return;
    if (FBusy) {
        FData->Close();
        FAbortState = asNone;
        FAbortRequested = false;
        FSuccess = false;
        PostReady();
    }
    FBusy = true;
    SendQuit();
}

void TStarFtp::HandleReplyLine(const QByteArray& Line) {
    if (PassesMultiLineFilter(Line))
        DispatchReply(Line);
}

// Reduces a multi-line reply (RFC 959 4.2: "nnn-" first line ... "nnn " last line) to its last line.
bool TStarFtp::PassesMultiLineFilter(const QByteArray& Line) {
    if (Line.isEmpty())
        return false;
    if (FInMultiLine && !(Line.size() >= 4 && Line.startsWith(FMultiLineCode) && Line[3] == ' ')) {
        if (FState == stFeat && FAbortState == asNone)
            CollectFeature(Line);
        return false;
    }
    if (Line.size() >= 4 && Line[3] == '-') {
        FInMultiLine = true;
        FMultiLineCode = Line.left(3);
        return false;
    }
    FInMultiLine = false;
    return true;
}

void TStarFtp::DispatchReply(const QByteArray& Line) {
    // Nothing may arrive in the clear once AUTH TLS is accepted: it would pass for the server's.
    if (FState == stTlsHandshake) {
        FatalError(ftpeUnexpectedReply, false, "Plain text during the TLS handshake");
        return;
    }
    const bool stateOwed = !FOwed.isEmpty() && FOwed.first() == orState;
    if (Line[0] == '1') {
        if (stateOwed && FAbortState == asNone)
            StateReply(Line);
        return;
    }
    if (AwaitsFinalAfter(Line))
        return;
    if (FAbortState != asNone) {
        AbortReply(Line);
        return;
    }
    // The answer to an MDTM sent ahead whose place another reply took.
    if (FLateTimeReplies > 0 && Line.startsWith("213 ")) {
        --FLateTimeReplies;
        return;
    }
    if (!FOwed.isEmpty() &&
        (FOwed.first() == orPwd || FOwed.first() == orType || FOwed.first() == orFileTime) &&
        HeldLineReply(FOwed.takeFirst(), Line))
        return;
    if (FOwed.isEmpty())
        return;
    const bool owedToState = FOwed.takeFirst() == orState;
    if (owedToState)
        StateReply(Line);
}

// A 426 to a download or upload pays nothing (to a listing neither, while an abort runs): servers
// follow it with the command's final reply (226, 451...) once the data connection is closed. An upload
// stopped by a local read error takes whatever comes as its end.
bool TStarFtp::AwaitsFinalAfter(const QByteArray& Line) const {
    if (!Line.startsWith("426") || FOwed.isEmpty() || FOwed.first() != orState || FUploadReadFailed)
        return false;
    return FState == stRetr || FState == stStor || (FState == stList && FAbortState != asNone);
}

// The login's states: a Stop has nothing to stop there.
bool TStarFtp::LoggingIn() const {
    switch (FState) {
    case stGreeting:
    case stAuthTls:
    case stTlsHandshake:
    case stUser:
    case stPass:
    case stAcct:
    case stSyst:
    case stFeat:
    case stOptsUtf8:
    case stPbsz:
    case stProt:
    case stInitialCwd:
        return true;
    default:
        return false;
    }
}

// The reply owed to the command FState names, by that state's row.
void TStarFtp::StateReply(const QByteArray& Line) {
    const char c = Line[0];
    switch (FState) {
    case stGreeting:
        if (c != '2') {
            FatalError(ftpeServerNotReady);
            return;
        }
        if (FSecurity == ftpsecTlsIfOffered || FSecurity == ftpsecTlsRequired)
            SendCommand("AUTH TLS", stAuthTls);
        else
            SendUser();
        return;
    case stAuthTls:
        AuthTlsReply(Line);
        return;
    case stTlsHandshake: // refused in DispatchReply
        return;
    case stPbsz:
    case stProt:
        ProtectionReply(Line);
        return;
    case stUser:
        if (c == '2') {
            SendCommand("SYST", stSyst);
        } else if (c == '3') {
            if (!AskHostFor(ftpniPassword, FUserPassword))
                return;
            if (IsUnsafeArgument(FUserPassword))
                RefusedLogin();
            else
                SendCommand("PASS " + FUserPassword, stPass, true);
        } else {
            RefusedLogin();
        }
        return;
    case stPass:
        if (c == '2') {
            SendCommand("SYST", stSyst);
        } else if (c == '3') {
            if (!AskHostFor(ftpniAccount, FUserAccount))
                return;
            if (IsUnsafeArgument(FUserAccount))
                RefusedLogin();
            else
                SendCommand("ACCT " + FUserAccount, stAcct);
        } else {
            RefusedLogin();
        }
        return;
    case stAcct:
        if (c == '2')
            SendCommand("SYST", stSyst);
        else
            RefusedLogin();
        return;
    case stSyst:
        SystStep(Line);
        return;
    case stFeat:
        FeatReply(Line);
        return;
    case stOptsUtf8:
        // Refused or not, names stay the bytes they are.
        FinishLogin();
        return;
    case stInitialCwd:
        DirectoryChangeReply(c == '2');
        if (c != '2')
            ReportInfo(ftpiCommandFailed, QByteArray());
        LoginComplete();
        return;
    case stRnfr:
        if (c == '3')
            SendCommand("RNTO " + FRenameTo, stRnto);
        else
            EndSimpleCommand(false);
        return;
    case stRnto:
    case stSimple:
        EndSimpleCommand(c == '2');
        return;
    case stQuit:
        if (c != '2')
            FatalError(ftpeNone);
        SetState(stIdle);
        return;
    // A state added here needs its row in SetUpRows (FtpTransfer.cpp), which TransferSequenceReply reads.
    case stListPort:
    case stListEpsv:
    case stRetrEpsv:
    case stRetrResumeEpsv:
    case stStorEpsv:
    case stStorResumeEpsv:
    case stListPasv:
    case stList:
    case stRetrPort:
    case stRetrPasv:
    case stRetrResumePort:
    case stRetrResumePasv:
    case stRetrSize:
    case stRetrResumeSize:
    case stRetrRest:
    case stRetr:
    case stStorPort:
    case stStorPasv:
    case stStorResumePort:
    case stStorResumePasv:
    case stStorResumeSize:
    case stStorRest:
    case stStor:
        TransferSequenceReply(Line);
        return;
    case stRetrCheckSize:
    case stStorCheckSize:
        SizeCheckReply(Line);
        return;
    case stRetrMdtm:
    case stStorMfmt:
        FileTimeReply(Line);
        return;
    case stIdle: // never owed a reply
        return;
    }
}

void TStarFtp::SendUser() {
    if (!AskHostFor(ftpniUser, FUserName))
        return;
    if (IsUnsafeArgument(FUserName))
        RefusedLogin();
    else
        SendCommand("USER " + FUserName, stUser);
}

void TStarFtp::SystStep(const QByteArray& Line) {
    FPendingEvent = peLoggedIn;
    FServerType = Line[0] == '5' ? ftpstDefault : ServerTypeFromSyst(Line);
    FFeatures.clear();
    SendCommand("FEAT", stFeat);
}

// RFC 2389: a positive multi-line reply lists one feature a line, each line indented by a blank. A
// refused FEAT means nothing is announced, and the session speaks as it did before FEAT existed.
void TStarFtp::CollectFeature(const QByteArray& Line) {
    const QByteArray feature = Line.trimmed();
    if (!feature.isEmpty())
        FFeatures.append(feature);
}

void TStarFtp::FeatReply(const QByteArray& Line) {
    if (Line[0] != '2')
        FFeatures.clear();
    if (HasFeature("UTF8"))
        SendCommand("OPTS UTF8 ON", stOptsUtf8);
    else
        FinishLogin();
}

bool TStarFtp::CanListHidden() const {
    return (HasFeature("MLST") && !FMlsdRefused) || FServerType == ftpstUNIX;
}

bool TStarFtp::HasFeature(const QByteArray& Name) const {
    for (const QByteArray& feature : FFeatures) {
        const qsizetype blank = feature.indexOf(' ');
        if (feature.first(blank < 0 ? feature.size() : blank).compare(Name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// RFC 4217 9: on a secured control connection, PBSZ 0 and then PROT P (in that order: some servers
// refuse PROT before PBSZ), so every data connection is secured too.
void TStarFtp::FinishLogin() {
    if (Tls() != nullptr)
        SendCommand("PBSZ 0", stPbsz);
    else
        OpenInitialDirectory();
}

void TStarFtp::OpenInitialDirectory() {
    if (!FInitialDirectory.isEmpty() && !IsUnsafeArgument(FInitialDirectory)) {
        StartDirectoryChange(FInitialDirectory);
        SendCommand("CWD " + FInitialDirectory, stInitialCwd);
        return;
    }
    if (!FInitialDirectory.isEmpty())
        ReportInfo(ftpiCommandFailed, QByteArray());
    LoginComplete();
}

void TStarFtp::LoginComplete() {
    ReportInfo(ftpiLoggedIn, "Logged in");
    SetState(stIdle);
    PostReady();
}

void TStarFtp::RefusedLogin() {
    ReportError(ftpeAccessDenied);
    SendQuit();
}

void TStarFtp::EndSimpleCommand(bool Positive) {
    DirectoryChangeReply(Positive);
    if (!Positive) {
        ReportInfo(ftpiCommandFailed, QByteArray());
        FSuccess = false;
    }
    SetState(stIdle);
    PostReady();
}
