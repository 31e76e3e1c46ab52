#include "ui/jobs/RunnerSessions.h"

#include "ui/texts/EntryNames.h"
#include "ui/texts/FtpMessages.h"

#include <QMetaObject>
#include <algorithm>
#include <vector>

namespace {

constexpr int MostSessions = 10;

QByteArray LastLine(const QByteArray& Reply) {
    const QList<QByteArray> Lines = Reply.trimmed().split('\n');
    return Lines.constLast().trimmed();
}

// Servers say it in their own words: vsftpd and pyftpdlib with a 421, pure-ftpd with a 421 or a 530
// that names the limit.
bool SaysTooMany(const QByteArray& Reply) {
    return Reply.startsWith("421") || Reply.toLower().contains("too many");
}

} // namespace

QString ChangedCertificateReason() {
    return QStringLiteral("the server showed another certificate than the one accepted for this server; "
                          "connect again to check it");
}

TRunnerSession::TRunnerSession(int Number, const TSessionLogin& Login) : FNumber(Number) {
    FFtp.SetFtpServer(Login.Host);
    FFtp.SetFtpPort(Login.Port);
    FFtp.SetSecurity(Login.Security);
    FFtp.SetTlsVersion(Login.TlsVersion);
    FFtp.SetUserName(Login.User);
    FFtp.SetUserPassword(Login.Password);
    FFtp.SetUserAccount(Login.Account);
    FFtp.SetTrustedCertificates(Login.TrustedCertificates);
    FFtp.SetTimeOutReply(Login.TimeOutReply);
    FFtp.SetTransferMode(BinaryTransfer);
    FFtp.SetServerType(ftpstAutoDetect);
    FIdleTimer.setSingleShot(true);
}

TRunnerSessions::TRunnerSessions() {
    OnPassive = [] {
        return true;
    };
}

// The engines go with the sessions at once: nothing of theirs may call back into what is gone, so
// their events go first; QUIT still goes out.
TRunnerSessions::~TRunnerSessions() {
    for (const auto& Session : FSessions) {
        TStarFtp& Ftp = Session->FFtp;
        for (TNotifyEvent* Event :
             {&Ftp.OnLoggedIn, &Ftp.OnDirectoryChanged, &Ftp.OnDirectoryCreated, &Ftp.OnDirectoryDeleted,
              &Ftp.OnFileDeleted, &Ftp.OnFileReceived, &Ftp.OnFileStored, &Ftp.OnListingDone,
              &Ftp.OnFileRenamed, &Ftp.OnFtpQuit})
            *Event = nullptr;
        Ftp.OnFtpInfo = nullptr;
        Ftp.OnFtpError = nullptr;
        Ftp.OnCertificateCheck = nullptr;
        if (Ftp.Connected())
            Ftp.Quit();
    }
}

void TRunnerSessions::SetLogin(const TSessionLogin& Login) {
    CloseAll();
    FLogin = Login;
    FAllowed = FLimit;
}

void TRunnerSessions::Forget() {
    CloseAll();
    FLogin = TSessionLogin();
}

void TRunnerSessions::SetLimit(int Count) {
    FLimit = std::clamp(Count, 1, MostSessions);
    FAllowed = FLimit;
}

TRunnerSession* TRunnerSessions::TakeIdle() {
    for (const auto& Session : FSessions) {
        if (Session->FState == TRunnerSession::ssIdle && Session->FFtp.Connected() && !Session->FFtp.Busy()) {
            Session->FIdleTimer.stop();
            Session->FState = TRunnerSession::ssBusy;
            return Session.get();
        }
    }
    return nullptr;
}

// Sessions take the lowest number free, so that the log names as many as are open.
bool TRunnerSessions::OpenOne() {
    if (!HasLogin() || Count() >= FAllowed)
        return false;
    int Number = 1;
    while (std::any_of(FSessions.cbegin(), FSessions.cend(),
                       [Number](const auto& Session) { return Session->FNumber == Number; }))
        ++Number;
    FSessions.push_back(std::make_unique<TRunnerSession>(Number, FLogin));
    TRunnerSession& Session = *FSessions.back();
    Session.FFtp.SetDownloadLimiter(&FDownloadLimiter);
    Session.FFtp.SetUploadLimiter(&FUploadLimiter);
    Wire(Session);
    if (Session.FFtp.Login())
        return true;
    DropLater(Session);
    return false;
}

void TRunnerSessions::Release(TRunnerSession& Session) {
    if (Session.FState != TRunnerSession::ssBusy || !Session.FFtp.Connected())
        return;
    Session.FState = TRunnerSession::ssIdle;
    Session.FIdleTimer.start(FIdleSeconds * 1000);
}

int TRunnerSessions::Opening() const {
    return static_cast<int>(std::count_if(FSessions.cbegin(), FSessions.cend(), [](const auto& Session) {
        return Session->FState == TRunnerSession::ssOpening;
    }));
}

int TRunnerSessions::Count() const {
    return static_cast<int>(std::count_if(FSessions.cbegin(), FSessions.cend(), [](const auto& Session) {
        return Session->FState != TRunnerSession::ssClosing;
    }));
}

void TRunnerSessions::Wire(TRunnerSession& Session) {
    TStarFtp& Ftp = Session.FFtp;
    Ftp.OnFtpInfo = [this, &Session](TStarFtp*, FtpInfo Info, const QByteArray& AddInfo) {
        Session.FJobs.NoteInfo(Info, AddInfo);
        if (Info == ftpiReceived && !AddInfo.trimmed().isEmpty())
            Session.FLastReply = LastLine(AddInfo);
        if ((Info == ftpiReceived || Info == ftpiSent) && OnLog)
            OnLog(Session.FNumber, AddInfo);
    };
    Ftp.OnFtpError = [&Session](TStarFtp* Sender, FtpError Error, const QByteArray& AddInfo) {
        QByteArray File = AddInfo;
        if (Error == ftpeNoRemoteFile)
            File = Sender->RemoteFile();
        else if (Error == ftpeLocalFileOpen || Error == ftpeLocalFileWrite || Error == ftpeLocalFileRead)
            File = Sender->LocalFile();
        const QString Message = FtpErrorMessage(Error, DisplayName(File), Sender->TimeOutReply());
        if (Session.FState == TRunnerSession::ssOpening) {
            if (Session.FLoginFailure.isEmpty())
                Session.FLoginFailure = Message;
            if (Session.FLoginError == ftpeNone)
                Session.FLoginError = Error;
            return;
        }
        Session.FJobs.NoteError(Error, Message);
    };
    // The user decided on the browsing connection's certificate; a session that meets another one must
    // not ask again, nor take it silently.
    Ftp.OnCertificateCheck = [this, &Session](TStarFtp*, const TTlsCertificate& Certificate, bool& Accept) {
        Accept = !FLogin.AcceptedCertificate.isEmpty() && Certificate.Sha256 == FLogin.AcceptedCertificate;
        if (!Accept)
            Session.FLoginFailure = ChangedCertificateReason();
    };
    Ftp.OnTlsRefused = [](TStarFtp*, bool& ContinuePlain) {
        ContinuePlain = false;
    };
    Ftp.OnLoggedIn = [this, &Session](TStarFtp*) {
        LoggedIn(Session);
    };
    Session.FJobs.OnFtpQuit = [this, &Session](TStarFtp*) {
        Closed(Session);
    };
    Session.FJobs.OnPassive = [this] {
        return !OnPassive || OnPassive();
    };
    Session.FJobs.OnLog = [this, &Session](const QString& Line) {
        if (OnLog)
            OnLog(Session.FNumber, Line.toUtf8());
    };
    QObject::connect(&Session.FIdleTimer, &QTimer::timeout, &FContext, [&Session] {
        if (Session.FState != TRunnerSession::ssIdle)
            return;
        Session.FState = TRunnerSession::ssClosing;
        Session.FFtp.Quit();
    });
}

// A session closed while it logged in (CloseAll) goes at once.
void TRunnerSessions::LoggedIn(TRunnerSession& Session) {
    if (Session.FState == TRunnerSession::ssClosing) {
        Session.FFtp.Quit();
        return;
    }
    Session.FState = TRunnerSession::ssIdle;
    Session.FIdleTimer.start(FIdleSeconds * 1000);
    if (OnSessionReady)
        OnSessionReady();
}

// A server that will not take one more session while others are open (it says so, or it refuses the
// connection) has its limit: the sessions it took carry on. A certificate other than the accepted one
// is never a limit.
void TRunnerSessions::Closed(TRunnerSession& Session) {
    const bool Opening = Session.FState == TRunnerSession::ssOpening;
    Session.FState = TRunnerSession::ssClosing;
    DropLater(Session);
    if (!Opening) {
        if (OnSessionClosed)
            OnSessionClosed(Session);
        return;
    }
    const bool Says = SaysTooMany(Session.FLastReply);
    const bool TooMany = Says || (Count() > 0 && Session.FLoginFailure != ChangedCertificateReason());
    QString Reason = Session.FLoginFailure;
    if (Says)
        Reason =
            QStringLiteral("the server takes no more connections (%1)").arg(DisplayName(Session.FLastReply));
    else if (Reason.isEmpty())
        Reason = ConnectionClosedReason();
    if (TooMany)
        FAllowed = std::max(1, Count());
    // A connection that ended while the engine waited for the greeting may raise no error of its own.
    const FtpError Error = Session.FLoginError == ftpeNone ? ftpeConnectionClosed : Session.FLoginError;
    if (OnOpenFailed)
        OnOpenFailed({Reason, TooMany, Error, Session.FLastReply});
}

// Quit ends a busy session's row with its completion, failed; one still logging in quits once in.
void TRunnerSessions::CloseAll() {
    std::vector<TRunnerSession*> Open;
    for (const auto& Session : FSessions)
        if (Session->FState != TRunnerSession::ssClosing)
            Open.push_back(Session.get());
    for (TRunnerSession* Session : Open) {
        const bool LoggingIn = Session->FState == TRunnerSession::ssOpening;
        Session->FState = TRunnerSession::ssClosing;
        Session->FIdleTimer.stop();
        if (!LoggingIn)
            Session->FFtp.Quit();
    }
}

void TRunnerSessions::DropLater(TRunnerSession& Session) {
    const auto Found = std::find_if(FSessions.begin(), FSessions.end(),
                                    [&Session](const auto& Held) { return Held.get() == &Session; });
    if (Found == FSessions.end())
        return;
    FDropped.splice(FDropped.end(), FSessions, Found);
    QMetaObject::invokeMethod(
        &FContext, [this] { FDropped.clear(); }, Qt::QueuedConnection);
}
