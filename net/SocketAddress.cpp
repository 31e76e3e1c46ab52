/*
 * Holds either kind of address in one sockaddr_storage and reads it as sockaddr_in or
 * sockaddr_in6, whichever the stored family names. With neither family, the port and length are 0,
 * the text is empty and SameHost is false, even between two empty addresses. Ports lie in the
 * storage in network byte order and are converted on the way in and out.
 */
#include "net/SocketAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace {

const sockaddr_in& AsIpv4(const sockaddr_storage& Storage) {
    return reinterpret_cast<const sockaddr_in&>(Storage);
}

const sockaddr_in6& AsIpv6(const sockaddr_storage& Storage) {
    return reinterpret_cast<const sockaddr_in6&>(Storage);
}

} // namespace

TSocketAddress::TSocketAddress(const sockaddr* Address, socklen_t Length) {
    if (Address == nullptr)
        return;
    // The length is checked before the copy, so a truncated address leaves the storage zeroed and
    // therefore empty. Surplus length is ignored: just the family's own structure is copied.
    if ((Address->sa_family == AF_INET && Length >= sizeof(sockaddr_in)) ||
        (Address->sa_family == AF_INET6 && Length >= sizeof(sockaddr_in6))) {
        std::memcpy(&FStorage, Address,
                    Address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    }
}

TSocketAddress TSocketAddress::FromText(const QByteArray& Text, std::uint16_t Port) {
    TSocketAddress Address;
    auto& V4 = reinterpret_cast<sockaddr_in&>(Address.FStorage);
    auto& V6 = reinterpret_cast<sockaddr_in6&>(Address.FStorage);
    // inet_pton takes only the strict numeric forms: no "127.1", no scope, no trailing text.
    if (::inet_pton(AF_INET, Text.constData(), &V4.sin_addr) == 1) {
        V4.sin_family = AF_INET;
    } else if (::inet_pton(AF_INET6, Text.constData(), &V6.sin6_addr) == 1) {
        V6.sin6_family = AF_INET6;
    } else {
        return TSocketAddress();
    }
    // Has to follow the family assignment, since SetPort picks the field by family and does
    // nothing while there is none.
    Address.SetPort(Port);
    return Address;
}

std::uint16_t TSocketAddress::Port() const {
    switch (Family()) {
    case AF_INET:
        return ntohs(AsIpv4(FStorage).sin_port);
    case AF_INET6:
        return ntohs(AsIpv6(FStorage).sin6_port);
    default:
        return 0;
    }
}

void TSocketAddress::SetPort(std::uint16_t Port) {
    if (Family() == AF_INET)
        reinterpret_cast<sockaddr_in&>(FStorage).sin_port = htons(Port);
    else if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(FStorage).sin6_port = htons(Port);
}

QByteArray TSocketAddress::Text() const {
    // INET6_ADDRSTRLEN has room for the longest IPv6 text and its terminator, so IPv4 fits too.
    // The zeroed buffer yields the empty text when neither branch runs.
    char Buffer[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET)
        ::inet_ntop(AF_INET, &AsIpv4(FStorage).sin_addr, Buffer, sizeof Buffer);
    else if (Family() == AF_INET6)
        ::inet_ntop(AF_INET6, &AsIpv6(FStorage).sin6_addr, Buffer, sizeof Buffer);
    return QByteArray(Buffer);
}

bool TSocketAddress::SameHost(const TSocketAddress& Other) const {
    if (Family() != Other.Family())
        return false;
    if (Family() == AF_INET)
        return AsIpv4(FStorage).sin_addr.s_addr == AsIpv4(Other.FStorage).sin_addr.s_addr;
    // Compares the 16 address bytes alone; port, flow information and scope play no part.
    if (Family() == AF_INET6)
        return std::memcmp(&AsIpv6(FStorage).sin6_addr, &AsIpv6(Other.FStorage).sin6_addr,
                           sizeof(in6_addr)) == 0;
    return false;
}

socklen_t TSocketAddress::Length() const {
    switch (Family()) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        return 0;
    }
}
