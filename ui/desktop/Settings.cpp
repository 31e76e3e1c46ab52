/*
 * Reads and writes the transfer queue's numbers, holding each within its range. Loading clamps as
 * well as saving, because the settings file can be edited by hand between runs. The caller owns
 * the settings object and passes it to each function, so nothing is cached here.
 */
#include "ui/desktop/Settings.h"

#include <algorithm>

namespace {

const QString TransferSessionsKey = QStringLiteral("Transfers/Sessions");

const QString RetryCountKey = QStringLiteral("Transfers/RetryCount");
const QString RetryDelayKey = QStringLiteral("Transfers/RetryDelaySeconds");

// A value that is no number gives the default; one out of range the nearest bound.
int BoundedNumber(const QSettings& Settings, const QString& Key, int Default, int Least, int Most) {
    bool Number = false;
    const int Value = Settings.value(Key).toInt(&Number);
    // For the retry delay, 0 becomes 1, 500 becomes 60, and "abc" or a missing key gives the
    // default of 2.
    return Number ? std::clamp(Value, Least, Most) : Default;
}

QString SpeedLimitKey(bool Download) {
    return Download ? QStringLiteral("Transfers/DownloadLimit") : QStringLiteral("Transfers/UploadLimit");
}

} // namespace

std::unique_ptr<QSettings> OpenSettings() {
    return std::make_unique<QSettings>(QLatin1String(SettingsOrganization),
                                       QLatin1String(SettingsApplication));
}

int LoadTransferSessions(const QSettings& Settings) {
    bool Number = false;
    const int Count = Settings.value(TransferSessionsKey).toInt(&Number);
    // The default is used only for a missing value or one that is no number; a stored 0 becomes 1,
    // not 6.
    return Number ? std::clamp(Count, 1, 10) : DefaultTransferSessions;
}

void SaveTransferSessions(QSettings& Settings, int Count) {
    Settings.setValue(TransferSessionsKey, std::clamp(Count, 1, 10));
}

int LoadSpeedLimit(const QSettings& Settings, bool Download) {
    // No check for a number is needed: toInt gives 0 for a missing or unreadable value, which
    // means no limit.
    return std::clamp(Settings.value(SpeedLimitKey(Download)).toInt(), 0, MostSpeedLimit);
}

void SaveSpeedLimit(QSettings& Settings, bool Download, int KibPerSecond) {
    Settings.setValue(SpeedLimitKey(Download), std::clamp(KibPerSecond, 0, MostSpeedLimit));
}

int LoadRetryCount(const QSettings& Settings) {
    return BoundedNumber(Settings, RetryCountKey, DefaultRetryCount, 0, MostRetries);
}

int LoadRetryDelaySeconds(const QSettings& Settings) {
    return BoundedNumber(Settings, RetryDelayKey, DefaultRetryDelaySeconds, 1, MostRetryDelaySeconds);
}
