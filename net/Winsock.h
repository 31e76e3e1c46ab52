// The sockets vocabulary shared by the socket layer and the FTP engine: the Windows Sockets 1.1 error
// numbers and notification events that the rest of the system speaks, and the one table that
// translates the host's errno and resolver codes into them. Only net/ calls the operating system's
// socket functions; everything above sees these numbers.
#pragma once

#include <cstdint>

constexpr int INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Notification events of message WM_SOCKETEVENT (low 16 bits of its second parameter).
constexpr std::uint16_t FD_READ = 1;
constexpr std::uint16_t FD_WRITE = 2;
constexpr std::uint16_t FD_OOB = 4;
constexpr std::uint16_t FD_ACCEPT = 8;
constexpr std::uint16_t FD_CONNECT = 16;
constexpr std::uint16_t FD_CLOSE = 32;

enum : std::uint16_t {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETOOMANYREFS = 10059,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAELOOP = 10062,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSANOTINITIALISED = 10093,
    WSASYSCALLFAILURE = 10107,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// The TLS layer's failures, numbered above the Windows Sockets range so that they travel in the same
// error field as every other socket error; the socket's TlsErrorText says more.
enum : std::uint16_t {
    TLSE_FAILED = 12001,    // a TLS handshake or record failed
    TLSE_TRUNCATED = 12002, // the peer's data ended without close_notify
};

// The Windows Sockets number for an errno value, by name (ECONNREFUSED is WSAECONNREFUSED...). 0 stays 0;
// a condition without a Windows Sockets name becomes WSASYSCALLFAILURE.
std::uint16_t WsaErrorFromErrno(int errnoValue);

// The Windows Sockets number for a getaddrinfo() result (0 stays 0); a failure without a host-lookup
// meaning becomes WSANO_RECOVERY.
std::uint16_t WsaErrorFromResolver(int eaiValue);
