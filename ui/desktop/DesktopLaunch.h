// Starting other programs for the local pane's "View" and "Run". Programs get their arguments as a
// list, never through a shell command line, and file paths travel as their exact bytes: a program is
// started by its path's bytes, and a file handed to the desktop is named by a file URL that
// percent-encodes every byte of its path.
#pragma once

#include <QByteArray>
#include <QUrl>

// The file URL of Path, byte for byte.
QUrl LocalFileUrl(const QByteArray& Path);

// Asks the desktop to open Path with its default application for the file's type (QDesktopServices:
// the desktop's opener, e.g. xdg-open). False when no opener could be started.
bool OpenWithDesktop(const QByteArray& Path);

// Starts the program file at Path, an absolute path, with no arguments and the process's current
// directory, detached: it is no child of this process and outlives it. False when the system refused
// to run it (not a program it can execute, no permission).
bool StartProgram(const QByteArray& Path);

// The file's type, by its name and its first bytes, is a kind of plain text.
bool IsTextFile(const QByteArray& Path);
