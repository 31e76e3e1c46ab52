// The message loop layer: everything in ftpquay runs on one thread, driven by messages. A
// TMessageTarget stands in for a hidden window: messages posted to it, its one-second timer ticks and
// the socket notifications of its owner all reach one handler (the owner's WndProc), one at a time,
// from the Qt event loop of the thread that created it. Destroying the target drops whatever was still
// queued for it.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

// The message record: number, two 32-bit parameters and a result the handler may set.
struct TMessage {
    std::uint32_t Msg = 0;
    std::uint32_t WParam = 0;
    std::uint32_t LParam = 0;
    std::int32_t Result = 0;
};

constexpr std::uint32_t WM_QUERYENDSESSION = 17;
constexpr std::uint32_t WM_TIMER = 275;
constexpr std::uint32_t WM_USER = 1024;

using TMessageHandler = std::function<void(TMessage&)>;

class TMessageTarget : public QObject {
public:
    explicit TMessageTarget(TMessageHandler handler);
    ~TMessageTarget() override;

    TMessageTarget(const TMessageTarget&) = delete;
    TMessageTarget& operator=(const TMessageTarget&) = delete;

    // Hands a message to the handler now (the platform calling the window procedure).
    void Dispatch(TMessage& message);

    // Queues a message; it reaches the handler later from the loop, after every message posted to
    // this target before it.
    void Post(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);

    // A periodic timer whose ticks arrive as WM_TIMER with the identifier in WParam. Returns the
    // identifier, or 0 when the timer could not be started. Starting an identifier again restarts it.
    std::uint32_t SetTimer(std::uint32_t id, int periodMs);
    bool KillTimer(std::uint32_t id);

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    TMessageHandler FHandler;
    std::uint32_t FTimerIdent = 0; // the one identifier in use (the layer needs only one per target)
    int FQtTimerId = 0;
};

using HWND = TMessageTarget*;

// Win32-shaped entry points over the target, so callers read like the design they implement.
bool PostMessage(HWND target, std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);
std::uint32_t SetTimer(HWND target, std::uint32_t id, int periodMs);
bool KillTimer(HWND target, std::uint32_t id);

// True while a message posted to any target has not been handled yet. Code that hands out
// notifications without going back to the loop stops when it is, so it never overtakes such a message.
bool PostedMessagesWaiting();

// Default processing for a message the handler does not take: nothing happens and Result stays 0.
void DefWindowProc(TMessage& message);

// Handles every message waiting at this moment (socket readiness, posted messages, timer ticks, user
// input) and returns. Called from inside handlers, so handlers nest. A posted message that waits is
// always handled; when none waits, a call within a millisecond of the last round returns at once, so
// that senders may call it before every attempt at next to no cost.
void ProcessMessages();
// The same round, but when nothing waits it first sleeps until something arrives (a socket's
// readiness, a posted message, a timer tick): a handler that waits for one notification costs no
// processor time meanwhile.
void WaitAndProcessMessages();

// Milliseconds on a monotonic clock that starts with the first call; it wraps after 49 days, so compare
// two readings by their difference.
std::uint32_t GetTickCount();

// Runs the main loop until PostQuitMessage and returns its exit code. A quit takes effect once the
// calling handler returns; one requested before the loop runs ends it at once.
int RunMessageLoop();
void PostQuitMessage(int exitCode);
