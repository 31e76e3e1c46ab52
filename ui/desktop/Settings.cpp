#include "ui/desktop/Settings.h"

#include <algorithm>

namespace {

const QString TransferSessionsKey = QStringLiteral("Transfers/Sessions");

} // namespace

std::unique_ptr<QSettings> OpenSettings() {
    return std::make_unique<QSettings>(QLatin1String(SettingsOrganization),
                                       QLatin1String(SettingsApplication));
}

int LoadTransferSessions(const QSettings& Settings) {
    bool Number = false;
    const int Count = Settings.value(TransferSessionsKey).toInt(&Number);
    return Number ? std::clamp(Count, 1, 10) : DefaultTransferSessions;
}

void SaveTransferSessions(QSettings& Settings, int Count) {
    Settings.setValue(TransferSessionsKey, std::clamp(Count, 1, 10));
}
