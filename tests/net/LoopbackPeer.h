// The far end of a test connection, on plain POSIX sockets, so that a test can make it do what real
// peers do (never read, reset, never accept) without going through the component under test.
#pragma once

#include <QByteArray>
#include <arpa/inet.h>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

class TLoopbackPeer {
public:
    TLoopbackPeer() = default;
    explicit TLoopbackPeer(int Fd) : FFd(Fd) {}
    TLoopbackPeer(TLoopbackPeer&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
    TLoopbackPeer& operator=(TLoopbackPeer&& Other) noexcept {
        std::swap(FFd, Other.FFd);
        return *this;
    }
    ~TLoopbackPeer() { Close(); }

    // A listener on 127.0.0.1 with a system-chosen port.
    static TLoopbackPeer Listen(int Backlog) {
        TLoopbackPeer Peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in Address = Loopback(0);
        if (::bind(Peer.FFd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
            ::listen(Peer.FFd, Backlog) != 0) {
            Peer.Close();
        }
        return Peer;
    }

    // A connect that is not waited for.
    static TLoopbackPeer ConnectTo(std::uint16_t Port) {
        TLoopbackPeer Peer(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const sockaddr_in Address = Loopback(Port);
        ::connect(Peer.FFd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
        return Peer;
    }

    // A port on which nobody listens: one the system handed out and took back.
    static std::uint16_t UnusedPort() { return Listen(1).Port(); }

    int Fd() const { return FFd; }
    bool IsOpen() const { return FFd >= 0; }

    std::uint16_t Port() const {
        sockaddr_in Address{};
        socklen_t Length = sizeof Address;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&Address), &Length);
        return ntohs(Address.sin_port);
    }

    bool Wait(short Events, int TimeoutMs) const {
        pollfd Poll{FFd, Events, 0};
        return ::poll(&Poll, 1, TimeoutMs) == 1;
    }

    TLoopbackPeer Accept() const {
        if (!Wait(POLLIN, 2000)) {
            return TLoopbackPeer();
        }
        return TLoopbackPeer(::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC));
    }

    bool SendAll(const QByteArray& Data) const {
        qsizetype Done = 0;
        while (Done < Data.size()) {
            const ssize_t Sent = ::send(FFd, Data.constData() + Done, Data.size() - Done, MSG_NOSIGNAL);
            if (Sent <= 0) {
                return false;
            }
            Done += Sent;
        }
        return true;
    }

    // Everything that has arrived so far, without waiting.
    QByteArray ReceiveAvailable() const {
        QByteArray Data;
        char Buffer[65536];
        ssize_t Received;
        while ((Received = ::recv(FFd, Buffer, sizeof Buffer, MSG_DONTWAIT)) > 0) {
            Data.append(Buffer, Received);
        }
        return Data;
    }

    // An abortive close: the peer's stack answers with a reset.
    void Reset() {
        const linger Abort{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
        Close();
    }

    void Close() {
        if (FFd >= 0) {
            ::close(FFd);
            FFd = -1;
        }
    }

private:
    static sockaddr_in Loopback(std::uint16_t Port) {
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_port = htons(Port);
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return Address;
    }

    int FFd = -1;
};
