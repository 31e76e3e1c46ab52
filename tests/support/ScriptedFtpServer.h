// ScriptedFtpServer: the server side of one FTP conversation, played from a script, for protocol tests
// that need exact bytes on the wire. It runs on the test's own thread inside the Qt event loop, next to
// the client under test, and never blocks: sockets are non-blocking and wake it through
// QSocketNotifier, pauses through a timer. Tests spin the loop (QTRY_VERIFY, QTest::qWait) to let
// both sides talk.
//
// The server listens on 127.0.0.1 with a system-chosen port from construction on and accepts one
// control connection after start(). The script is a list of steps run in order, each one waiting for
// the previous one to finish; a mismatch stops it and keeps the first failure's text. Everything the
// client sends is recorded: control bytes are cut into command lines at CR LF and kept byte for byte
// (urgent data stays inline, so the Telnet abort bytes appear where they were sent); lines the script
// has not expected yet wait for the next expectation.
//
//     ScriptedFtpServer s;
//     s.reply("220 ready\r\n");
//     s.expect("USER joe");
//     s.reply("331 pw\r\n");
//     s.start();
//     ... drive the client ...
//     QTRY_VERIFY(s.done());
//     QCOMPARE(s.failure(), QString());
//
// One data connection exists at a time: opened by dataConnect() (active mode, to the address of the
// last PORT line expected so far) or dataAccept() (passive mode, on the listener of listenPassive()).
// Bytes the client sends on it are collected as they arrive. The server owns all its sockets and
// closes them when destroyed.
#pragma once

#include "support/PosixSocket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class WatchedSocket;

class ScriptedFtpServer {
public:
    // Telnet codes of the abort sequence (RFC 854): interrupt process and data mark, each after IAC.
    static inline const QByteArray TelnetIp{"\xFF\xF4", 2};
    static inline const QByteArray TelnetDm{"\xFF\xF2", 2};

    ScriptedFtpServer();
    ~ScriptedFtpServer();

    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    // --- Control connection steps
    // Writes the bytes as given, in one write.
    void reply(const QByteArray& bytes);
    // Writes each piece on its own with a pause between, so the client sees separate reads.
    void replySplit(const QList<QByteArray>& pieces, int gapMs = 20);
    // Waits for the next command line (the bytes before its CR LF) and requires it to be `line`.
    void expect(const QByteArray& line);
    void expectPrefix(const QByteArray& prefix);
    // Waits for the next command line: when it is `line`, takes it and writes `reply` at once; any other
    // line is left to the next expectation. For commands a client sends only when it needs to (the
    // engine's PWD and TYPE, in scripts whose subject is something else).
    void expectIfSent(const QByteArray& line, const QByteArray& reply);
    // The line that carries an abort: IAC IP, IAC DM (the urgent byte kept inline), "ABOR". No Telnet
    // bytes follow the abort line, so the command after it (NOOP) is expected as a plain line.
    void expectAbort();
    // Waits for the client to close the control connection; a command line arriving first is a failure.
    void expectClosed();
    // Writes the bytes to the control connection at once, outside the script, for a reply that must
    // arrive while the client runs its own code and the loop does not turn; true when all were taken.
    bool replyNow(const QByteArray& bytes);
    // Orderly close (FIN) and abortive close (RST) of the control connection.
    void closeControl();
    void resetControl();

    // --- Data connection steps
    // Active mode: connects to the address of the last PORT line expected so far.
    void dataConnect();
    // Passive mode: opens the listener now, while the script is written, and returns its port for
    // the 227 reply (see passiveReply); calling it again returns the same port.
    quint16 listenPassive();
    // Accepts one connection on the passive listener (opened here if listenPassive was not called).
    void dataAccept();
    void dataSend(const QByteArray& bytes);
    void dataSendSplit(const QList<QByteArray>& pieces, int gapMs = 20);
    void dataClose();
    void dataReset();
    // Waits until the client closes the data connection, then closes this side; the bytes it sent
    // are in dataReceived().
    void dataReceiveUntilClose();
    // Reads nothing more from the data connection, so that what the client sends fills it.
    void dataStopReading();

    void wait(int ms);

    // Starts accepting the control connection and running the script. Steps may still be added later.
    void start();

    quint16 port() const { return FPort; }
    // The script is over: every step has run, or it stopped at a failure (then failure() says why).
    bool done() const;
    QString failure() const { return FFailure; }
    // Every command line received on the control connection, expected or not, in order.
    QList<QByteArray> commands() const { return FCommands; }
    // The client has closed (or reset) the control connection.
    bool peerClosed() const { return FPeerClosed; }
    // What the client sent on the current (or last) data connection.
    QByteArray dataReceived() const { return FDataReceived; }
    bool dataPeerClosed() const { return FDataPeerClosed; }

    // "227 Entering Passive Mode (127,0,0,1,p1,p2)" with CR LF.
    static QByteArray passiveReply(quint16 port);

private:
    struct Step {
        QString what; // names the step in a failure message
        // Called whenever something may have changed; true once the step is finished. It may call
        // fail(), which stops the script.
        std::function<bool()> run;
    };

    void addStep(const QString& what, std::function<bool()> run);
    void addWrite(bool onData, const QByteArray& bytes);
    void addExpectation(const QString& what, std::function<bool(const QByteArray&)> matches);
    void fail(const QString& why);

    void scheduleAdvance();
    void advance();
    bool acceptControl();
    void readControl();
    void readData();
    void adoptDataSocket(PosixSocket socket);
    std::unique_ptr<WatchedSocket> watch(PosixSocket socket, std::function<void(WatchedSocket&)> onReadable);

    bool writeStep(bool onData, const QByteArray& bytes, qsizetype& sent);
    bool waitStep(QElapsedTimer& clock, int ms);
    bool connectDataStep(bool& connecting);
    std::optional<QByteArray> lastExpectedPortLine() const;
    bool acceptDataStep();

    std::unique_ptr<WatchedSocket> FControlListener;
    std::unique_ptr<WatchedSocket> FControl;
    std::unique_ptr<WatchedSocket> FPassiveListener;
    std::unique_ptr<WatchedSocket> FData;
    quint16 FPort = 0;

    QList<Step> FSteps;
    qsizetype FNextStep = 0;
    bool FStarted = false;
    bool FControlAccepted = false;
    bool FStopped = false;
    QString FFailure;

    QByteArray FPartialLine;
    QList<QByteArray> FCommands;
    qsizetype FExpectedLines = 0; // FCommands before this index have been consumed by expectations
    bool FPeerClosed = false;

    QByteArray FDataReceived;
    bool FDataPeerClosed = false;

    QTimer FWakeTimer;
    bool FAdvanceQueued = false;
    // Context of the queued advance calls; declared last so it goes first and drops calls still queued.
    QObject FContext;
};
