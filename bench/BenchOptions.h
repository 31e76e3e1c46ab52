// TBenchOptions: what one ftpbench invocation measures, read from its command line. Names, paths and
// credentials stay bytes, exactly as given, because the engine speaks bytes.
#pragma once

#include "ftp/FtpTypes.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

enum class TBenchAction { baGet, baPut, baList };

struct TBenchOptions {
    QByteArray Host;
    std::uint16_t Port = 0; // 0 until read: then as given, or 21 (990 for implicit TLS)
    QByteArray User;
    QByteArray Password;
    TBenchAction Action = TBenchAction::baGet;
    QByteArray Remote; // get and put: the remote file; list: the directory (empty: the login one)
    QByteArray Local;  // get: the download target; put: the upload source
    bool Passive = false;
    int Runs = 1;
    QByteArray Verify;            // get: a reference copy the download must equal byte for byte
    QByteArray VerifyRoot;        // put: the server's root on this machine, where the upload must land
    long long ExpectEntries = -1; // list: the number of names the listing must yield
    int TimeoutSeconds = 600;     // per operation
    TFtpSecurity Security = ftpsecPlain;
    TFtpTlsVersion TlsVersion = ftptlsAny;
    QByteArray TrustedCertificates; // a PEM file trusted instead of the system's store
};

// The usage text for --help and for a command line that cannot be read.
const char* BenchUsage();

// Reads argv. On a mistake returns nothing and leaves a one-line reason in Error.
std::optional<TBenchOptions> ParseBenchOptions(int argc, char** argv, QByteArray& Error);
