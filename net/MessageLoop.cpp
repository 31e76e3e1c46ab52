#include "net/MessageLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimerEvent>

namespace {

QEvent::Type PostedMessageType() {
    static const auto Type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return Type;
}

// Posted messages not yet handled (or dropped with their target), across all targets.
int WaitingMessages = 0;

// A message waiting in the loop's queue; Qt keeps the queue in posting order per thread and drops the
// events of a receiver that is destroyed.
class TPostedMessage final : public QEvent {
public:
    explicit TPostedMessage(const TMessage& Posted) : QEvent(PostedMessageType()), Message(Posted) {
        ++WaitingMessages;
    }
    ~TPostedMessage() override { --WaitingMessages; }

    TPostedMessage(const TPostedMessage&) = delete;
    TPostedMessage& operator=(const TPostedMessage&) = delete;

    TMessage Message;
};

// A quit stays pending like a queued quit message: until the main loop has ended on it, even when it was
// requested before the loop started.
struct TQuitRequest {
    bool Pending = false;
    int ExitCode = 0;
};

// A round of the loop polls every source the loop watches, which costs far more than the send it comes
// before, and senders ask for one before every attempt. So a round is taken at once when a posted
// message waits, and otherwise once a slice has passed since the last round: input, timer ticks and
// socket readiness then wait at most that long.
constexpr qint64 PumpSliceNs = 1'000'000;

QElapsedTimer& LastPumpRound() {
    static QElapsedTimer Clock;
    return Clock;
}

TQuitRequest& QuitRequest() {
    static TQuitRequest Request;
    return Request;
}

} // namespace

TMessageTarget::TMessageTarget(TMessageHandler handler) : FHandler(std::move(handler)) {}

TMessageTarget::~TMessageTarget() = default;

void TMessageTarget::Dispatch(TMessage& message) {
    if (FHandler) {
        FHandler(message);
    }
}

void TMessageTarget::Post(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    QCoreApplication::postEvent(this, new TPostedMessage(TMessage{msg, wParam, lParam, 0}));
}

std::uint32_t TMessageTarget::SetTimer(std::uint32_t id, int periodMs) {
    if (FQtTimerId != 0) {
        killTimer(FQtTimerId);
        FQtTimerId = 0;
    }
    // Time-outs are counted in ticks, so a tick must not drift by the coarse timer's 5 percent.
    FQtTimerId = startTimer(periodMs, Qt::PreciseTimer);
    if (FQtTimerId == 0) {
        return 0;
    }
    FTimerIdent = id;
    return id;
}

bool TMessageTarget::KillTimer(std::uint32_t id) {
    if (FQtTimerId == 0 || id != FTimerIdent) {
        return false;
    }
    killTimer(FQtTimerId);
    FQtTimerId = 0;
    return true;
}

bool TMessageTarget::event(QEvent* e) {
    if (e->type() == PostedMessageType()) {
        Dispatch(static_cast<TPostedMessage*>(e)->Message);
        return true;
    }
    return QObject::event(e);
}

void TMessageTarget::timerEvent(QTimerEvent* e) {
    if (e->timerId() != FQtTimerId) {
        QObject::timerEvent(e);
        return;
    }
    TMessage Tick{WM_TIMER, FTimerIdent, 0, 0};
    Dispatch(Tick);
}

bool PostMessage(HWND target, std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (target == nullptr) {
        return false;
    }
    target->Post(msg, wParam, lParam);
    return true;
}

std::uint32_t SetTimer(HWND target, std::uint32_t id, int periodMs) {
    return target != nullptr ? target->SetTimer(id, periodMs) : 0;
}

bool KillTimer(HWND target, std::uint32_t id) {
    return target != nullptr && target->KillTimer(id);
}

bool PostedMessagesWaiting() {
    return WaitingMessages > 0;
}

void DefWindowProc(TMessage&) {}

std::uint32_t GetTickCount() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return static_cast<std::uint32_t>(clock.elapsed());
}

void ProcessMessages() {
    QElapsedTimer& LastRound = LastPumpRound();
    if (!PostedMessagesWaiting() && LastRound.isValid() && LastRound.nsecsElapsed() < PumpSliceNs) {
        return;
    }
    LastRound.start();
    QCoreApplication::processEvents();
    // Ending the loop wakes it once; a nested round after the quit takes that wake-up, and the loop
    // further out, which delivers posted messages before it waits, would then sleep on. Wake it again.
    if (QuitRequest().Pending) {
        QAbstractEventDispatcher::instance()->interrupt();
    }
}

void WaitAndProcessMessages() {
    LastPumpRound().start();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (QuitRequest().Pending) {
        QAbstractEventDispatcher::instance()->interrupt();
    }
}

int RunMessageLoop() {
    TQuitRequest& Quit = QuitRequest();
    if (!Quit.Pending) {
        Quit.ExitCode = QCoreApplication::exec();
    }
    Quit.Pending = false;
    return Quit.ExitCode;
}

void PostQuitMessage(int exitCode) {
    QuitRequest() = TQuitRequest{true, exitCode};
    QCoreApplication::exit(exitCode);
}
