// TSessionKeeper: the browsing session's upkeep. Servers end idle sessions (vsftpd's idle time-out
// answers "421 Timeout." and closes) and networks forget them (a NAT drops the mapping, and the next
// command meets a reset); the user should not have to notice. The keeper knows whether the session the
// user opened is still wanted: from the login until the user disconnects or connects elsewhere. When
// such a session ends without the user asking, it is lost: the next command the user gives logs in
// again on the same engine (same server, port, user, password and security, back into the directory
// last listed) with a line in the log, and runs once the listing is in. A command that was under way
// when the session went (the engine reported the connection's end, a reset, a reply time-out or a 421)
// is repeated once on the new session; a second loss is reported as usual. A command that must not run
// twice (a raw command line, which may delete or rename) is never repeated: a session that looks open
// is asked for a NOOP first, so that a loss found by the NOOP logs in again before the command has
// gone anywhere, and the command then goes once.
//
// With a keep-alive interval (off by default) an idle session sends NOOP once that long has passed
// without a command, so the server's idle time-out never comes.
//
// The window hands every command of its own to Run (the engine call, with what the user chose already
// in it) and tells the keeper of the login, the user's disconnect, the listing shown, errors and the
// session's end. No widgets; Qt Core only; the user-interface thread.
#pragma once

#include "ftp/Ftp.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

// Whether a command the session's end cut short runs again on the new login.
enum TRepeatRule : std::uint8_t {
    rrRepeat, // running it twice does no harm: a folder entered, a listing, a change of modes
    rrOnce,   // it must not run twice: a raw command line
};

class TSessionKeeper {
public:
    explicit TSessionKeeper(TStarFtp& Ftp);

    TSessionKeeper(const TSessionKeeper&) = delete;
    TSessionKeeper& operator=(const TSessionKeeper&) = delete;

    // A line for the protocol log.
    std::function<void(const QString& Line)> OnLog;
    // A new login starts on the engine: the window shows that a command runs.
    std::function<void()> OnReconnecting;
    // Whether the window is idle now, so that a keep-alive may go.
    std::function<bool()> OnIdle;
    // A keep-alive ended; rows queued meanwhile may start.
    std::function<void()> OnKeepAliveDone;

    // Seconds of quiet before a NOOP; 0 (the default) sends none.
    void SetKeepAlive(int Seconds);
    int KeepAlive() const { return FKeepAliveSeconds; }

    // The session came up (a login succeeded): it is wanted until the user ends it.
    void LoggedIn();
    // The user disconnects or opens another session: nothing is reconnected.
    void UserEnded();
    // The directory the last listing named, where a new login goes back to.
    void Listed(const QByteArray& Directory) { FDirectory = Directory; }
    // What the engine reports, for the reason in the log and the keep-alive's clock.
    void NoteInfo(FtpInfo Info, const QByteArray& AddInfo);

    // Whether the session is lost and the next command would log in again.
    bool Lost() const { return FWanted && FLost && !FFtp.Connected(); }
    // Whether a command may be given now: a session is open, or a lost one can be opened again.
    bool Usable() const { return FFtp.Connected() || Lost(); }
    // Runs the command on the session: now when it is open (after a keep-alive under way), or after a
    // new login when it is lost. False when there is no session to run it on.
    bool Run(const std::function<void()>& Command, TRepeatRule Rule = rrRepeat);
    // The command given last has ended (its listing is shown, it failed on its own, or its rows are
    // queued): a later loss does not repeat it.
    void Ended();
    // The listing is shown: a command that waited for a new login runs now (true then), or the
    // command given last has ended.
    bool ListingShown();
    // An error the engine reported: true when it only tells that the session went while a command ran
    // that will be repeated, so the window logs it instead of showing it.
    bool AbsorbsError(FtpError Error, const QString& Message);
    // The session ended. True when it was lost (the user did not end it); then a command that was
    // running is repeated on a new login, which has started already.
    bool SessionEnded();
    // A new login of the lost session is under way: what the user accepted for it stands.
    bool Reconnecting() const { return FReconnecting; }
    // Whether the command given last would run again if the session ended now: a job the end cuts
    // short need not report what it did not do.
    bool RepeatsOnEnd() const;
    // Why the session was lost, for the window's remote caption; empty while it is not.
    const QString& LostReason() const { return FLostReason; }

private:
    void Reconnect();
    void KeepAliveTick();
    void KeepAliveWaitTick();
    void Start(const std::function<void()>& Command, TRepeatRule Rule);
    void StartNoop();
    bool LossError(FtpError Error) const;
    void Log(const QString& Line) const;

    TStarFtp& FFtp;
    bool FWanted = false;
    bool FLost = false;
    bool FReconnecting = false;
    QString FLostReason;
    QByteArray FDirectory;
    QByteArray FLastReply;
    // The command given last, while it runs or waits for a login; whether its one repeat is spent.
    std::function<void()> FCommand;
    bool FRepeated = false;
    bool FWaitsForLogin = false;
    TRepeatRule FRule = rrRepeat;
    // A loss under a command was absorbed; the session is on its way down.
    bool FAbsorbing = false;
    // The engine connected since the session's end was last reported.
    bool FConnectedSinceEnd = false;
    // The new login has gone to the engine: the next end is its failure.
    bool FLoginStarted = false;
    // The new login starts from the message loop, not from inside the engine's report of the end.
    QTimer FReconnectLater;

    int FKeepAliveSeconds = 0;
    QTimer FKeepAlive;
    QElapsedTimer FSinceSent;
    bool FNoopRunning = false;
    // A command given while a NOOP ran (a keep-alive, or the one before a command that must not run
    // twice), started once the engine is free, or on the new login when the NOOP met the session's end.
    std::function<void()> FAfterNoop;
    TRepeatRule FAfterNoopRule = rrRepeat;
    QTimer FNoopWait;
};
