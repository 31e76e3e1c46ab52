#include "net/SocketWatcher.h"

#include "net/Winsock.h"
#include "net/starsock.h"

#include <QCoreApplication>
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

// FD_READs handed out per wake-up of the loop: 64 reads of 2 KiB take well under a millisecond, so
// timers and input still come in at once.
constexpr int MaxReadsPerWakeUp = 64;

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
    if (FMode == wmConnected && !FReadArmed) {
        FReadArmed = true;
        FReadNotifier.setEnabled(true);
    }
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
// their buffers the next FD_READ is handed out here at once, as the loop would give it, for a bounded
// number of rounds: the loop still comes round often enough for timers and input, and a posted
// message that waits is handled before any further data. A read that filled its buffer exactly to the
// end of the data makes the next FD_READ find nothing, which the owner's read reports as would-block;
// Windows Sockets allows such a notification.
void TSocketWatcher::DeliverReads() {
    for (int Round = 0; Round < MaxReadsPerWakeUp; ++Round) {
        switch (FLastRead) {
        case roFilled:
            break;
        case roPeerClosed:
            StopWatching();
            Notify(FD_CLOSE, 0);
            return;
        case roDrained:
            // Whatever came after it woke the loop: only then is the socket asked.
            if (Round > 0 || !DataWaiting())
                return;
            break;
        case roUnknown:
            if (!DataWaiting())
                return;
            break;
        }
        FReadArmed = false;
        if (!Notify(FD_READ, 0))
            return;
        if (!FReadArmed) {
            // Not answered by a read (yet): the next FD_READ waits for one.
            if (FMode == wmConnected)
                FReadNotifier.setEnabled(false);
            return;
        }
        if (FMode != wmConnected || PostedMessagesWaiting())
            return;
    }
}

// A one-byte peek tells data (FD_READ) from the peer's close: orderly (0) or abortive (an error). The
// close is therefore reported only once every byte before it has been read. True when data waits.
bool TSocketWatcher::DataWaiting() {
    char Probe = 0;
    const ssize_t Peeked = ::recv(FSocket, &Probe, 1, MSG_PEEK);
    if (Peeked > 0)
        return true;
    if (Peeked < 0 && IsTransient(errno))
        return false;
    const std::uint16_t Error = Peeked == 0 ? 0 : WsaErrorFromErrno(errno);
    StopWatching();
    Notify(FD_CLOSE, Error);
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
