/*
 * Splits what the user typed as a host into host, port and security. An optional scheme sets the
 * security and with it the default port; then a bracketed IPv6 address, a bare host or host:port
 * is read. An answer that fits none of these comes back whole as the host, with the default port.
 */
#include "ui/texts/HostAnswer.h"

#include "ui/texts/SecurityModes.h"

namespace {

bool IsDecimal(const QByteArray& Text) {
    // Five digits are enough for 65535 and keep toUInt() from overflowing; values up to 99999
    // still pass, so callers check the range.
    if (Text.isEmpty() || Text.size() > 5)
        return false;
    for (const char Digit : Text) {
        if (Digit < '0' || Digit > '9')
            return false;
    }
    return true;
}

} // namespace

THostAnswer ParseHostAnswer(const QByteArray& Answer) {
    QByteArray Rest = Answer;
    const bool Implicit = Rest.startsWith("ftps://");
    const bool IsUrl = Implicit || Rest.startsWith("ftp://");
    const TFtpSecurity Security = Implicit ? ftpsecImplicitTls : ftpsecTlsIfOffered;
    const std::uint16_t DefaultPort = DefaultPortFor(Security);
    if (IsUrl) {
        Rest = Rest.mid(Implicit ? 7 : 6);
        if (Rest.endsWith('/'))
            Rest.chop(1);
    }
    // An IPv6 address goes between brackets when a port follows, as in URLs: "[2001:db8::1]:2121".
    if (Rest.startsWith('[')) {
        const qsizetype Close = Rest.indexOf(']');
        const QByteArray Literal = Close > 1 ? Rest.mid(1, Close - 1) : QByteArray();
        const QByteArray After = Close > 1 ? Rest.mid(Close + 1) : QByteArray();
        const QByteArray Digits = After.mid(1);
        // Nothing after the bracket means the default port; 0 stands for a malformed rest and is
        // refused below.
        const uint Port = After.isEmpty()                              ? DefaultPort
                          : After.startsWith(':') && IsDecimal(Digits) ? Digits.toUInt()
                                                                       : 0;
        if (Literal.isEmpty() || !Literal.contains(':') || Literal.contains('/') || Port == 0 || Port > 65535)
            return {Answer, DefaultPort, Security};
        return {Literal, static_cast<std::uint16_t>(Port), Security};
    }
    const qsizetype Colon = Rest.lastIndexOf(':');
    if (Colon < 0)
        return {IsUrl && !Rest.isEmpty() && !Rest.contains('/') ? Rest : Answer, DefaultPort, Security};
    const QByteArray Host = Rest.left(Colon);
    const QByteArray Digits = Rest.mid(Colon + 1);
    const uint Port = IsDecimal(Digits) ? Digits.toUInt() : 0;
    // An unbracketed "2001:db8::1" splits into "2001:db8:" and "1"; the colon left in Host shows
    // that the last group is no port, so the answer is kept whole.
    if (Host.isEmpty() || Host.contains(':') || Host.contains('/') || Port == 0 || Port > 65535)
        return {Answer, DefaultPort, Security};
    return {Host, static_cast<std::uint16_t>(Port), Security};
}
