#include "ui/sites/PlainFtpAnswers.h"

#include <QSettings>

namespace {

const QString Group = QStringLiteral("PlainFtpAllowed");

// QSettings reads a "/" in a key as a group separator; a host never holds one, but an odd answer
// must not reach into another group.
QString Key(const QString& Server) {
    QString Safe = Server;
    Safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    return Group + QLatin1Char('/') + Safe;
}

} // namespace

QString PlainFtpServer(const QByteArray& Host, std::uint16_t Port) {
    return QStringLiteral("%1:%2").arg(QString::fromUtf8(Host).toLower()).arg(Port);
}

bool PlainFtpAllowed(const QSettings& Settings, const QByteArray& Host, std::uint16_t Port) {
    return Settings.value(Key(PlainFtpServer(Host, Port))).toBool();
}

void AllowPlainFtp(QSettings& Settings, const QByteArray& Host, std::uint16_t Port) {
    Settings.setValue(Key(PlainFtpServer(Host, Port)), true);
    Settings.sync();
}

QStringList PlainFtpServers(QSettings& Settings) {
    Settings.beginGroup(Group);
    QStringList Servers = Settings.childKeys();
    Settings.endGroup();
    Servers.sort();
    return Servers;
}

void ForgetPlainFtp(QSettings& Settings, const QString& Server) {
    Settings.remove(Key(Server));
    Settings.sync();
}
