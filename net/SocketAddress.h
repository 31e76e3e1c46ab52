// TSocketAddress: one IPv4 or IPv6 address with a port, as the socket calls take it. It keeps the
// family with the address, so a socket, a comparison or a text always knows which kind it holds.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <sys/socket.h>

class TSocketAddress {
public:
    // No address yet (family AF_UNSPEC): nothing can connect to it.
    TSocketAddress() = default;
    // Copies a socket call's address; anything but AF_INET and AF_INET6 gives the empty address.
    TSocketAddress(const sockaddr* Address, socklen_t Length);

    // A numeric IPv4 ("192.0.2.1") or IPv6 ("2001:db8::1") address, without brackets; the empty
    // address for anything else, so "4example.net" is never taken for an address.
    static TSocketAddress FromText(const QByteArray& Text, std::uint16_t Port = 0);

    bool IsEmpty() const { return Family() == AF_UNSPEC; }
    bool IsIpv6() const { return Family() == AF_INET6; }
    int Family() const { return FStorage.ss_family; }
    std::uint16_t Port() const;
    void SetPort(std::uint16_t Port);
    // The address in its numeric form without brackets or port; empty for the empty address. An
    // IPv4-mapped IPv6 address is written as IPv6 ("::ffff:192.0.2.1"), as the system does.
    QByteArray Text() const;
    // The same host, whatever the ports: the test that a data connection comes from the server.
    bool SameHost(const TSocketAddress& Other) const;

    const sockaddr* Data() const { return reinterpret_cast<const sockaddr*>(&FStorage); }
    sockaddr* Data() { return reinterpret_cast<sockaddr*>(&FStorage); }
    socklen_t Length() const;
    static constexpr socklen_t Capacity() { return sizeof(sockaddr_storage); }

private:
    sockaddr_storage FStorage{};
};
