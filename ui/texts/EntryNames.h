// Names of files and directories, on the server and on the local disk, are bytes: the window keeps
// each name exactly as it came and sends those bytes back, whatever it shows. This is how a name shows:
// as UTF-8 when it is valid UTF-8, otherwise in code page 1251, the lists' character set. Every byte
// value has a character there, so no name shows empty or as replacement marks.
#pragma once

#include <QByteArray>
#include <QString>

QString DisplayName(const QByteArray& Name);

// The part of Path after its last "/" (all of it when it has none).
QByteArray FileNamePart(const QByteArray& Path);
// The part of Path up to and including its last "/" (empty when it has none).
QByteArray DirectoryPart(const QByteArray& Path);
// Directory and Name with one "/" between them, unless Directory already ends with one.
QByteArray JoinPath(const QByteArray& Directory, const QByteArray& Name);
