#include "ui/HostAnswer.h"

namespace {

constexpr std::uint16_t FtpPort = 21;

bool IsDecimal(const QByteArray& Text) {
    // Five digits cannot overflow toUInt; 99999 passes here and fails the callers' range check.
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
    const bool IsUrl = Rest.startsWith("ftp://");
    if (IsUrl) {
        Rest = Rest.mid(6);
        if (Rest.endsWith('/'))
            Rest.chop(1);
    }
    const qsizetype Colon = Rest.lastIndexOf(':');
    if (Colon < 0)
        return {IsUrl && !Rest.isEmpty() && !Rest.contains('/') ? Rest : Answer, FtpPort};
    const QByteArray Host = Rest.left(Colon);
    const QByteArray Digits = Rest.mid(Colon + 1);
    const uint Port = IsDecimal(Digits) ? Digits.toUInt() : 0;
    if (Host.isEmpty() || Host.contains(':') || Host.contains('/') || Port == 0 || Port > 65535)
        return {Answer, FtpPort};
    return {Host, static_cast<std::uint16_t>(Port)};
}
