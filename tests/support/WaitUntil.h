// WaitUntil: runs the real event loop (as the program's main loop does) until a condition holds or the
// time is up. QTest::qWait and QTRY_* sleep between rounds of the loop, which throttles a busy data
// connection to one read per round; this does not.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <functional>

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return condition();
}
