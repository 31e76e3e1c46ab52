#include "ui/desktop/Application.h"

#include <QCoreApplication>

namespace {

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
