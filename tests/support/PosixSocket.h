// PosixSocket: owner of one non-blocking IPv4 TCP socket descriptor for the test servers and the
// self-test's client. It wraps only what those need: listening on the loopback address with a port
// chosen by the system, starting a connection, accepting, moving bytes and the few socket options the
// FTP tests depend on. Calls never block; a call that would block returns -1 with errno EAGAIN.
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

    // Listening socket on 127.0.0.1 with a free port; invalid (errno set) on failure.
    static PosixSocket listenLoopback();
    // Starts a connection to host:port (dotted IPv4). The result is valid while the attempt is
    // under way or done; whether it succeeded shows in isWritable() followed by pendingError().
    static PosixSocket connectTo(const QByteArray& host, quint16 port);

    bool isValid() const { return FFd >= 0; }
    int fd() const { return FFd; }
    quint16 localPort() const;

    // A pending connection on a listening socket, or an invalid socket (errno EAGAIN when none waits).
    PosixSocket accept() const;
    // Zero-timeout readiness checks; they never wait.
    bool isReadable() const;
    bool isWritable() const;
    // SO_ERROR: the outcome of a connection attempt, 0 when it succeeded.
    int pendingError() const;

    // Like send(2) and recv(2): count of bytes moved, 0 for the peer's orderly close (receive), -1 with
    // errno on failure. Sending never raises SIGPIPE.
    qsizetype send(const char* data, qsizetype size) const;
    qsizetype send(const QByteArray& bytes) const { return send(bytes.constData(), bytes.size()); }
    qsizetype sendUrgent(const QByteArray& bytes) const;
    qsizetype receive(char* buffer, qsizetype size) const;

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
