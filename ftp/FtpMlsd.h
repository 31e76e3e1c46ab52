// The parser of machine listings (RFC 3659 MLSD): one line of facts and a name in, one entry out.
// Like the LIST parser it keeps no state and touches no socket (and, like it, remembers per thread the
// last time and permissions it read, which the next line mostly repeats).
#pragma once

#include "ftp/FtpListing.h"

#include <QByteArray>

// "type=file;size=10;modify=20261221093000; name": true when Line is an entry (files, directories and
// links; not the listed directory itself ("cdir") nor its parent ("pdir")). The name is everything
// after the first blank, blanks and all.
bool ParseMlsdLine(const QByteArray& Line, TFtpListEntry& Entry);
// The "unique" fact of the listed directory's own line ("type=cdir;unique=801g2f; /pub"); empty for
// any other line, and when the line gives none.
QByteArray MlsdListedDirectoryUnique(const QByteArray& Line);
