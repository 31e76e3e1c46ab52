// The session state machine: the public operations' first commands, and the dispatch that decides for
// every reply line what happens next. A reply is classed once by its first character (RFC 959 4.2:
// 1 preliminary, 2 done, 3 more needed, 4 and 5 negative) and then handled by the row of the state
// that awaits it.
#include "ftp/Ftp.h"
#include "ftp/FtpStates.h"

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

TFTPServerType ServerTypeFromSyst(const QByteArray& Line) {
    const QByteArray text = Line.mid(4, 99).toUpper();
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

void TStarFtp::SetState(int State) {
    FState = State;
}

void TStarFtp::ChangeDirectory(const QByteArray& Dir) {
    if (!Accept(peDirectoryChanged, true) || RefuseUnsafeArgument(Dir))
        return;
    FInitialDirectory = Dir;
    SendCommand("CWD " + Dir, stSimple);
}

void TStarFtp::MakeDirectory(const QByteArray& Dir) {
    if (!Accept(peDirectoryCreated, true) || RefuseUnsafeArgument(Dir))
        return;
    SendCommand("MKD " + Dir, stSimple);
}

void TStarFtp::RemoveDirectory(const QByteArray& Dir) {
    if (!Accept(peDirectoryDeleted, true) || RefuseUnsafeArgument(Dir))
        return;
    SendCommand("RMD " + Dir, stSimple);
}

void TStarFtp::DeleteFile(const QByteArray& FileName) {
    if (!Accept(peFileDeleted, true) || RefuseUnsafeArgument(FileName))
        return;
    SendCommand("DELE " + FileName, stSimple);
}

void TStarFtp::RenameFile(const QByteArray& OldName, const QByteArray& NewName) {
    if (!Accept(peFileRenamed, true) || RefuseUnsafeArgument(OldName) || RefuseUnsafeArgument(NewName))
        return;
    FRenameTo = NewName;
    SendCommand("RNFR " + OldName, stRnfr);
}

void TStarFtp::Quit() {
    if (!Accept(peNone, false))
        return;
    SendCommand("QUIT", stQuit);
}

void TStarFtp::GetListing() {
    if (!Accept(peListingDone, false))
        return;
    SendCommand("PWD", stListPwd);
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
    if (!Accept(peFileReceived, true))
        return;
    if (!TransferNamesUsable())
        return;
    bool opened = false;
    if (Resume) {
        // Restart a little before the end: the last bytes written may not be the server's.
        if (FTransferFile.OpenReadWrite(FLocalFile)) {
            FResumeOffset = std::max<std::int64_t>(FTransferFile.Size() - 5184, 0);
            opened = FTransferFile.Seek(FResumeOffset);
        }
    } else {
        opened = FTransferFile.Rewrite(FLocalFile);
    }
    if (!opened) {
        FTransferFile.Close();
        ReportError(ftpeLocalFileOpen);
        PostReady();
        return;
    }
    FFileOpen = true;
    FDataDone = false;
    FReplyDone = false;
    SendTransferType(Resume ? stRetrResumeType : stRetrType);
}

void TStarFtp::StoreFile(bool Resume) {
    if (!Accept(peFileStored, true, true))
        return;
    if (!TransferNamesUsable())
        return;
    // Reading is all an upload needs, so read-only files upload too.
    if (!FTransferFile.OpenRead(FLocalFile)) {
        ReportError(ftpeLocalFileOpen);
        PostReady();
        return;
    }
    FFileOpen = true;
    // The upload sends the whole file, so a resumed upload asks the server to start at 0: the REST
    // offset and the bytes sent always agree, and the stored file is whole.
    FResumeOffset = 0;
    SendTransferType(Resume ? stStorResumeType : stStorType);
}

void TStarFtp::SendTransferType(int NextState) {
    SendCommand(FTransferMode == AsciiTransfer ? "TYPE A" : "TYPE I", NextState);
}

// Announces the data connection: PORT with a fresh listener, or PASV when passive mode is asked for.
void TStarFtp::SendPort(int PortState) {
    FDataPassive = FPassive;
    if (FDataPassive)
        SendCommand("PASV", PasvStateOf(PortState));
    else
        SendCommand("PORT " + OpenDataListener(), PortState);
}

// The data connection is announced (positive PORT reply, or PASV connect under way): the next command.
void TStarFtp::DataPortReady(int PortState) {
    switch (PortState) {
    case stListPort:
        StartDataCommand(&TStarFtp::PrepareListing, "LIST", stList);
        break;
    case stRetrPort:
        StartDataCommand(&TStarFtp::PrepareRetrieve, "RETR " + FRemoteFile, stRetr);
        break;
    case stStorPort:
        StartDataCommand(&TStarFtp::PrepareStore, "STOR " + FRemoteFile, stStor);
        break;
    case stRetrResumePort:
        SendCommand("REST " + QByteArray::number(FResumeOffset), stRetrRest);
        break;
    case stStorResumePort:
        SendCommand("REST " + QByteArray::number(FResumeOffset), stStorRest);
        break;
    default:
        break;
    }
}

void TStarFtp::HandleReplyLine(const QByteArray& Line) {
    if (PassesMultiLineFilter(Line))
        DispatchReply(Line);
}

// Reduces a multi-line reply (RFC 959 4.2: "nnn-" first line ... "nnn " last line) to its last line.
bool TStarFtp::PassesMultiLineFilter(const QByteArray& Line) {
    if (Line.isEmpty())
        return false;
    if (FInMultiLine && !(Line.size() >= 4 && Line.startsWith(FMultiLineCode) && Line[3] == ' '))
        return false;
    if (Line.size() >= 4 && Line[3] == '-') {
        FInMultiLine = true;
        FMultiLineCode = Line.left(3);
        return false;
    }
    FInMultiLine = false;
    return true;
}

// After an abort the operation has already ended, but its replies are still to come, and servers
// differ in how many they send (RFC 959 says 426 for the transfer, then 226 for ABOR; others answer
// ABOR alone, or finish the transfer with 226 and then answer ABOR with 225). The abort therefore ends
// with a NOOP, and everything up to NOOP's 200 belongs to it: no reply of the abort can reach the rows
// of the next operation, whose commands may already be on their way.
bool TStarFtp::SwallowAbortReply(const QByteArray& Line) {
    if (!FAbortSyncPending)
        return false;
    if (FAbortOwedReply) {
        // The reply owed to a set-up command (TYPE, PORT...) comes first and may itself be a 200.
        FAbortOwedReply = Line[0] == '1';
        return true;
    }
    if (Line.startsWith("200"))
        FAbortSyncPending = false;
    return true;
}

void TStarFtp::DispatchReply(const QByteArray& Line) {
    const char c = Line[0];
    if (SwallowAbortReply(Line))
        return;
    switch (FState) {
    case stGreeting:
        if (c != '2') {
            FatalError(ftpeServerNotReady);
            return;
        }
        if (FUserName.isEmpty() && OnFtpNeedInfo)
            OnFtpNeedInfo(this, ftpniUser, FUserName);
        if (IsUnsafeArgument(FUserName))
            RefusedLogin();
        else
            SendCommand("USER " + FUserName, stUser);
        return;
    case stUser:
        if (c == '2') {
            SendCommand("SYST", stSyst);
        } else if (c == '3') {
            if (FUserPassword.isEmpty() && OnFtpNeedInfo)
                OnFtpNeedInfo(this, ftpniPassword, FUserPassword);
            if (IsUnsafeArgument(FUserPassword))
                RefusedLogin();
            else
                SendCommand("PASS " + FUserPassword, stPass);
        } else {
            RefusedLogin();
        }
        return;
    case stPass:
        if (c == '2') {
            SendCommand("SYST", stSyst);
        } else if (c == '3') {
            if (FUserAccount.isEmpty() && OnFtpNeedInfo)
                OnFtpNeedInfo(this, ftpniAccount, FUserAccount);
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
    case stInitialCwd:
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
    case stListPwd:
        if (c != '2') {
            FatalError(ftpeUnexpectedReply);
            return;
        }
        ListPwdReply(Line);
        SendCommand("TYPE A", stListType);
        return;
    case stListType:
        FReplyDone = false;
        FDataDone = false;
        if (c == '2')
            SendPort(stListPort);
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case stList:
        if (c == '2') {
            TransferReplyDone();
        } else if (c != '1') {
            CloseDataSockets();
            FatalError(ftpeUnexpectedReply);
        }
        return;
    case stRetrType:
    case stRetrResumeType:
        if (c == '2')
            SendPort(FState == stRetrType ? stRetrPort : stRetrResumePort);
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case stStorType:
    case stStorResumeType:
        FDataDone = false;
        FReplyDone = false;
        if (c == '2')
            SendPort(FState == stStorType ? stStorPort : stStorResumePort);
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case stListPort:
    case stRetrPort:
    case stRetrResumePort:
    case stStorPort:
    case stStorResumePort:
        if (c == '2')
            DataPortReady(FState);
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case stListPasv:
    case stRetrPasv:
    case stRetrResumePasv:
    case stStorPasv:
    case stStorResumePasv:
        // A 227 that names a usable port is passive mode's answer to PORT.
        if (c == '2' && ConnectPassiveData(Line))
            DataPortReady(PortStateOf(FState));
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case stRetrRest:
        if (c == '3')
            StartDataCommand(&TStarFtp::PrepareRetrieve, "RETR " + FRemoteFile, stRetr);
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case stStorRest:
        if (c == '3')
            StartDataCommand(&TStarFtp::PrepareStore, "STOR " + FRemoteFile, stStor);
        else
            FatalError(ftpeUnexpectedReply);
        return;
    case stRetr:
    case stStor:
        TransferReply(Line);
        return;
    default: // stIdle, and replies nobody asked for
        return;
    }
}

void TStarFtp::SystStep(const QByteArray& Line) {
    FPendingEvent = peLoggedIn;
    FServerType = Line[0] == '5' ? ftpstDefault : ServerTypeFromSyst(Line);
    if (!FInitialDirectory.isEmpty() && !IsUnsafeArgument(FInitialDirectory)) {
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
    SendLine("QUIT");
    SetState(stQuit);
}

void TStarFtp::EndSimpleCommand(bool Positive) {
    if (!Positive) {
        ReportInfo(ftpiCommandFailed, QByteArray());
        FSuccess = false;
    }
    SetState(stIdle);
    PostReady();
}

// The directory of a PWD reply (RFC 959 257: the name between the first two double quotes).
void TStarFtp::ListPwdReply(const QByteArray& Line) {
    const qsizetype open = Line.indexOf('"');
    const qsizetype close = open < 0 ? -1 : Line.indexOf('"', open + 1);
    FInitialDirectory =
        close < 0 ? QByteArray() : Line.mid(open + 1, std::min<qsizetype>(close - open - 1, 999));
}

void TStarFtp::StartDataCommand(void (TStarFtp::*Prepare)(), const QByteArray& Command, int NextState) {
    (this->*Prepare)();
    SendCommand(Command, NextState);
    ArmDataConnection();
}

// The replies to RETR and STOR.
void TStarFtp::TransferReply(const QByteArray& Line) {
    const char c = Line[0];
    if (c == '1') {
        if (FState == stRetr)
            ReportTransferSize(Line);
        return;
    }
    if (FUploadReadFailed) {
        // The upload already stopped on a local read error and posted nothing: whatever the server
        // says now ends the operation, once.
        FUploadReadFailed = false;
        FReplyDone = true;
        FSuccess = false;
        PostReady();
        return;
    }
    if (c == '2') {
        TransferReplyDone();
        if (FState == stRetr)
            SetState(stIdle);
        return;
    }
    // A 426 after an abort or a closed data connection is followed by the final reply.
    if (Line.startsWith("426"))
        return;
    AbandonTransfer();
}

void TStarFtp::TransferReplyDone() {
    FReplyDone = true;
    if (FDataDone)
        PostReady();
}

// The size in a preliminary reply such as "150 Opening BINARY mode data connection for a (1234 bytes)".
void TStarFtp::ReportTransferSize(const QByteArray& Line) {
    const qsizetype paren = Line.indexOf('(');
    const qsizetype from = paren < 0 ? 0 : paren;
    const qsizetype blank = Line.indexOf(' ', from);
    if (blank < 0)
        return;
    const qsizetype first = paren < 0 ? 0 : paren + 1;
    ReportInfo(ftpiTransferSize, Line.mid(first, blank - first));
}

void TStarFtp::AbandonTransfer() {
    CloseTransferFile();
    CloseDataSockets();
    ReportInfo(ftpiCommandFailed, QByteArray());
    FSuccess = false;
    PostReady();
}
