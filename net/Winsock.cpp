#include "net/Winsock.h"

#include <cerrno>
#include <netdb.h>

namespace {

struct TErrorName {
    int Native;
    std::uint16_t Wsa;
};

// One row per host condition; the Windows Sockets name is the same word with a WSA prefix, apart from
// the few rows whose comment says why they differ. EAGAIN and EWOULDBLOCK (and EOPNOTSUPP and ENOTSUP)
// may be the same number; a repeated row is harmless.
constexpr TErrorName ErrnoNames[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK}, // an invalid handle, which Windows Sockets calls "not a socket"
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES}, // refused by a packet filter: the same meaning as EACCES
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {ENOTSUP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET}, // a send after the peer reset the connection (none follows our own shutdown)
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// getaddrinfo() results in the terms of the Windows Sockets host lookup: the name is unknown (11001),
// the server may know it later (11002), the lookup broke (11003), or the name exists without an IPv4
// address (11004).
constexpr TErrorName ResolverNames[] = {
    {EAI_NONAME, WSAHOST_NOT_FOUND}, {EAI_AGAIN, WSATRY_AGAIN},          {EAI_FAIL, WSANO_RECOVERY},
    {EAI_SYSTEM, WSANO_RECOVERY},    {EAI_MEMORY, WSAENOBUFS},
#ifdef EAI_NODATA
    {EAI_NODATA, WSANO_DATA},
#endif
#ifdef EAI_ADDRFAMILY
    {EAI_ADDRFAMILY, WSANO_DATA},
#endif
    {EAI_FAMILY, WSAEAFNOSUPPORT},   {EAI_SOCKTYPE, WSAESOCKTNOSUPPORT}, {EAI_BADFLAGS, WSAEINVAL},
    {EAI_SERVICE, WSAEINVAL},
};

template <std::size_t N>
std::uint16_t Translate(const TErrorName (&Table)[N], int Native, std::uint16_t Unknown) {
    if (Native == 0) {
        return 0;
    }
    for (const TErrorName& Row : Table) {
        if (Row.Native == Native) {
            return Row.Wsa;
        }
    }
    return Unknown;
}

} // namespace

std::uint16_t WsaErrorFromErrno(int errnoValue) {
    return Translate(ErrnoNames, errnoValue, WSASYSCALLFAILURE);
}

std::uint16_t WsaErrorFromResolver(int eaiValue) {
    return Translate(ResolverNames, eaiValue, WSANO_RECOVERY);
}
