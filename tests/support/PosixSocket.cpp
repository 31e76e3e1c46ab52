/*
 * Builds listening, connecting and accepted sockets and moves bytes through them, with each
 * descriptor held by one object. The factories parse a numeric address, open a non-blocking socket
 * of its family, then bind, listen or connect; on failure they return an invalid object and leave
 * the cause in errno. That works because close() preserves errno, so it can run before the caller
 * looks. Waiting goes through a single poll helper, which sendAll also uses when the send buffer
 * is full.
 */
#include "support/PosixSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Both flags are set in the socket call itself, so no separate fcntl step is needed. A failed call
// passes -1 on, which makes the object invalid.
PosixSocket newStreamSocket(int family) {
    return PosixSocket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

void setIntOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// poll reports POLLERR and POLLHUP even when not asked for, and both count as ready: a refused
// connection therefore shows as writable, and pendingError() then tells why. A time-out or a
// failed poll gives false.
bool pollFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & (events | POLLERR | POLLHUP)) != 0;
}

// A numeric IPv4 or IPv6 address with its port; false for anything else.
bool numericAddress(const QByteArray& host, quint16 port, sockaddr_storage& storage, socklen_t& length) {
    // Both views lie over the same zeroed storage, so fields not set below, such as the IPv6
    // scope, stay 0.
    storage = sockaddr_storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    if (::inet_pton(AF_INET, host.constData(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
        return true;
    }
    if (::inet_pton(AF_INET6, host.constData(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
        return true;
    }
    return false;
}

} // namespace

PosixSocket::~PosixSocket() {
    close();
}

// Leaving -1 behind keeps the source's destructor from closing the descriptor that now belongs
// here.
PosixSocket::PosixSocket(PosixSocket&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

PosixSocket& PosixSocket::operator=(PosixSocket&& other) noexcept {
    // Without this check a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        close();
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

PosixSocket PosixSocket::listenLoopback(int backlog) {
    return listenOn("127.0.0.1", 0, backlog);
}

PosixSocket PosixSocket::listenOn(const QByteArray& host, quint16 port, int backlog) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!numericAddress(host, port, address, length)) {
        // inet_pton doesn't set errno for malformed text, so the cause is set by hand.
        errno = EINVAL;
        return PosixSocket();
    }
    PosixSocket result = newStreamSocket(address.ss_family);
    if (!result.isValid())
        return result;
    if (::bind(result.FFd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(result.FFd, backlog) != 0)
        result.close();
    return result;
}

PosixSocket PosixSocket::connectTo(const QByteArray& host, quint16 port, const QByteArray& from) {
    sockaddr_storage address{};
    sockaddr_storage local{};
    socklen_t length = 0;
    socklen_t localLength = 0;
    if (!numericAddress(host, port, address, length) ||
        (!from.isEmpty() && !numericAddress(from, 0, local, localLength))) {
        errno = EINVAL;
        return PosixSocket();
    }
    PosixSocket result = newStreamSocket(address.ss_family);
    if (!result.isValid())
        return result;
    // Binding must come before connect, which would otherwise choose the local address itself.
    // Port 0 in local lets the system pick the port.
    if (!from.isEmpty() && ::bind(result.FFd, reinterpret_cast<const sockaddr*>(&local), localLength) != 0) {
        result.close();
        return result;
    }
    // A non-blocking connect normally returns -1 with EINPROGRESS; that attempt is under way, so
    // the socket is kept.
    if (::connect(result.FFd, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
        errno != EINPROGRESS)
        result.close();
    return result;
}

quint16 PosixSocket::unusedLoopbackPort() {
    // The temporary listener lives until the end of this statement, so its port is read before it
    // closes. If listening failed, the result is 0.
    return listenLoopback().localPort();
}

quint16 PosixSocket::localPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // The port sits at the same place in both families' structures.
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

PosixSocket PosixSocket::accept() const {
    // On Linux an accepted socket doesn't inherit the listener's non-blocking flag, so it is
    // requested again.
    return PosixSocket(::accept4(FFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

bool PosixSocket::waitReadable(int timeoutMs) const {
    return pollFor(FFd, POLLIN, timeoutMs);
}

bool PosixSocket::waitWritable(int timeoutMs) const {
    return pollFor(FFd, POLLOUT, timeoutMs);
}

int PosixSocket::pendingError() const {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second call can return 0 after a failure.
    if (::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

qsizetype PosixSocket::send(const char* data, qsizetype size) const {
    return ::send(FFd, data, size_t(size), MSG_NOSIGNAL);
}

qsizetype PosixSocket::sendUrgent(const QByteArray& bytes) const {
    // TCP marks only one byte as urgent, the last: of three bytes sent, the first two travel as
    // ordinary data.
    return ::send(FFd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_OOB);
}

qsizetype PosixSocket::receive(char* buffer, qsizetype size) const {
    return ::recv(FFd, buffer, size_t(size), 0);
}

bool PosixSocket::sendAll(const QByteArray& bytes, int timeoutMs) const {
    for (qsizetype done = 0; done < bytes.size();) {
        const qsizetype sent = send(bytes.constData() + done, bytes.size() - done);
        // A partial send just advances: if 60 of 100 bytes go out, the next round offers the
        // remaining 40. The time-out applies to each wait, not to the whole transfer.
        if (sent > 0)
            done += sent;
        else if (sent == 0 || errno != EAGAIN || !waitWritable(timeoutMs))
            return false;
    }
    return true;
}

QByteArray PosixSocket::receiveAvailable() const {
    QByteArray data;
    char buffer[65536];
    qsizetype received;
    // The loop ends alike on an empty buffer, the peer's close and an error, so an empty result
    // doesn't tell them apart.
    while ((received = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        data.append(buffer, received);
    return data;
}

void PosixSocket::setOobInline() const {
    setIntOption(FFd, SOL_SOCKET, SO_OOBINLINE, 1);
}

void PosixSocket::setNoDelay() const {
    setIntOption(FFd, IPPROTO_TCP, TCP_NODELAY, 1);
}

void PosixSocket::setAbortiveClose() const {
    const linger immediate{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
}

void PosixSocket::close() {
    // Callers read errno after a failed call that closed the half-made socket; keep it.
    const int error = errno;
    // The member becomes -1 as the descriptor is closed, so a repeated close or the destructor
    // does nothing.
    if (FFd >= 0)
        ::close(std::exchange(FFd, -1));
    errno = error;
}

QString socketErrorText(int error) {
    return QStringLiteral("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}
