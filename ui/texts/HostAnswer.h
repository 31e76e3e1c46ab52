// The answer to the "Hostname" question, in the forms users of other FTP clients type: a host name or
// dotted address alone, "host:port", "ftp://host" and "ftp://host:port", or "ftps://host" and
// "ftps://host:port" (a trailing "/" allowed). An IPv6 address stands alone ("2001:db8::1") or between
// brackets, which a port needs ("[2001:db8::1]:2121", "ftp://[::1]/"); the host is then the address
// without them. ftps:// is implicit TLS, on port 990 unless the answer names one; every other form
// asks the server for TLS (AUTH TLS) on port 21 unless it names one. A port is decimal, 1 to 65535.
// Anything else is taken whole as the host name, so a mistyped port ends in the usual "could not find"
// message.
#pragma once

#include "ftp/FtpTypes.h"

#include <QByteArray>
#include <cstdint>

struct THostAnswer {
    QByteArray Host;
    std::uint16_t Port = 21;
    TFtpSecurity Security = ftpsecTlsIfOffered;
};

THostAnswer ParseHostAnswer(const QByteArray& Answer);
