/*
 * Keeps the title in Qt's application name and the help file in one shared string; OpenSettings
 * builds a new settings object on each call, which the caller owns.
 */
#include "ui/Application.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

// The setter assigns through this reference to the string the getter copies.
QString& HelpFileSetting() {
    static QString Value;
    return Value;
}

} // namespace

void SetApplicationTitle(const QString& Title) {
    QCoreApplication::setApplicationName(Title);
}

QString ApplicationTitle() {
    return QCoreApplication::applicationName();
}

void SetApplicationHelpFile(const QString& FileName) {
    HelpFileSetting() = FileName;
}

QString ApplicationHelpFile() {
    return HelpFileSetting();
}

std::unique_ptr<QSettings> OpenSettings() {
    return std::make_unique<QSettings>(QLatin1String(SettingsOrganization),
                                       QLatin1String(SettingsApplication));
}
