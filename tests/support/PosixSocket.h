// PosixSocket: owner of one non-blocking IPv4 TCP socket descriptor, on plain POSIX calls, for the
// test servers, their self-test's client, and the far ends that socket and engine tests drive by hand
// so that a peer does what real peers do (never reads, resets, never accepts, connects from another
// address) without going through the component under test. It wraps only what those need: listening
// on the loopback address with a port chosen by the system, starting a connection, accepting, moving
// bytes and the few socket options the tests depend on. A call that would block returns -1 with errno
// EAGAIN instead; only the wait functions and sendAll wait, up to their time-out and without running
// the event loop, so they fit where the other end gets on without this thread (the kernel completes
// loopback handshakes and buffers bytes by itself, or the other end runs on a thread of its own).
// Moving transfers the descriptor; destruction closes it.
#pragma once

#include <QByteArray>
#include <QString>

class PosixSocket {
public:
    PosixSocket() = default;
    explicit PosixSocket(int fd) : FFd(fd) {}
    ~PosixSocket();

    PosixSocket(PosixSocket&& other) noexcept;
    PosixSocket& operator=(PosixSocket&& other) noexcept;
    PosixSocket(const PosixSocket&) = delete;
    PosixSocket& operator=(const PosixSocket&) = delete;

    // Listening socket on 127.0.0.1 with a free port; invalid (errno set) on failure. A backlog of 0
    // lets the queue fill at once, so that later connection attempts stay under way.
    static PosixSocket listenLoopback(int backlog = 8);
    // Listening socket on a numeric IPv4 or IPv6 address and port (0: a free one).
    static PosixSocket listenOn(const QByteArray& host, quint16 port, int backlog = 8);
    // Starts a connection to host:port (numeric IPv4 or IPv6), from the local address `from` when one is
    // given (another loopback address such as 127.0.0.2 plays a foreign host). The result is valid while the
    // attempt is under way or done; whether it succeeded shows in isWritable() followed by
    // pendingError().
    static PosixSocket connectTo(const QByteArray& host, quint16 port, const QByteArray& from = {});
    // A loopback port on which nobody listens: one the system handed out and took back.
    static quint16 unusedLoopbackPort();

    bool isValid() const { return FFd >= 0; }
    int fd() const { return FFd; }
    quint16 localPort() const;

    // A pending connection on a listening socket, or an invalid socket (errno EAGAIN when none waits).
    PosixSocket accept() const;
    // Zero-timeout readiness checks; they never wait.
    bool isReadable() const { return waitReadable(0); }
    bool isWritable() const { return waitWritable(0); }
    // The same, waiting up to timeoutMs.
    bool waitReadable(int timeoutMs) const;
    bool waitWritable(int timeoutMs) const;
    // SO_ERROR: the outcome of a connection attempt, 0 when it succeeded.
    int pendingError() const;

    // Like send(2) and recv(2): count of bytes moved, 0 for the peer's orderly close (receive), -1 with
    // errno on failure. Sending never raises SIGPIPE.
    qsizetype send(const char* data, qsizetype size) const;
    qsizetype send(const QByteArray& bytes) const { return send(bytes.constData(), bytes.size()); }
    qsizetype sendUrgent(const QByteArray& bytes) const;
    qsizetype receive(char* buffer, qsizetype size) const;
    // Sends every byte, waiting while the send buffer is full; false on an error or when no room comes
    // within timeoutMs.
    bool sendAll(const QByteArray& bytes, int timeoutMs = 5000) const;
    // Everything that has arrived so far, without waiting.
    QByteArray receiveAvailable() const;

    // Urgent bytes stay in the stream at their place instead of being taken out of band, so a reader
    // sees the Telnet abort sequence exactly as it was sent.
    void setOobInline() const;
    // Every write leaves as its own segment at once, so split replies reach the peer as split reads.
    void setNoDelay() const;
    // The next close sends RST instead of FIN (SO_LINGER with a zero time-out).
    void setAbortiveClose() const;

    void close();

private:
    int FFd = -1;
};

// errno as readable text, for failure messages.
QString socketErrorText(int error);
