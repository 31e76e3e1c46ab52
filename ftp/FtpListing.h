// The directory-listing parser of TStarFtp: turns one line of a LIST reply (the text before its CR LF)
// into a directory entry, a bare name and whether it is a directory, or into nothing, by the layout of
// the server kind (Unix long listings, VMS Multinet and UCX, VM/CMS, VM/VPS), or on any server by its
// shape (Windows/IIS listings). It owns no sockets, runs no loop and keeps no state: the one thing a
// listing carries from line to line, a VMS name line that waits for its continuation, is the caller's,
// so every session and every listing has its own. (Per thread it remembers the last date it converted
// and the local offset of each day, since the lines of a listing mostly repeat them; no result
// depends on it.)
#pragma once

#include "ftp/FtpTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <cstdint>

// One entry of a listing, with what the listing said about it.
struct TFtpListEntry {
    QByteArray Name;        // the exact bytes of the name
    bool IsDir = false;     // a directory, or a link that may lead to one
    std::int64_t Size = -1; // bytes, -1 when the listing did not say
    QDateTime Modified;     // invalid when the listing did not say; MLSD's is UTC, LIST's the server's
                            // wall clock read as local time
    // Modified is the file's time exactly, UTC to the second (MLSD's modify fact): a download may take
    // it as the copy's time without asking the server. Qt keeps no difference between UTC and an
    // offset of 0, so this says what the listing's kind alone can.
    bool ModifiedExact = false;
    QByteArray Permissions; // MLSD's "perm" fact ("adfrw"), else empty
    // The Unix mode: a long listing's type and permission letters ("drwxr-xr-x"), or MLSD's "unix.mode"
    // fact ("0755"); empty when the listing did not say.
    QByteArray Mode;
    // MLSD's "unique" fact: the same for every name that leads to one file system object (a link and
    // its target), so it tells a folder reached twice; empty when the listing did not give one.
    QByteArray Unique;
};

// True when Line is an entry; Name and IsDir are then set. On False the caller ignores both.
// PendingVmsLine holds a VMS name line that waits for its continuation: VMS servers put a long file name
// on a line of its own and the size, date and owner on the next, so the next line that reaches the VMS
// rule is joined to it. Start every listing with it empty.
bool ParseListingLine(QByteArray& PendingVmsLine, TFTPServerType ServerType, const QByteArray& Line,
                      QByteArray& Name, bool& IsDir);
// The same, with the size and time where the layout gives them (the Unix and Windows layouts).
bool ParseListingEntry(QByteArray& PendingVmsLine, TFTPServerType ServerType, const QByteArray& Line,
                       TFtpListEntry& Entry);

// The N-th blank-separated field counted from the end of Line (N = 0 is the last field). Runs of blanks
// count as one separator and the result is trimmed of characters of code 32 or less; a blank at the very
// end makes the last field empty. Fields are cut at 999 characters.
QByteArray FieldFromEnd(const QByteArray& Line, int N);

// The N-th blank-separated field counted from the start of Line (N = 0 is the first field). A field
// counts only when a blank follows it, so the last field of a line without a trailing blank is empty, and
// a leading blank makes field 0 empty. Nothing is trimmed; tabs are ordinary characters.
QByteArray FieldFromStart(const QByteArray& Line, int N);
