#include "ui/desktop/Application.h"

#include <QCoreApplication>
#include <QDir>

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

QIcon ApplicationIcon() {
    QIcon Icon;
    const QDir Sizes(QStringLiteral(":/icons"));
    for (const QString& File : Sizes.entryList({QStringLiteral("ftpquay-*.png")}))
        Icon.addFile(Sizes.filePath(File));
    return Icon;
}
