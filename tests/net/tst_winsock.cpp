// The sockets vocabulary: host errors become Windows Sockets numbers by name, and the per-object
// library start-up keeps its states.
#include "net/Winsock.h"
#include "net/starsock.h"

#include <QTest>
#include <cerrno>
#include <netdb.h>

// Qt Test pairs each translation slot with the slot of the same name ending in _data and runs it
// once per row, so a new error code needs only a new row.
class TestWinsock : public QObject {
    Q_OBJECT

private slots:
    void errnoTranslation_data();
    void errnoTranslation();
    void resolverTranslation_data();
    void resolverTranslation();
    void startUpStates();
};

void TestWinsock::errnoTranslation_data() {
    QTest::addColumn<int>("Errno");
    QTest::addColumn<int>("Expected");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("refused") << ECONNREFUSED << int(WSAECONNREFUSED);
    QTest::newRow("timed out") << ETIMEDOUT << int(WSAETIMEDOUT);
    QTest::newRow("network unreachable") << ENETUNREACH << int(WSAENETUNREACH);
    QTest::newRow("host unreachable") << EHOSTUNREACH << int(WSAEHOSTUNREACH);
    QTest::newRow("reset") << ECONNRESET << int(WSAECONNRESET);
    // Two errno values share one result here, so the translation can't be reversed to recover the
    // errno.
    QTest::newRow("broken pipe is a reset") << EPIPE << int(WSAECONNRESET);
    QTest::newRow("address in use") << EADDRINUSE << int(WSAEADDRINUSE);
    QTest::newRow("would block") << EWOULDBLOCK << int(WSAEWOULDBLOCK);
    QTest::newRow("bad handle") << EBADF << int(WSAENOTSOCK);
    // An errno without a counterpart must still come out as an error, never as 0, which the first
    // row keeps for success.
    QTest::newRow("no Windows Sockets name") << ENOENT << int(WSASYSCALLFAILURE);
}

void TestWinsock::errnoTranslation() {
    QFETCH(int, Errno);
    QFETCH(int, Expected);
    QCOMPARE(int(WsaErrorFromErrno(Errno)), Expected);
}

void TestWinsock::resolverTranslation_data() {
    QTest::addColumn<int>("Status");
    QTest::addColumn<int>("Expected");
    QTest::newRow("found") << 0 << 0;
    QTest::newRow("unknown name") << EAI_NONAME << int(WSAHOST_NOT_FOUND);
    QTest::newRow("try again") << EAI_AGAIN << int(WSATRY_AGAIN);
    QTest::newRow("failure") << EAI_FAIL << int(WSANO_RECOVERY);
#ifdef EAI_NODATA
    // EAI_NODATA is an extension that not every netdb.h defines, hence the guard around this row.
    QTest::newRow("no address") << EAI_NODATA << int(WSANO_DATA);
#endif
}

void TestWinsock::resolverTranslation() {
    QFETCH(int, Status);
    QFETCH(int, Expected);
    QCOMPARE(int(WsaErrorFromResolver(Status)), Expected);
}

// Walks one object through its states in order; each check depends on the calls before it.
void TestWinsock::startUpStates() {
    TStarSocket Socket;
    QVERIFY(!Socket.GetWinsockStarted());
    // Clearing the flag on an object that was never started must leave it stopped.
    Socket.SetWinsockStarted(false);
    QVERIFY(!Socket.GetWinsockStarted());

    QVERIFY(Socket.StartWinsock());
    QVERIFY(Socket.GetWinsockStarted());
    // Starting twice in a row succeeds as well.
    QVERIFY(Socket.StartWinsock());

    Socket.CleanupWinsock();
    QVERIFY(!Socket.GetWinsockStarted());
    // Setting the flag to true must bring the object back to started after a cleanup.
    Socket.SetWinsockStarted(true);
    QVERIFY(Socket.GetWinsockStarted());
    Socket.SetWinsockStarted(false);
    QVERIFY(!Socket.GetWinsockStarted());
    // A stop through the setter must not prevent a later start.
    QVERIFY(Socket.StartWinsock());
}

QTEST_GUILESS_MAIN(TestWinsock)
#include "tst_winsock.moc"
