#include "ftp/RateLimiter.h"

#include <algorithm>

namespace {

// Twenty wake-ups a second at most, and never less than a useful piece of data per wake-up.
constexpr std::int64_t WakesPerSecond = 20;
constexpr std::int64_t SmallestWake = 2048;
constexpr std::int64_t LargestWake = 256 * 1024;

} // namespace

TRateLimiter::TRateLimiter(std::int64_t BytesPerSecond) {
    FClock.start();
    FWakeTimer.setSingleShot(true);
    // A coarse timer may fire early, and the waiters would find too little and wait again.
    FWakeTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FWakeTimer, &QTimer::timeout, [this] { Wake(); });
    SetBytesPerSecond(BytesPerSecond);
}

// A new budget starts full, and whoever waited for the old one tries again.
void TRateLimiter::SetBytesPerSecond(std::int64_t Value) {
    FRate = std::max<std::int64_t>(Value, 0);
    FTokens = Capacity();
    FLastRefillNs = FClock.nsecsElapsed();
    if (!FWaiters.empty())
        ScheduleWake();
}

std::int64_t TRateLimiter::Capacity() const {
    return std::max(FRate / 4, WakeLevel());
}

std::int64_t TRateLimiter::WakeLevel() const {
    return std::clamp(FRate / WakesPerSecond, SmallestWake, LargestWake);
}

void TRateLimiter::Refill() {
    const qint64 Now = FClock.nsecsElapsed();
    const std::int64_t Earned = (Now - FLastRefillNs) * FRate / 1000000000;
    if (Earned <= 0)
        return;
    // Only the time that earned whole bytes is used up, so slow budgets lose nothing to rounding.
    FLastRefillNs += Earned * 1000000000 / FRate;
    FTokens = std::min(FTokens + Earned, Capacity());
}

// A connection goes on only for a useful piece, the wake level's worth or all it wants: the few bytes a
// fast budget earns between two reads would otherwise let it go on a few bytes at a time, round and
// round the loop, where it should wait.
std::int64_t TRateLimiter::Allowance(std::int64_t Wanted) {
    if (!Limited())
        return Wanted;
    Refill();
    if (FTokens < std::min(Wanted, WakeLevel()))
        return 0;
    return std::min(FTokens, Wanted);
}

void TRateLimiter::Spend(std::int64_t Bytes) {
    FBytesSpent += Bytes;
    if (Limited())
        FTokens -= Bytes;
}

void TRateLimiter::WhenAvailable(const void* Owner, std::function<void()> Resume) {
    ++FWaits;
    FWaiters.emplace_back(Owner, std::move(Resume));
    ScheduleWake();
}

void TRateLimiter::Forget(const void* Owner) {
    FWaiters.remove_if([Owner](const auto& Waiter) { return Waiter.first == Owner; });
}

void TRateLimiter::ScheduleWake() {
    if (FWakeTimer.isActive())
        return;
    std::int64_t Ms = 0;
    if (Limited()) {
        Refill();
        const std::int64_t Missing = WakeLevel() - FTokens;
        Ms = Missing <= 0 ? 0 : (Missing * 1000 + FRate - 1) / FRate;
    }
    FWakeTimer.start(static_cast<int>(std::min<std::int64_t>(Ms, 1000)));
}

// Each waiter that was there is called once, unless it was forgotten meanwhile; one that finds the
// budget spent again asks anew, at the back.
void TRateLimiter::Wake() {
    for (std::size_t Left = FWaiters.size(); Left > 0 && !FWaiters.empty(); --Left) {
        const std::function<void()> Resume = std::move(FWaiters.front().second);
        FWaiters.pop_front();
        Resume();
    }
}
