// The message target and the loop: deferral and order of posted messages, the window timer, release,
// and the end of the main loop.
#include "net/MessageLoop.h"

#include <QTest>
#include <algorithm>
#include <memory>

class TestMessageLoop : public QObject {
    Q_OBJECT

private slots:
    void postedMessagesArriveLaterInPostingOrder();
    void releasedTargetReceivesNothing();
    void waitingMessageIsHandledByEveryCall();
    void timerTicksUntilKilled();
    void quitTakesEffectAfterTheHandler();
};

void TestMessageLoop::postedMessagesArriveLaterInPostingOrder() {
    QList<std::uint32_t> Handled;
    int Depth = 0;
    int DeepestDepth = 0;
    TMessageTarget* Self = nullptr;
    TMessageTarget Target([&](TMessage& Msg) {
        ++Depth;
        DeepestDepth = std::max(DeepestDepth, Depth);
        Handled.append(Msg.Msg);
        QCOMPARE(Msg.WParam, Msg.Msg + 1);
        QCOMPARE(Msg.LParam, Msg.Msg + 2);
        if (Msg.Msg == 1026) {
            // Posted from a handler: queued behind the messages already waiting, not handled here.
            QVERIFY(PostMessage(Self, 2000, 2001, 2002));
        }
        --Depth;
    });
    Self = &Target;

    for (std::uint32_t Msg : {1026u, 1027u, 1028u}) {
        QVERIFY(PostMessage(&Target, Msg, Msg + 1, Msg + 2));
    }
    QVERIFY(Handled.isEmpty());

    ProcessMessages();
    QTRY_COMPARE(Handled, (QList<std::uint32_t>{1026, 1027, 1028, 2000}));
    QCOMPARE(DeepestDepth, 1);
    QVERIFY(!PostMessage(nullptr, 1026, 0, 0));
}

// Calls follow each other faster than the loop is polled; a posted message still never waits for a
// later one.
void TestMessageLoop::waitingMessageIsHandledByEveryCall() {
    int Handled = 0;
    TMessageTarget Target([&](TMessage&) { ++Handled; });
    for (int Posted = 1; Posted <= 3; ++Posted) {
        QVERIFY(PostMessage(&Target, 1026, 0, 0));
        ProcessMessages();
        QCOMPARE(Handled, Posted);
    }
}

void TestMessageLoop::releasedTargetReceivesNothing() {
    int Handled = 0;
    auto Target = std::make_unique<TMessageTarget>([&](TMessage&) { ++Handled; });
    PostMessage(Target.get(), 1026, 0, 0);
    QCOMPARE(SetTimer(Target.get(), 1, 10), 1u);
    Target.reset();
    QTest::qWait(50);
    QCOMPARE(Handled, 0);
}

void TestMessageLoop::timerTicksUntilKilled() {
    QList<TMessage> Ticks;
    TMessageTarget Target([&](TMessage& Msg) { Ticks.append(Msg); });
    QCOMPARE(SetTimer(&Target, 1, 20), 1u);
    QTRY_VERIFY(Ticks.size() >= 2);
    for (const TMessage& Tick : Ticks) {
        QCOMPARE(Tick.Msg, WM_TIMER);
        QCOMPARE(Tick.WParam, 1u);
    }
    QVERIFY(!KillTimer(&Target, 2));
    QVERIFY(KillTimer(&Target, 1));
    const qsizetype Seen = Ticks.size();
    QTest::qWait(80);
    QCOMPARE(Ticks.size(), Seen);
    QVERIFY(!KillTimer(&Target, 1));
}

void TestMessageLoop::quitTakesEffectAfterTheHandler() {
    bool HandlerFinished = false;
    TMessageTarget Target([&](TMessage&) {
        PostQuitMessage(3);
        ProcessMessages();
        HandlerFinished = true;
    });
    PostMessage(&Target, 1026, 0, 0);
    QCOMPARE(RunMessageLoop(), 3);
    QVERIFY(HandlerFinished);

    // Like a quit message left in the queue, a quit requested early ends the next loop at once.
    PostQuitMessage(4);
    QCOMPARE(RunMessageLoop(), 4);
}

QTEST_GUILESS_MAIN(TestMessageLoop)
#include "tst_messageloop.moc"
