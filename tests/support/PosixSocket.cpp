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

PosixSocket newStreamSocket() {
    return PosixSocket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

void setIntOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

bool pollFor(int fd, short events) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (events | POLLERR | POLLHUP)) != 0;
}

} // namespace

PosixSocket::~PosixSocket() {
    close();
}

PosixSocket::PosixSocket(PosixSocket&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

PosixSocket& PosixSocket::operator=(PosixSocket&& other) noexcept {
    if (this != &other) {
        close();
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

PosixSocket PosixSocket::listenLoopback() {
    PosixSocket result = newStreamSocket();
    if (!result.isValid())
        return result;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(result.FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(result.FFd, 8) != 0)
        result.close();
    return result;
}

PosixSocket PosixSocket::connectTo(const QByteArray& host, quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.constData(), &address.sin_addr) != 1) {
        errno = EINVAL;
        return PosixSocket();
    }
    PosixSocket result = newStreamSocket();
    if (!result.isValid())
        return result;
    if (::connect(result.FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS)
        result.close();
    return result;
}

quint16 PosixSocket::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

PosixSocket PosixSocket::accept() const {
    return PosixSocket(::accept4(FFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

bool PosixSocket::isReadable() const {
    return pollFor(FFd, POLLIN);
}

bool PosixSocket::isWritable() const {
    return pollFor(FFd, POLLOUT);
}

int PosixSocket::pendingError() const {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

qsizetype PosixSocket::send(const char* data, qsizetype size) const {
    return ::send(FFd, data, size_t(size), MSG_NOSIGNAL);
}

qsizetype PosixSocket::sendUrgent(const QByteArray& bytes) const {
    return ::send(FFd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_OOB);
}

qsizetype PosixSocket::receive(char* buffer, qsizetype size) const {
    return ::recv(FFd, buffer, size_t(size), 0);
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
    if (FFd >= 0)
        ::close(std::exchange(FFd, -1));
    errno = error;
}

QString socketErrorText(int error) {
    return QStringLiteral("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}
