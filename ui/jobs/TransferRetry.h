// The transfer queue's retries: which failures are worth another try, and how long a row waits before
// it. A failure the network or a busy server caused (a connection dropped, reset or closed, a reply
// that never came, a 4xx reply) goes away by itself, so the row tries again, a few times, each time
// waiting twice as long; one the server or the disk meant (a 5xx reply, a local file that cannot be
// read or written, a certificate other than the accepted one, a resumed upload of the wrong size)
// would fail the same way again, so the row fails at once. Qt Core only, no state.
#pragma once

#include "ftp/FtpTypes.h"

#include <QByteArray>
#include <algorithm>

// Whether the row that failed with Error (ftpeNone when the engine reported none) and whose last reply
// from the server was LastReply (its final line; empty when none came) may succeed if tried again.
bool IsTransientFailure(FtpError Error, const QByteArray& LastReply);

// How often and how soon a row is tried again. The delay doubles from FirstDelay at each try, up to
// MostDelay, counted in Unit milliseconds: seconds for the user, far less in tests.
struct TRetryPolicy {
    static constexpr int MostDelay = 60;

    int Count = 5;      // tries after the first; 0: none
    int FirstDelay = 2; // before the first retry
    int UnitMs = 1000;

    // The wait before retry number Try (from 1), in milliseconds.
    int DelayMs(int Try) const {
        int Delay = std::max(FirstDelay, 0);
        for (int Step = 1; Step < Try && Delay < MostDelay; ++Step)
            Delay *= 2;
        return std::min(Delay, MostDelay) * UnitMs;
    }
};
