#include "ui/desktop/Settings.h"

std::unique_ptr<QSettings> OpenSettings() {
    return std::make_unique<QSettings>(QLatin1String(SettingsOrganization),
                                       QLatin1String(SettingsApplication));
}
