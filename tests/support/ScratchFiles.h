// Files for tests by the exact bytes of their paths, including names that are not valid UTF-8, which
// Qt's file classes cannot name.
#pragma once

#include <QByteArray>
#include <QtGlobal>

bool writeBytes(const QByteArray& path, const QByteArray& contents);
// The file's contents, or "<missing>" when it cannot be read.
QByteArray readBytes(const QByteArray& path);
// Contents that no two offsets share by chance, the same for the same size and seed, so that a
// transfer that drops, repeats or moves a block shows in a byte comparison.
QByteArray randomBytes(qsizetype size, quint32 seed);
// Removes the directory and everything below it.
void removeTree(const QByteArray& path);
