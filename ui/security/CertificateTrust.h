// The server certificates the user chose to trust, one per host and port, kept by their SHA-256
// fingerprint in the program's settings (ui/desktop/Application.h) under [TrustedCertificates], key
// "host:port", value the fingerprint in hex. Pure storage and texts: no widgets, no engine.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

class QSettings;

// How a certificate that failed verification stands against what the user trusted before.
enum TCertificateStanding {
    csUnknown, // nothing is trusted for this host and port
    csTrusted, // the trusted fingerprint is this certificate's
    csChanged, // another certificate is trusted for this host and port
};

TCertificateStanding CertificateStanding(const QSettings& Settings, const QByteArray& Host,
                                         std::uint16_t Port, const QByteArray& Sha256);
// The fingerprint trusted for Host and Port (32 raw bytes), empty when none is.
QByteArray TrustedFingerprint(const QSettings& Settings, const QByteArray& Host, std::uint16_t Port);
// Remembers Sha256 (32 raw bytes) as the one certificate trusted for Host and Port, replacing any other.
void TrustCertificate(QSettings& Settings, const QByteArray& Host, std::uint16_t Port,
                      const QByteArray& Sha256);

// "AB:CD:...": the fingerprint as certificate viewers show it, upper-case hex pairs joined by colons.
QString FingerprintText(const QByteArray& Sha256);
