// Byte-for-byte comparison of two files on this machine, for the checks that follow a transfer.
#pragma once

#include <QByteArray>

// True when both files can be read and hold the same bytes; otherwise false, with the reason (which
// file could not be opened, or the first offset at which they differ) in Why.
bool SameFileContents(const QByteArray& PathA, const QByteArray& PathB, QByteArray& Why);
