#include "net/SocketWatcher.h"

#include "net/Winsock.h"
#include "net/starsock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <cerrno>
#include <sys/socket.h>

namespace {

// The FD_WRITE that a connection announces once it is usable. It is posted to the watcher itself, so a
// watcher released before the loop comes round takes it along.
QEvent::Type UsableEventType() {
    static const auto Type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return Type;
}

// The FD_READ that bytes left in the owner's buffer are due when a wake-up's share is used up.
QEvent::Type ResumeReadsEventType() {
    static const auto Type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return Type;
}

// FD_READs handed out per wake-up of the loop, and the time they may take: a handler may move a large
// chunk, so the time bounds them too, and timers and input still come in at once.
constexpr int MaxReadsPerWakeUp = 64;
constexpr std::int64_t MaxReadTimePerWakeUpNs = 5'000'000;

bool IsTransient(int Error) {
    return Error == EAGAIN || Error == EWOULDBLOCK || Error == EINTR;
}

} // namespace

TSocketWatcher::TSocketWatcher(int Socket, HWND Target) : FSocket(Socket), FTarget(Target) {
    FReadNotifier.setSocket(Socket);
    FWriteNotifier.setSocket(Socket);
    connect(&FReadNotifier, &QSocketNotifier::activated, this, &TSocketWatcher::ReadActivated);
    connect(&FWriteNotifier, &QSocketNotifier::activated, this, &TSocketWatcher::WriteActivated);
}

void TSocketWatcher::Select(std::uint16_t Events) {
    StopWatching();
    if ((Events & FD_CONNECT) != 0) {
        FMode = wmConnecting;
        FWriteNotifier.setEnabled(true);
    } else if ((Events & FD_ACCEPT) != 0) {
        FMode = wmListening;
        FReadNotifier.setEnabled(true);
    } else if ((Events & (FD_READ | FD_WRITE | FD_CLOSE)) != 0) {
        EnterConnected();
    }
}

void TSocketWatcher::ReadTaken(TReadOutcome Outcome) {
    FLastRead = Outcome;
    if (FMode != wmConnected)
        return;
    if (!FReadArmed) {
        FReadArmed = true;
        FReadNotifier.setEnabled(true);
    }
    // Bytes in the owner's buffer wake nothing by themselves. Inside DeliverReads this is taken care of
    // at once; a read from anywhere else (or a wake-up's share used up) leaves them to the loop.
    if (Outcome == roBuffered && !FDelivering)
        ResumeBufferedReads();
}

void TSocketWatcher::ResumeBufferedReads() {
    if (FResumePosted)
        return;
    FResumePosted = true;
    QCoreApplication::postEvent(this, new QEvent(ResumeReadsEventType()));
}

void TSocketWatcher::SendBlocked() {
    if (FMode == wmConnected) {
        FWriteNotifier.setEnabled(true);
    }
}

void TSocketWatcher::AcceptTaken() {
    if (FMode == wmListening) {
        FReadNotifier.setEnabled(true);
    }
}

void TSocketWatcher::Release() {
    StopWatching();
    FTarget = nullptr;
    FReleased = true;
    if (FDispatchDepth == 0) {
        delete this;
    }
}

bool TSocketWatcher::event(QEvent* e) {
    if (e->type() == ResumeReadsEventType()) {
        FResumePosted = false;
        if (FMode == wmConnected && FReadArmed && FLastRead == roBuffered)
            DeliverReads();
        return true;
    }
    if (e->type() != UsableEventType()) {
        return QObject::event(e);
    }
    if (FMode == wmConnected) {
        Notify(FD_WRITE, 0);
    }
    return true;
}

void TSocketWatcher::ReadActivated() {
    if (FMode == wmListening) {
        FReadNotifier.setEnabled(false);
        Notify(FD_ACCEPT, 0);
        return;
    }
    if (!FReadArmed) {
        // The FD_READ already offered has not been answered by a read; a nested loop woke us.
        FReadNotifier.setEnabled(false);
        return;
    }
    DeliverReads();
}

// One wake-up of the loop costs far more than the read it leads to, so while the owner's reads fill
// their buffers, or leave bytes in the owner's own buffer, the next FD_READ is handed out here at once,
// as the loop would give it, for a bounded number of rounds and time: the loop still comes round often
// enough for timers and input, and a posted message that waits is handled before any further data.
// A read that filled its buffer exactly to the end of the data makes the next FD_READ find nothing,
// which the owner's read reports as would-block; Windows Sockets allows such a notification.
void TSocketWatcher::DeliverReads() {
    FDelivering = true;
    if (!DeliverReadRounds())
        return;
    FDelivering = false;
    if (FMode == wmConnected && FReadArmed && FLastRead == roBuffered)
        ResumeBufferedReads();
}

// False when the watcher was released by a notification and is gone.
bool TSocketWatcher::DeliverReadRounds() {
    QElapsedTimer Started;
    Started.start();
    for (int Round = 0; Round < MaxReadsPerWakeUp; ++Round) {
        switch (FLastRead) {
        case roFilled:
        case roBuffered:
            break;
        case roPeerClosed:
            StopWatching();
            return Notify(FD_CLOSE, 0);
        case roDrained:
        case roUnknown: {
            // After a drained read, whatever came after it woke the loop: only then is the socket asked.
            if (FLastRead == roDrained && Round > 0)
                return true;
            bool Alive = true;
            if (!DataWaiting(Alive))
                return Alive;
            break;
        }
        }
        FReadArmed = false;
        if (!Notify(FD_READ, 0))
            return false;
        if (!FReadArmed) {
            // Not answered by a read (yet): the next FD_READ waits for one.
            if (FMode == wmConnected)
                FReadNotifier.setEnabled(false);
            return true;
        }
        if (FMode != wmConnected || PostedMessagesWaiting() ||
            Started.nsecsElapsed() > MaxReadTimePerWakeUpNs)
            return true;
    }
    return true;
}

// A one-byte peek tells data (FD_READ) from the peer's close: orderly (0) or abortive (an error). The
// close is therefore reported only once every byte before it has been read. True when data waits;
// Alive turns false when the close's handler released the watcher.
bool TSocketWatcher::DataWaiting(bool& Alive) {
    char Probe = 0;
    const ssize_t Peeked = ::recv(FSocket, &Probe, 1, MSG_PEEK);
    if (Peeked > 0)
        return true;
    if (Peeked < 0 && IsTransient(errno))
        return false;
    const std::uint16_t Error = Peeked == 0 ? 0 : WsaErrorFromErrno(errno);
    StopWatching();
    Alive = Notify(FD_CLOSE, Error);
    return false;
}

void TSocketWatcher::WriteActivated() {
    FWriteNotifier.setEnabled(false);
    if (FMode == wmConnecting) {
        ConnectFinished();
    } else if (FMode == wmConnected) {
        Notify(FD_WRITE, 0);
    }
}

void TSocketWatcher::ConnectFinished() {
    int Error = 0;
    socklen_t Length = sizeof Error;
    if (::getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) {
        Error = errno;
    }
    if (Error != 0) {
        StopWatching();
    } else {
        EnterConnected();
    }
    Notify(FD_CONNECT, WsaErrorFromErrno(Error));
}

void TSocketWatcher::EnterConnected() {
    FMode = wmConnected;
    FReadArmed = true;
    FReadNotifier.setEnabled(true);
    QCoreApplication::postEvent(this, new QEvent(UsableEventType()));
}

void TSocketWatcher::StopWatching() {
    FMode = wmNone;
    FLastRead = roUnknown;
    FReadArmed = false;
    FReadNotifier.setEnabled(false);
    FWriteNotifier.setEnabled(false);
}

// Hands one notification to the target. Returns false when the watcher was released meanwhile; it is
// then gone, or goes as soon as the outermost of its running notifications returns.
bool TSocketWatcher::Notify(std::uint16_t Event, std::uint16_t Error) {
    TMessage Message{WM_SOCKETEVENT, static_cast<std::uint32_t>(FSocket),
                     Event | static_cast<std::uint32_t>(Error) << 16, 0};
    ++FDispatchDepth;
    FTarget->Dispatch(Message);
    --FDispatchDepth;
    if (!FReleased) {
        return true;
    }
    if (FDispatchDepth == 0) {
        delete this;
    }
    return false;
}

void TSocketWatcherRelease::operator()(TSocketWatcher* Watcher) const {
    Watcher->Release();
}
