// The parser of machine listings (RFC 3659 MLSD): one line of facts and a name in, one entry out.
// Like the LIST parser it keeps no state and touches no socket.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <cstdint>

// One entry of a listing, with what the listing said about it.
struct TFtpListEntry {
    QByteArray Name;        // the exact bytes of the name
    bool IsDir = false;     // a directory, or a link that may lead to one
    std::int64_t Size = -1; // bytes, -1 when the listing did not say
    QDateTime Modified;     // UTC; invalid when the listing did not say
    QByteArray Permissions; // the "perm" fact, else the "unix.mode" fact, else empty
};

// "type=file;size=10;modify=20261221093000; name": true when Line is an entry (files, directories and
// links; not the listed directory itself ("cdir") nor its parent ("pdir")). The name is everything
// after the first blank, blanks and all.
bool ParseMlsdLine(const QByteArray& Line, TFtpListEntry& Entry);
