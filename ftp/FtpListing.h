// The directory-listing parser of TStarFtp: turns one line of a LIST reply (the text before its CR LF)
// into a directory entry, a bare name and whether it is a directory, or into nothing, by the layout of
// the server kind (Unix long listings, VMS Multinet and UCX, VM/CMS, VM/VPS). It owns no sockets and runs
// no loop; the data side calls it once per listing line, on the user-interface thread only. Its one piece
// of state is PendingVmsLine, shared by every engine instance without a lock.
#pragma once

#include "ftp/FtpTypes.h"

#include <QByteArray>

// A VMS name line that waits for its continuation line. VMS servers put a long file name on a line of its
// own and the size, date and owner on the next; the next line that reaches the VMS rule, in this listing
// or a later one of any engine instance, is joined to it.
extern QByteArray PendingVmsLine;

// True when Line is an entry; Name and IsDir are then set. On False the caller ignores both.
bool ParseListingLine(TFTPServerType ServerType, const QByteArray& Line, QByteArray& Name, bool& IsDir);

// The N-th blank-separated field counted from the end of Line (N = 0 is the last field). Runs of blanks
// count as one separator and the result is trimmed of characters of code 32 or less; a blank at the very
// end makes the last field empty. Fields are cut at 999 characters.
QByteArray FieldFromEnd(const QByteArray& Line, int N);

// The N-th blank-separated field counted from the start of Line (N = 0 is the first field). A field
// counts only when a blank follows it, so the last field of a line without a trailing blank is empty, and
// a leading blank makes field 0 empty. Nothing is trimmed; tabs are ordinary characters.
QByteArray FieldFromStart(const QByteArray& Line, int N);
