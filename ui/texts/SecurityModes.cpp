/*
 * Keeps one table that ties each stored text to its shown words and its engine setting, and looks
 * settings up in it.
 */
#include "ui/texts/SecurityModes.h"

#include <algorithm>

const QList<TSecurityMode>& SecurityModes() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const QList<TSecurityMode> Modes{
        {QStringLiteral("tls-if-offered"), QStringLiteral("TLS if the server offers it"), ftpsecTlsIfOffered},
        {QStringLiteral("tls-required"), QStringLiteral("TLS required"), ftpsecTlsRequired},
        {QStringLiteral("implicit-tls"), QStringLiteral("Implicit TLS (ftps://)"), ftpsecImplicitTls},
        {QStringLiteral("plain"), QStringLiteral("Plain FTP, not encrypted"), ftpsecPlain},
    };
    return Modes;
}

TFtpSecurity SecurityForMode(const QString& Stored) {
    const QList<TSecurityMode>& Modes = SecurityModes();
    const auto Found = std::find_if(Modes.begin(), Modes.end(),
                                    [&Stored](const TSecurityMode& Mode) { return Mode.Stored == Stored; });
    // The comparison is exact, case included: "Plain" is not found and so asks for TLS.
    return Found != Modes.end() ? Found->Security : ftpsecTlsRequired;
}

std::uint16_t DefaultPortFor(TFtpSecurity Security) {
    return Security == ftpsecImplicitTls ? 990 : 21;
}
