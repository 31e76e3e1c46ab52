// Files for tests by the exact bytes of their paths, including names that are not valid UTF-8, which
// Qt's file classes cannot name.
#pragma once

#include <QByteArray>

bool writeBytes(const QByteArray& path, const QByteArray& contents);
// The file's contents, or "<missing>" when it cannot be read.
QByteArray readBytes(const QByteArray& path);
// Removes the directory and everything below it.
void removeTree(const QByteArray& path);
