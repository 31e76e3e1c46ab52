/*
 * Plays a scripted FTP server as a queue of small closures: the public step methods append to
 * FSteps, and advance() runs them in order until one returns false because it has to wait. Socket
 * notifications and the wake timer lead back to advance(), which runs the waiting step again from
 * its top. readControl() cuts incoming bytes into FCommands, and expectations move the index
 * FExpectedLines through that list. Data connections go through adoptDataSocket(), which starts a
 * fresh record of received bytes. The first fail() sets FStopped, after which no further step
 * runs.
 */
#include "support/ScriptedFtpServer.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <cerrno>
#include <optional>
#include <utility>

// One socket with its read and write notifiers. The notifiers are members after the socket, so they
// are gone before the descriptor closes. A write notification switches itself off before it is passed
// on: the step that wanted to write switches it on again if it still cannot finish.
class WatchedSocket {
public:
    // Both notifier handlers capture this, so the object must keep its address for life; watch()
    // creates it on the heap for that reason.
    WatchedSocket(PosixSocket socket, std::function<void(WatchedSocket&)> onReadable,
                  std::function<void()> onWritable)
        : FSocket(std::move(socket)), FReadNotifier(FSocket.fd(), QSocketNotifier::Read),
          FWriteNotifier(FSocket.fd(), QSocketNotifier::Write) {
        // A QSocketNotifier made with a descriptor starts out enabled. Left on, the write notifier
        // would fire at once, since an idle connected socket is nearly always writable.
        FReadNotifier.setEnabled(false);
        FWriteNotifier.setEnabled(false);
        QObject::connect(&FReadNotifier, &QSocketNotifier::activated, &FReadNotifier,
                         [this, onReadable = std::move(onReadable)] { onReadable(*this); });
        QObject::connect(&FWriteNotifier, &QSocketNotifier::activated, &FWriteNotifier,
                         [this, onWritable = std::move(onWritable)] {
                             FWriteNotifier.setEnabled(false);
                             onWritable();
                         });
    }

    const PosixSocket& socket() const { return FSocket; }
    void watchRead(bool on) { FReadNotifier.setEnabled(on); }
    void watchWrite(bool on) { FWriteNotifier.setEnabled(on); }

private:
    PosixSocket FSocket;
    QSocketNotifier FReadNotifier;
    QSocketNotifier FWriteNotifier;
};

namespace {

bool wouldBlock(int error) {
    // POSIX lets the two codes differ, so both are tested.
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Bytes as C-like text for failure messages: CR, LF, zero and Telnet bytes stay visible.
QString printable(const QByteArray& bytes) {
    QString text;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xFF would be negative and miss the hex form; the
        // cast makes it print as \xff.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r')
            text += QStringLiteral("\\r");
        else if (byte == '\n')
            text += QStringLiteral("\\n");
        else if (byte == '\\' || byte == '"')
            text += QStringLiteral("\\") + QLatin1Char(c);
        else if (byte >= 0x20 && byte < 0x7F)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// Quoted for a message; long payloads are cut, their size says enough.
QString quoted(const QByteArray& bytes) {
    constexpr qsizetype shown = 64;
    // A payload of exactly 64 bytes is still shown whole; one of 65 is cut to 64 and gets its size
    // appended.
    if (bytes.size() > shown)
        return QStringLiteral("\"%1...\" (%2 bytes)").arg(printable(bytes.left(shown))).arg(bytes.size());
    return QLatin1Char('"') + printable(bytes) + QLatin1Char('"');
}

struct DataAddress {
    QByteArray host;
    quint16 port = 0;
};

// "PORT h1,h2,h3,h4,p1,p2" (RFC 959 section 4.1.2): four address bytes, then the port's high and low byte.
std::optional<DataAddress> parsePortLine(const QByteArray& line) {
    // Skips the five characters of "PORT ", which lastExpectedPortLine() has already checked.
    // split() keeps empty fields, so "1,,2" still counts as three and the empty one is rejected by
    // toInt() below.
    const QList<QByteArray> fields = line.mid(5).split(',');
    if (fields.size() != 6)
        return std::nullopt;
    int values[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        values[i] = fields[i].trimmed().toInt(&ok);
        if (!ok || values[i] < 0 || values[i] > 255)
            return std::nullopt;
    }
    return DataAddress{QByteArray::number(values[0]) + '.' + QByteArray::number(values[1]) + '.' +
                           QByteArray::number(values[2]) + '.' + QByteArray::number(values[3]),
                       quint16(values[4] * 256 + values[5])};
}

} // namespace

// Opens the control listener right away so that port() is usable before start(). Its notifier
// stays off until acceptControl() finds no client waiting.
ScriptedFtpServer::ScriptedFtpServer() {
    FWakeTimer.setSingleShot(true);
    FWakeTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FWakeTimer, &QTimer::timeout, &FContext, [this] { advance(); });

    PosixSocket listener = PosixSocket::listenLoopback();
    if (!listener.isValid()) {
        // errno is copied before any other call can overwrite it; the same is done wherever an
        // error text is built later.
        const int error = errno;
        // This stops the script before it starts: done() is true at once, port() stays 0, and
        // start() returns without touching the null listener.
        fail(QStringLiteral("cannot listen on 127.0.0.1: %1").arg(socketErrorText(error)));
        return;
    }
    FPort = listener.localPort();
    FControlListener = watch(std::move(listener), [this](WatchedSocket& socket) {
        // A listener stays readable until the connection is accepted, so it would fire on each
        // turn of the loop; acceptControl() switches it on again when needed.
        socket.watchRead(false);
        scheduleAdvance();
    });
}

// Defined here, where WatchedSocket is complete, because the unique_ptr members need its
// destructor.
ScriptedFtpServer::~ScriptedFtpServer() = default;

void ScriptedFtpServer::reply(const QByteArray& bytes) {
    addWrite(false, bytes);
}

bool ScriptedFtpServer::replyNow(const QByteArray& bytes) {
    // A short or failed send gives false, and bytes already taken are not recalled. Nothing is
    // retried, unlike in writeStep().
    return FControl && FControl->socket().send(bytes) == bytes.size();
}

void ScriptedFtpServer::replySplit(const QList<QByteArray>& pieces, int gapMs) {
    // Three pieces become five steps: reply, wait, reply, wait, reply. An empty list adds none.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            wait(gapMs);
        reply(pieces[i]);
    }
}

void ScriptedFtpServer::expect(const QByteArray& line) {
    addExpectation(QStringLiteral("expected %1").arg(quoted(line)),
                   [line](const QByteArray& received) { return received == line; });
}

void ScriptedFtpServer::expectPrefix(const QByteArray& prefix) {
    addExpectation(QStringLiteral("expected a line starting with %1").arg(quoted(prefix)),
                   [prefix](const QByteArray& received) { return received.startsWith(prefix); });
}

void ScriptedFtpServer::expectIfSent(const QByteArray& line, const QByteArray& reply) {
    addStep(QStringLiteral("expected %1 or another command").arg(quoted(line)), [this, line, reply] {
        if (FExpectedLines < FCommands.size()) {
            // Finishing without moving FExpectedLines is what leaves the line for the next
            // expectation.
            if (FCommands.at(FExpectedLines) != line)
                return true;
            ++FExpectedLines;
            // Returning true after this failure does not let the script go on, because advance()
            // checks FStopped before the next step.
            if (!replyNow(reply))
                fail(QStringLiteral("the reply to %1 could not be written at once").arg(quoted(line)));
            return true;
        }
        // Checked only once no received line is left, so a command sent just before the client
        // closed still counts.
        if (FPeerClosed || !FControl)
            fail(QStringLiteral("the control connection is closed"));
        return false;
    });
}

void ScriptedFtpServer::expectAbort() {
    // Eight bytes in all: FF F4 FF F2 and the four letters. The match relies on acceptControl()
    // keeping urgent data inline.
    expect(TelnetIp + TelnetDm + "ABOR");
}

void ScriptedFtpServer::expectClosed() {
    addStep(QStringLiteral("expected the client to close the control connection"), [this] {
        if (FExpectedLines < FCommands.size()) {
            fail(QStringLiteral("got %1").arg(quoted(FCommands.at(FExpectedLines))));
            return false;
        }
        if (!FControl) {
            fail(QStringLiteral("the script has closed it already"));
            return false;
        }
        // readControl() sets this flag for an orderly end and for a read error alike, so a reset
        // by the client also satisfies the step.
        return FPeerClosed;
    });
}

void ScriptedFtpServer::closeControl() {
    addStep(QStringLiteral("close the control connection"), [this] {
        // FControl stays set after the client has closed its end, so this step still works then;
        // it is null only before acceptance or after the script closed it.
        if (!FControl) {
            fail(QStringLiteral("no open control connection to close"));
            return false;
        }
        FControl.reset();
        return true;
    });
}

void ScriptedFtpServer::resetControl() {
    addStep(QStringLiteral("reset the control connection"), [this] {
        if (!FControl) {
            fail(QStringLiteral("no open control connection to reset"));
            return false;
        }
        // Must come before reset(), which closes the descriptor; afterwards there is no socket
        // left to set the option on.
        FControl->socket().setAbortiveClose();
        FControl.reset();
        return true;
    });
}

void ScriptedFtpServer::dataConnect() {
    // The flag lives in the stored closure, so a later run continues the attempt already begun
    // instead of opening a second socket.
    addStep(QStringLiteral("connect the data connection"),
            [this, connecting = false]() mutable { return connectDataStep(connecting); });
}

quint16 ScriptedFtpServer::listenPassive() {
    if (!FPassiveListener) {
        PosixSocket listener = PosixSocket::listenLoopback();
        // The script is not failed here; acceptDataStep() reports a listener that is still absent
        // when its turn comes.
        if (!listener.isValid())
            return 0;
        FPassiveListener = watch(std::move(listener), [this](WatchedSocket& socket) {
            socket.watchRead(false);
            scheduleAdvance();
        });
    }
    return FPassiveListener->socket().localPort();
}

void ScriptedFtpServer::dataAccept() {
    // Listens while the script is being written, so a client may connect before the accept step is
    // reached and wait in the system's queue.
    listenPassive();
    addStep(QStringLiteral("accept the data connection"), [this] { return acceptDataStep(); });
}

void ScriptedFtpServer::dataSend(const QByteArray& bytes) {
    addWrite(true, bytes);
}

void ScriptedFtpServer::dataSendSplit(const QList<QByteArray>& pieces, int gapMs) {
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            wait(gapMs);
        dataSend(pieces[i]);
    }
}

void ScriptedFtpServer::dataClose() {
    addStep(QStringLiteral("close the data connection"), [this] {
        if (!FData) {
            fail(QStringLiteral("no open data connection to close"));
            return false;
        }
        FData.reset();
        return true;
    });
}

void ScriptedFtpServer::dataReset() {
    addStep(QStringLiteral("reset the data connection"), [this] {
        if (!FData) {
            fail(QStringLiteral("no open data connection to reset"));
            return false;
        }
        FData->socket().setAbortiveClose();
        FData.reset();
        return true;
    });
}

void ScriptedFtpServer::dataReceiveUntilClose() {
    addStep(QStringLiteral("receive until the client closes the data connection"), [this] {
        if (!FData) {
            fail(QStringLiteral("no open data connection to receive on"));
            return false;
        }
        // The bytes are gathered by readData() as they arrive; this step only waits for the flag
        // that it sets at the end of the stream.
        if (!FDataPeerClosed)
            return false;
        FData.reset();
        return true;
    });
}

void ScriptedFtpServer::dataStopReading() {
    addStep(QStringLiteral("stop reading the data connection"), [this] {
        if (!FData) {
            fail(QStringLiteral("no open data connection to stop reading"));
            return false;
        }
        // From here on readData() is not called for this connection, so a close by the client goes
        // unnoticed too and dataReceiveUntilClose() would not finish.
        FData->watchRead(false);
        return true;
    });
}

void ScriptedFtpServer::wait(int ms) {
    // The clock is invalid until the step first runs, so the pause counts from the end of the
    // previous step, not from when the script was written.
    addStep(QStringLiteral("wait %1 ms").arg(ms),
            [this, ms, clock = QElapsedTimer()]() mutable { return waitStep(clock, ms); });
}

void ScriptedFtpServer::start() {
    FStarted = true;
    // Runs directly, so a client that has already connected is accepted within this call;
    // otherwise the listener's notifier is armed.
    advance();
}

bool ScriptedFtpServer::done() const {
    // Requiring an accepted connection keeps an empty script from being over before the client has
    // come. Adding a step after the last has run makes this false again, unless the script stopped
    // at a failure.
    return FStopped || (FStarted && FControlAccepted && FNextStep == FSteps.size());
}

QByteArray ScriptedFtpServer::passiveReply(quint16 port) {
    // Port 50000 is written as 195,80, since 195 * 256 + 80 = 50000.
    return "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(port / 256) + ',' +
           QByteArray::number(port % 256) + ")\r\n";
}

void ScriptedFtpServer::addStep(const QString& what, std::function<bool()> run) {
    // Appending may move the list's elements, including a closure in progress, so a step must not
    // add steps while it runs.
    FSteps.append(Step{what, std::move(run)});
    if (FStarted)
        scheduleAdvance();
}

void ScriptedFtpServer::addWrite(bool onData, const QByteArray& bytes) {
    const QString what = QStringLiteral("%1 %2").arg(
        onData ? QStringLiteral("send data") : QStringLiteral("reply"), quoted(bytes));
    // sent is kept between runs, so a write cut short resumes where it stopped.
    addStep(what,
            [this, onData, bytes, sent = qsizetype(0)]() mutable { return writeStep(onData, bytes, sent); });
}

void ScriptedFtpServer::addExpectation(const QString& what, std::function<bool(const QByteArray&)> matches) {
    addStep(what, [this, matches = std::move(matches)] {
        if (FExpectedLines < FCommands.size()) {
            // The line is consumed before it is compared, so a mismatched one also counts as
            // taken; it stays in commands().
            const QByteArray line = FCommands.at(FExpectedLines++);
            if (matches(line))
                return true;
            fail(QStringLiteral("got %1").arg(quoted(line)));
            return false;
        }
        if (FPeerClosed || !FControl)
            fail(QStringLiteral("the control connection is closed"));
        return false;
    });
}

void ScriptedFtpServer::fail(const QString& why) {
    if (FStopped)
        return;
    FStopped = true;
    // Once the client is accepted, fail() may be called only from a running step, as FNextStep
    // must be a valid index. With FNextStep 2 of 5 steps the text begins "step 3 of 5". The two
    // texts go in together and last, so a "%1" inside a quoted payload is not taken for a
    // placeholder.
    FFailure = FControlAccepted ? QStringLiteral("step %1 of %2, %3: %4")
                                      .arg(FNextStep + 1)
                                      .arg(FSteps.size())
                                      .arg(FSteps.at(FNextStep).what, why)
                                : why;
}

void ScriptedFtpServer::scheduleAdvance() {
    // Several notifications in one turn of the loop are answered by a single queued call.
    if (FAdvanceQueued)
        return;
    FAdvanceQueued = true;
    QMetaObject::invokeMethod(
        &FContext, [this] { advance(); }, Qt::QueuedConnection);
}

// Runs steps until one has to wait. Notifications only record what happened and queue this call, so a
// step may close the very socket whose notification woke it.
void ScriptedFtpServer::advance() {
    // Cleared before the steps run, so that anything happening during them can queue another call.
    // A surplus call does no harm: a step that is not ready returns false again.
    FAdvanceQueued = false;
    if (!FStarted || FStopped)
        return;
    if (!FControlAccepted && !acceptControl())
        return;
    while (!FStopped && FNextStep < FSteps.size()) {
        // An unfinished step stays current and is called again later, so each step has to tolerate
        // being run repeatedly.
        if (!FSteps[FNextStep].run())
            return;
        ++FNextStep;
    }
}

bool ScriptedFtpServer::acceptControl() {
    // Tries first and watches only when nobody is waiting, which covers a client that connected
    // before start().
    PosixSocket socket = FControlListener->socket().accept();
    if (!socket.isValid()) {
        const int error = errno;
        if (wouldBlock(error))
            FControlListener->watchRead(true);
        else
            fail(QStringLiteral("accepting the control connection failed: %1").arg(socketErrorText(error)));
        return false;
    }
    // Without this the urgent byte of an abort would be taken out of the stream and expectAbort()
    // could not match.
    socket.setOobInline();
    socket.setNoDelay();
    // Only one control connection is served, so the listener closes now; port() still returns the
    // stored number.
    FControlListener.reset();
    FControl = watch(std::move(socket), [this](WatchedSocket&) { readControl(); });
    FControl->watchRead(true);
    FControlAccepted = true;
    return true;
}

void ScriptedFtpServer::readControl() {
    char buffer[4096];
    for (;;) {
        const qsizetype count = FControl->socket().receive(buffer, sizeof buffer);
        if (count > 0) {
            // Reads until the socket is empty and cuts lines afterwards, so a line split over
            // several reads is joined first.
            FPartialLine.append(buffer, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && wouldBlock(errno))
            break;
        // Zero means an orderly end and any other error a broken connection; both count as closed.
        // Watching must stop, as a socket at its end stays readable and would fire endlessly.
        FPeerClosed = true;
        FControl->watchRead(false);
        break;
    }
    // "USER joe\r\nPA" yields the command "USER joe" and leaves "PA" for the next read. A CR at
    // the very end likewise waits for its LF.
    for (qsizetype end = FPartialLine.indexOf("\r\n"); end >= 0; end = FPartialLine.indexOf("\r\n")) {
        FCommands.append(FPartialLine.left(end));
        FPartialLine.remove(0, end + 2);
    }
    scheduleAdvance();
}

void ScriptedFtpServer::readData() {
    char buffer[16384];
    for (;;) {
        const qsizetype count = FData->socket().receive(buffer, sizeof buffer);
        if (count > 0) {
            // Kept raw, without line cutting, since a transfer may hold any bytes.
            FDataReceived.append(buffer, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && wouldBlock(errno))
            break;
        FDataPeerClosed = true;
        FData->watchRead(false);
        break;
    }
    scheduleAdvance();
}

void ScriptedFtpServer::adoptDataSocket(PosixSocket socket) {
    socket.setNoDelay();
    // Replaces, and so closes, a data connection the script left open. Reading stays off: the
    // caller decides when it may begin.
    FData = watch(std::move(socket), [this](WatchedSocket&) { readData(); });
    FDataReceived.clear();
    FDataPeerClosed = false;
}

std::unique_ptr<WatchedSocket> ScriptedFtpServer::watch(PosixSocket socket,
                                                        std::function<void(WatchedSocket&)> onReadable) {
    // A writable socket just reruns the current step, which finds out for itself whether it can
    // finish.
    return std::make_unique<WatchedSocket>(std::move(socket), std::move(onReadable),
                                           [this] { scheduleAdvance(); });
}

bool ScriptedFtpServer::writeStep(bool onData, const QByteArray& bytes, qsizetype& sent) {
    WatchedSocket* target = onData ? FData.get() : FControl.get();
    const QString name = onData ? QStringLiteral("data") : QStringLiteral("control");
    if (!target) {
        fail(QStringLiteral("no open %1 connection to write to").arg(name));
        return false;
    }
    // If 100000 bytes are due and send() takes 65536, the next round offers the remaining 34464.
    // An interrupted call is simply repeated, and an empty payload finishes at once, though the
    // connection must be open.
    while (sent < bytes.size()) {
        const qsizetype count = target->socket().send(bytes.constData() + sent, bytes.size() - sent);
        const int error = errno;
        if (count >= 0) {
            sent += count;
        } else if (wouldBlock(error)) {
            target->watchWrite(true);
            return false;
        } else if (error != EINTR) {
            fail(QStringLiteral("writing to the %1 connection failed: %2").arg(name, socketErrorText(error)));
            return false;
        }
    }
    return true;
}

bool ScriptedFtpServer::waitStep(QElapsedTimer& clock, int ms) {
    if (!clock.isValid())
        clock.start();
    // Other events may rerun the step early: 5 ms into a wait of 20 the timer is restarted for the
    // remaining 15. Zero or a negative time finishes at once.
    const qint64 left = ms - clock.elapsed();
    if (left <= 0)
        return true;
    FWakeTimer.start(int(left));
    return false;
}

bool ScriptedFtpServer::connectDataStep(bool& connecting) {
    if (!connecting) {
        const std::optional<QByteArray> portLine = lastExpectedPortLine();
        if (!portLine) {
            fail(QStringLiteral("no PORT line expected so far"));
            return false;
        }
        const std::optional<DataAddress> address = parsePortLine(*portLine);
        if (!address) {
            fail(QStringLiteral("no address in %1").arg(quoted(*portLine)));
            return false;
        }
        PosixSocket socket = PosixSocket::connectTo(address->host, address->port);
        if (!socket.isValid()) {
            const int error = errno;
            fail(
                QStringLiteral("connecting to %1 failed: %2").arg(quoted(*portLine), socketErrorText(error)));
            return false;
        }
        // Adopted while the attempt may still be in progress, so that the notifiers exist to
        // report its outcome.
        adoptDataSocket(std::move(socket));
        connecting = true;
    }
    // A non-blocking connect has ended once the socket is writable, whether it succeeded or not;
    // the pending error below tells which.
    if (!FData->socket().isWritable()) {
        FData->watchWrite(true);
        return false;
    }
    if (const int error = FData->socket().pendingError()) {
        fail(QStringLiteral("the connection attempt failed: %1").arg(socketErrorText(error)));
        return false;
    }
    // Reading starts only now: a read on a failed attempt would consume the error it left.
    FData->watchRead(true);
    return true;
}

std::optional<QByteArray> ScriptedFtpServer::lastExpectedPortLine() const {
    // Searches backwards from the newest consumed line, so a PORT still waiting for its
    // expectation is ignored. With nothing consumed the index starts at -1 and the loop is
    // skipped.
    for (qsizetype i = FExpectedLines - 1; i >= 0; --i) {
        if (FCommands.at(i).startsWith("PORT "))
            return FCommands.at(i);
    }
    return std::nullopt;
}

bool ScriptedFtpServer::acceptDataStep() {
    if (!FPassiveListener) {
        fail(QStringLiteral("the passive listener could not be opened"));
        return false;
    }
    // The listener is kept afterwards, so later accept steps can use the same port.
    PosixSocket socket = FPassiveListener->socket().accept();
    if (!socket.isValid()) {
        const int error = errno;
        if (wouldBlock(error))
            FPassiveListener->watchRead(true);
        else
            fail(QStringLiteral("accepting the data connection failed: %1").arg(socketErrorText(error)));
        return false;
    }
    adoptDataSocket(std::move(socket));
    // An accepted connection is already established, so reading can start without the checks an
    // outgoing one needs.
    FData->watchRead(true);
    return true;
}
