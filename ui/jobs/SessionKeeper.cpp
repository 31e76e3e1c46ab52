#include "ui/jobs/SessionKeeper.h"

#include "ui/texts/EntryNames.h"

#include <QObject>
#include <algorithm>
#include <utility>

namespace {

// How often an idle session looks whether its keep-alive is due.
constexpr int KeepAliveCheckMs = 1000;
// How often a command given during a keep-alive looks whether the engine is free again; the NOOP's
// reply comes within the engine's reply time-out, or the session ends.
constexpr int KeepAliveWaitMs = 10;

// The last line of a reply as the engine handed it on.
QByteArray LastLine(const QByteArray& Reply) {
    const QList<QByteArray> Lines = Reply.trimmed().split('\n');
    return Lines.isEmpty() ? QByteArray() : Lines.last().trimmed();
}

} // namespace

TSessionKeeper::TSessionKeeper(TStarFtp& Ftp) : FFtp(Ftp) {
    FKeepAlive.setInterval(KeepAliveCheckMs);
    QObject::connect(&FKeepAlive, &QTimer::timeout, [this] { KeepAliveTick(); });
    FNoopWait.setInterval(KeepAliveWaitMs);
    QObject::connect(&FNoopWait, &QTimer::timeout, [this] { KeepAliveWaitTick(); });
    FReconnectLater.setSingleShot(true);
    FReconnectLater.setInterval(0);
    QObject::connect(&FReconnectLater, &QTimer::timeout, [this] { Reconnect(); });
    FSinceSent.start();
}

void TSessionKeeper::SetKeepAlive(int Seconds) {
    FKeepAliveSeconds = std::max(0, Seconds);
    if (FKeepAliveSeconds > 0)
        FKeepAlive.start();
    else
        FKeepAlive.stop();
}

void TSessionKeeper::LoggedIn() {
    FLoginStarted = false;
    FWanted = true;
    FLost = false;
    FReconnecting = false;
    FLostReason.clear();
}

void TSessionKeeper::UserEnded() {
    FLoginStarted = false;
    FWanted = false;
    FLost = false;
    FReconnecting = false;
    FLostReason.clear();
    FCommand = nullptr;
    FWaitsForLogin = false;
    FAfterNoop = nullptr;
    FReconnectLater.stop();
}

void TSessionKeeper::NoteInfo(FtpInfo Info, const QByteArray& AddInfo) {
    if (Info == ftpiConnected)
        FConnectedSinceEnd = true;
    else if (Info == ftpiSent)
        FSinceSent.restart();
    else if (const QByteArray Line = LastLine(AddInfo); Info == ftpiReceived && !Line.isEmpty())
        FLastReply = Line;
}

bool TSessionKeeper::Run(const std::function<void()>& Command, TRepeatRule Rule) {
    if (FFtp.Connected()) {
        if (FNoopRunning && FFtp.Busy()) {
            FAfterNoop = Command;
            FAfterNoopRule = Rule;
            return true;
        }
        // A session that looks open may be gone (a NAT forgot it); only a NOOP's answer tells.
        if (Rule == rrOnce) {
            FCommand = nullptr;
            FAfterNoop = Command;
            FAfterNoopRule = Rule;
            StartNoop();
            return true;
        }
        Start(Command, Rule);
        return true;
    }
    if (!Lost() || FReconnecting)
        return false;
    // The loss was found by this command: the new login is its one repeat.
    FCommand = Command;
    FRule = Rule;
    FRepeated = true;
    FWaitsForLogin = true;
    Reconnect();
    return true;
}

void TSessionKeeper::Start(const std::function<void()>& Command, TRepeatRule Rule) {
    FCommand = Command;
    FRule = Rule;
    FRepeated = false;
    Command();
}

void TSessionKeeper::Ended() {
    if (!FWaitsForLogin)
        FCommand = nullptr;
}

bool TSessionKeeper::ListingShown() {
    if (!FWaitsForLogin) {
        FCommand = nullptr;
        return false;
    }
    FWaitsForLogin = false;
    if (const std::function<void()> Command = FCommand)
        Command();
    return true;
}

// A 421 is the server's word that it is closing the session (RFC 959 4.2), whatever the command.
bool TSessionKeeper::LossError(FtpError Error) const {
    switch (Error) {
    case ftpeConnectionClosed:
    case ftpeConnectionReset:
    case ftpeConnectionAborted:
    case ftpeReplyTimeout:
        return true;
    default:
        return FLastReply.startsWith("421");
    }
}

bool TSessionKeeper::RepeatsOnEnd() const {
    return FWanted && FCommand && !FRepeated && !FWaitsForLogin && FRule == rrRepeat;
}

// Once a loss is absorbed, what else the engine reports on the way down is part of it.
bool TSessionKeeper::AbsorbsError(FtpError Error, const QString& Message) {
    if (FReconnecting) {
        // The new login failed: the window shows why, and the command waiting for it is dropped.
        FReconnecting = false;
        FLoginStarted = false;
        FWaitsForLogin = false;
        FCommand = nullptr;
        return false;
    }
    // An error while nothing ran is the session breaking under the user (vsftpd writes its idle
    // time-out's 421 in clear into a TLS session): its end follows, and the next command reconnects.
    const bool Idle = FWanted && !FFtp.Busy() && !FWaitsForLogin;
    const bool UnderCommand = RepeatsOnEnd() && LossError(Error);
    // A NOOP's loss costs nothing: what waited for it runs on the new login.
    const bool UnderNoop = FWanted && FNoopRunning && LossError(Error);
    if (!FAbsorbing && !Idle && !UnderCommand && !UnderNoop)
        return false;
    FAbsorbing = true;
    Log(Message);
    return true;
}

bool TSessionKeeper::SessionEnded() {
    FNoopRunning = false;
    FNoopWait.stop();
    FAbsorbing = false;
    if (!FWanted)
        return false;
    const bool NewEnd = std::exchange(FConnectedSinceEnd, false);
    if (FReconnecting && std::exchange(FLoginStarted, false)) {
        FLost = true;
        // The new login ended before the server took it; the engine may have said why, but a server
        // that closes before its greeting makes it say nothing. The next command tries again.
        FReconnecting = false;
        FWaitsForLogin = false;
        FCommand = nullptr;
        FLostReason = QStringLiteral("connecting again failed");
        Log(QStringLiteral("Connecting again to %1 failed; the next command tries again")
                .arg(DisplayName(FFtp.FtpServer())));
        return true;
    }
    // A second report of the same end changes nothing.
    if (!NewEnd)
        return FLost;
    FLost = true;
    FLostReason = FLastReply.startsWith('4')
                      ? QStringLiteral("the server closed the session (%1)").arg(DisplayName(FLastReply))
                      : QStringLiteral("the connection was lost");
    // A command that waited for a NOOP never went out: it runs on the new login whatever its rule.
    if (const std::function<void()> Waiting = std::exchange(FAfterNoop, nullptr)) {
        FCommand = Waiting;
        FRule = rrRepeat;
        FRepeated = false;
        FWaitsForLogin = false;
    }
    const bool Repeat = RepeatsOnEnd();
    Log(QStringLiteral("Disconnected: %1; %2")
            .arg(FLostReason, Repeat ? QStringLiteral("connecting again to repeat the command")
                                     : QStringLiteral("the next command connects again")));
    if (Repeat) {
        FRepeated = true;
        FWaitsForLogin = true;
        FReconnecting = true;
        FReconnectLater.start();
    }
    return true;
}

void TSessionKeeper::Reconnect() {
    FReconnecting = true;
    FLoginStarted = true;
    Log(QStringLiteral("Connecting again to %1").arg(DisplayName(FFtp.FtpServer())));
    if (OnReconnecting)
        OnReconnecting();
    FFtp.SetInitialDirectory(FDirectory);
    FFtp.Login();
}

void TSessionKeeper::KeepAliveTick() {
    if (FKeepAliveSeconds <= 0 || FNoopRunning || !FFtp.Connected() || FFtp.Busy() || (OnIdle && !OnIdle()))
        return;
    if (FSinceSent.elapsed() < qint64(FKeepAliveSeconds) * 1000)
        return;
    StartNoop();
}

void TSessionKeeper::StartNoop() {
    FNoopRunning = true;
    FNoopWait.start();
    FFtp.Noop();
}

void TSessionKeeper::KeepAliveWaitTick() {
    if (FFtp.Connected() && FFtp.Busy())
        return;
    FNoopWait.stop();
    FNoopRunning = false;
    // On a session that ended, what waited goes with the report of the end (SessionEnded).
    if (!FFtp.Connected())
        return;
    if (const std::function<void()> Command = std::exchange(FAfterNoop, nullptr))
        Start(Command, FAfterNoopRule);
    if (OnKeepAliveDone)
        OnKeepAliveDone();
}

void TSessionKeeper::Log(const QString& Line) const {
    if (OnLog)
        OnLog(Line);
}
