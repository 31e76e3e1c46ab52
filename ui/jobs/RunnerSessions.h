// TRunnerSessions: the queue runner's own connections, so that the queue never holds the browsing
// connection. Each is an engine (TStarFtp) logged in as the browsing connection is (TSessionLogin: the
// same host, port, security, user and password, the password in memory only), opened when a row needs
// one and none is idle, used row after row, and closed with QUIT once it has been idle for a short
// while. At most Limit() are open; a server that refuses one at login as too many (a 421, or a reply
// that says "too many", or any refusal but a certificate's while others are open) lowers that, for
// the rest of the run, to the sessions it did take.
//
// A session's certificate must be the one the user accepted for the browsing connection: one that
// fails verification and is not that one is refused, without a question, and the session's open fails
// with that reason. All the sessions share one budget for downloads and one for uploads (0 bytes a
// second unless set: no limit). Everything runs on the user-interface thread; no widgets.
#pragma once

#include "ftp/Ftp.h"
#include "ftp/RateLimiter.h"
#include "ui/jobs/RemoteJobs.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

// How a runner session logs in.
struct TSessionLogin {
    QByteArray Host;
    std::uint16_t Port = 21;
    // The browsing connection's outcome, not its wish: TLS required once it was encrypted, plain FTP
    // once the user went on without, so that no session asks again.
    TFtpSecurity Security = ftpsecPlain;
    TFtpTlsVersion TlsVersion = ftptlsAny;
    QByteArray User;
    QByteArray Password;
    QByteArray Account;
    // A PEM file of the CA certificates trusted instead of the system's store; empty: the system's.
    QByteArray TrustedCertificates;
    // The SHA-256 of the certificate the user accepted for the browsing connection although it did not
    // verify; empty when it verified (or there was none).
    QByteArray AcceptedCertificate;
    std::int32_t TimeOutReply = 30;

    bool operator==(const TSessionLogin& Other) const = default;
};

// The reason a session's open fails when its server shows a certificate other than the accepted one.
QString ChangedCertificateReason();

// Why a session's login failed.
struct TOpenFailure {
    QString Reason;            // as the user reads it
    bool TooMany = false;      // the server takes no more connections: the limit is lower now
    FtpError Error = ftpeNone; // the engine's first error of the login; ftpeNone when it raised none
    QByteArray LastReply;      // the final line of the server's last reply; empty when none came
};

class TRunnerSession {
public:
    TRunnerSession(int Number, const TSessionLogin& Login);

    TRunnerSession(const TRunnerSession&) = delete;
    TRunnerSession& operator=(const TRunnerSession&) = delete;

    TStarFtp& Ftp() { return FFtp; }
    TRemoteJobs& Jobs() { return FJobs; }
    // Its number among the run's sessions, from 1, for the log.
    int Number() const { return FNumber; }
    // The server's current directory for this session, as the runner last set it; empty when unknown.
    const QByteArray& Directory() const { return FDirectory; }
    void SetDirectory(const QByteArray& Value) { FDirectory = Value; }

private:
    friend class TRunnerSessions;

    enum TSessionState : std::uint8_t {
        ssOpening = 0, // logging in
        ssIdle = 1,    // logged in, waiting for a row
        ssBusy = 2,    // a row runs on it
        ssClosing = 3, // QUIT is out, or the connection is gone
    };

    int FNumber;
    TStarFtp FFtp;
    TRemoteJobs FJobs{FFtp};
    TSessionState FState = ssOpening;
    QByteArray FDirectory;
    // Why the login failed, as the user reads it, and whether it was for too many connections.
    QString FLoginFailure;
    FtpError FLoginError = ftpeNone;
    QByteArray FLastReply;
    QTimer FIdleTimer;
};

class TRunnerSessions {
public:
    TRunnerSessions();
    ~TRunnerSessions();

    TRunnerSessions(const TRunnerSessions&) = delete;
    TRunnerSessions& operator=(const TRunnerSessions&) = delete;

    // Sessions open from now on log in so; the open ones close.
    void SetLogin(const TSessionLogin& Login);
    // No more sessions: the open ones close (a running row's with it).
    void Forget();
    bool HasLogin() const { return !FLogin.Host.isEmpty(); }
    const TSessionLogin& Login() const { return FLogin; }

    // How many sessions may be open, 1 to 10.
    int Limit() const { return FLimit; }
    void SetLimit(int Count);
    // The limit, or fewer when the server refused one as too many in this run.
    int Allowed() const { return FAllowed; }
    // A new run tries the whole limit again.
    void ResetAllowed() { FAllowed = FLimit; }
    // The speed limits of all the sessions together, in bytes a second (0: none).
    TRateLimiter& DownloadLimiter() { return FDownloadLimiter; }
    TRateLimiter& UploadLimiter() { return FUploadLimiter; }
    // Seconds an idle session stays open (10 unless set).
    void SetIdleSeconds(int Seconds) { FIdleSeconds = Seconds; }

    // An idle logged-in session, now the caller's until Release; null when none is idle.
    TRunnerSession* TakeIdle();
    // Starts logging in one more session; false when the allowed number are open or opening.
    bool OpenOne();
    void Release(TRunnerSession& Session);
    int Opening() const;
    // Sessions open or opening.
    int Count() const;

    // A session logged in and is idle.
    std::function<void()> OnSessionReady;
    // A session's login failed.
    std::function<void(const TOpenFailure& Failure)> OnOpenFailed;
    // A session's connection went; its running row heard of it first.
    std::function<void(TRunnerSession& Session)> OnSessionClosed;
    // The sessions' dialogue with the server, a line at a time, each with its session's number.
    std::function<void(int Session, const QByteArray& Text)> OnLog;
    // Whether data connections are passive (true unless set).
    std::function<bool()> OnPassive;

private:
    void Wire(TRunnerSession& Session);
    void LoggedIn(TRunnerSession& Session);
    void Closed(TRunnerSession& Session);
    void CloseAll();
    // The engine raised the event that ends it: it goes from the message loop, not from under itself.
    void DropLater(TRunnerSession& Session);

    TSessionLogin FLogin;
    int FLimit = 1;
    int FAllowed = 1;
    int FIdleSeconds = 10;
    int FLastNumber = 0;
    // Before the sessions, which use them to their end.
    TRateLimiter FDownloadLimiter;
    TRateLimiter FUploadLimiter;
    std::list<std::unique_ptr<TRunnerSession>> FSessions;
    std::list<std::unique_ptr<TRunnerSession>> FDropped;
    // Context of the queued drops; declared last so it goes first and drops calls still queued.
    QObject FContext;
};
