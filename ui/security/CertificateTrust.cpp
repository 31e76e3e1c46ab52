/*
 * Keeps one fingerprint per server as hex text in the settings and compares it as raw bytes, so
 * callers pass and receive the raw digest.
 */
#include "ui/security/CertificateTrust.h"

#include <QSettings>

namespace {

// Host names are case-insensitive (RFC 4343); a group of its own keeps the keys apart from the rest.
QString TrustKey(const QByteArray& Host, std::uint16_t Port) {
    return QStringLiteral("TrustedCertificates/%1:%2").arg(QString::fromUtf8(Host).toLower()).arg(Port);
}

} // namespace

QByteArray TrustedFingerprint(const QSettings& Settings, const QByteArray& Host, std::uint16_t Port) {
    return QByteArray::fromHex(Settings.value(TrustKey(Host, Port)).toByteArray());
}

TCertificateStanding CertificateStanding(const QSettings& Settings, const QByteArray& Host,
                                         std::uint16_t Port, const QByteArray& Sha256) {
    const QByteArray Trusted = TrustedFingerprint(Settings, Host, Port);
    // Tested before the comparison: with nothing stored, an empty value would differ from the
    // certificate's and count as changed.
    if (Trusted.isEmpty())
        return csUnknown;
    return Trusted == Sha256 ? csTrusted : csChanged;
}

void TrustCertificate(QSettings& Settings, const QByteArray& Host, std::uint16_t Port,
                      const QByteArray& Sha256) {
    Settings.setValue(TrustKey(Host, Port), Sha256.toHex());
    // Written out at once, so the choice survives a program that ends abnormally afterwards.
    Settings.sync();
}

QString FingerprintText(const QByteArray& Sha256) {
    return QString::fromLatin1(Sha256.toHex(':').toUpper());
}
