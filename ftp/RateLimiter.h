// TRateLimiter: one budget of bytes a second that the data connections of any number of sessions
// share, so that together they keep to it (TStarFtp::SetDownloadLimiter, SetUploadLimiter). A token
// bucket: it fills by the time passed since it was last looked at, up to a quarter of a second's worth,
// so that an idle budget never turns into a burst; it goes below empty by what a connection had to
// take at once (the bytes a closing connection still holds), which later waits repay. A connection
// with no budget moves nothing: it asks to be called back (WhenAvailable), and one timer wakes the
// waiters, in the order they asked, once the bucket has filled to its wake level again (a twentieth
// of a second's worth, 2 KiB to 256 KiB). Below that level the bucket counts as empty for a
// connection that wants more than it holds, so no connection goes on a few bytes at a time, round and
// round the loop. Nothing ever spins or blocks.
// 0 bytes a second: no limit. Qt Core only; the thread of its sessions.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <list>
#include <utility>

class TRateLimiter {
public:
    explicit TRateLimiter(std::int64_t BytesPerSecond = 0);

    TRateLimiter(const TRateLimiter&) = delete;
    TRateLimiter& operator=(const TRateLimiter&) = delete;

    // The budget; 0: no limit (the waiters are called back at once).
    std::int64_t BytesPerSecond() const { return FRate; }
    void SetBytesPerSecond(std::int64_t Value);
    bool Limited() const { return FRate > 0; }

    // How many of Wanted bytes may move now: all of them without a limit, 0 when the budget holds
    // less than the wake level and less than Wanted.
    std::int64_t Allowance(std::int64_t Wanted);
    // Bytes that moved come off the budget.
    void Spend(std::int64_t Bytes);
    // Resume is called once there is budget again; one call per wait. Owner names the waiter for
    // Forget.
    void WhenAvailable(const void* Owner, std::function<void()> Resume);
    // The owner no longer waits (its connection closed).
    void Forget(const void* Owner);

    // What the budget has seen: the bytes spent, and how many times a connection had to wait.
    std::int64_t BytesSpent() const { return FBytesSpent; }
    std::int64_t Waits() const { return FWaits; }

private:
    void Refill();
    // The most the bucket holds, and what it must hold before the waiters are woken.
    std::int64_t Capacity() const;
    std::int64_t WakeLevel() const;
    void ScheduleWake();
    void Wake();

    std::int64_t FRate = 0;
    std::int64_t FTokens = 0;
    QElapsedTimer FClock;
    qint64 FLastRefillNs = 0;
    std::list<std::pair<const void*, std::function<void()>>> FWaiters;
    QTimer FWakeTimer;
    std::int64_t FBytesSpent = 0;
    std::int64_t FWaits = 0;
};
