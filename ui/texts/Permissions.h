// How a remote entry's permissions show: the Unix mode as "rwxr-xr-x" (setuid, setgid and sticky as
// ls writes them, s/S and t/T in the execute places) with its octal form for a tooltip, read from a long
// listing's letters ("drwxr-xr-x") or an MLSD "unix.mode" fact ("0755"); and, where a server gives no
// mode, MLSD's "perm" letters (RFC 3659 7.5.5) in words. Pure.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The mode's twelve bits (07777) from a long listing's letters (the type letter first, an ACL mark
// after them allowed) or from octal digits; nullopt for anything else.
std::optional<int> ModeBits(const QByteArray& Mode);
// "rwxr-xr-x", with s/S and t/T for setuid, setgid and sticky.
QString ModeLetters(int Bits);
// Four octal digits: "0755", "4755".
QString OctalMode(int Bits);
// Octal digits typed by the user ("755", "0644", "1777"): the bits, or nullopt when they are not one to
// four octal digits.
std::optional<int> ParseOctalMode(const QString& Text);

// What the Permissions column shows: the mode's letters when there is a mode, else the perm facts in
// words ("read, write, delete"), else nothing.
QString PermissionText(const QByteArray& Mode, const QByteArray& PermFacts);
// Its tooltip: "Octal 0755" for a mode, else each perm fact's meaning.
QString PermissionTip(const QByteArray& Mode, const QByteArray& PermFacts);
