// The servers the user allowed to log in by plain FTP when they offered no encryption, so that the
// question is not asked again for them: one per host and port, in the program's settings under
// [PlainFtpAllowed], key "host:port". The Sites dialog shows them and takes them away. Pure storage.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <cstdint>

class QSettings;

// "host:port" as the settings keep and the Sites dialog shows it; host names in lower case (RFC 4343).
QString PlainFtpServer(const QByteArray& Host, std::uint16_t Port);

bool PlainFtpAllowed(const QSettings& Settings, const QByteArray& Host, std::uint16_t Port);
void AllowPlainFtp(QSettings& Settings, const QByteArray& Host, std::uint16_t Port);
// Every server allowed, as PlainFtpServer names it, sorted.
QStringList PlainFtpServers(QSettings& Settings);
void ForgetPlainFtp(QSettings& Settings, const QString& Server);
