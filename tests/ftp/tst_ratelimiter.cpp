// The shared budget on its own: what it allows, the debt a closing connection leaves, and its call
// backs (in order, none for a waiter that went, all at once when the limit is lifted). No timing is
// asserted: waits are bounded, and only what happened is checked.
#include "ftp/RateLimiter.h"

#include <QList>
#include <QTest>

class TestRateLimiter : public QObject {
    Q_OBJECT
private slots:
    void allowance_data();
    void allowance();
    void forgottenWaiterIsNotCalled();
    void liftedLimitWakesAtOnce();
};

void TestRateLimiter::allowance_data() {
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("spent");
    QTest::addColumn<qint64>("wanted");
    QTest::addColumn<qint64>("allowed");
    // No limit: whatever is wanted, debt or not.
    QTest::newRow("no limit") << qint64(0) << qint64(1 << 30) << qint64(1 << 20) << qint64(1 << 20);
    // A full bucket holds a quarter of a second's worth.
    QTest::newRow("full bucket") << qint64(400000) << qint64(0) << qint64(1 << 20) << qint64(100000);
    QTest::newRow("less than the bucket") << qint64(400000) << qint64(0) << qint64(5000) << qint64(5000);
    // Seconds of debt (a closing connection's last bytes) are not repaid while the test runs.
    QTest::newRow("in debt") << qint64(400000) << qint64(4000000) << qint64(1 << 20) << qint64(0);
    // 100 bytes a second: the bucket holds the smallest wake level (2048), and takes 20 s to earn it
    // again. A few bytes left are no allowance for a connection that wants more (it waits, rather
    // than going on a few bytes at a time), but they are for one that wants no more than that.
    QTest::newRow("a sliver left") << qint64(100) << qint64(2000) << qint64(1 << 20) << qint64(0);
    QTest::newRow("a sliver that suffices") << qint64(100) << qint64(2000) << qint64(40) << qint64(40);
}

void TestRateLimiter::allowance() {
    QFETCH(qint64, rate);
    QFETCH(qint64, spent);
    QFETCH(qint64, wanted);
    QFETCH(qint64, allowed);
    TRateLimiter limiter(rate);
    limiter.Spend(spent);
    QCOMPARE(limiter.Allowance(wanted), allowed);
    QCOMPARE(limiter.BytesSpent(), spent);
}

// A connection that closed while it waited must not be called: its channel may be gone.
void TestRateLimiter::forgottenWaiterIsNotCalled() {
    TRateLimiter limiter(64 * 1024);
    limiter.Spend(limiter.Allowance(1 << 20) + 8 * 1024);
    QList<int> called;
    int first = 0;
    int second = 0;
    limiter.WhenAvailable(&first, [&] { called << 1; });
    limiter.WhenAvailable(&second, [&] { called << 2; });
    limiter.Forget(&first);
    QTRY_COMPARE_WITH_TIMEOUT(called, QList<int>{2}, 10000);
    QCOMPARE(limiter.Waits(), 2);
    QVERIFY(limiter.Allowance(1) == 1);
}

void TestRateLimiter::liftedLimitWakesAtOnce() {
    TRateLimiter limiter(1024);
    limiter.Spend(1 << 20);
    bool called = false;
    limiter.WhenAvailable(&called, [&] { called = true; });
    limiter.SetBytesPerSecond(0);
    QTRY_VERIFY_WITH_TIMEOUT(called, 10000);
    QCOMPARE(limiter.Allowance(1 << 20), qint64(1 << 20));
}

QTEST_GUILESS_MAIN(TestRateLimiter)
#include "tst_ratelimiter.moc"
