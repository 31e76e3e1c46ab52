// The application object's own settings, set once at start and read from the user-interface thread:
// the title, which plain message boxes carry (Qt keeps it as the application name), the help file
// that the help key opens for a window that names none of its own, and the program's icon. Where the program
// keeps what it remembers between runs is ui/desktop/Settings.h.
#pragma once

#include <QIcon>
#include <QString>

void SetApplicationTitle(const QString& Title);
QString ApplicationTitle();

void SetApplicationHelpFile(const QString& FileName);
QString ApplicationHelpFile();

// The program's icon in every size it carries (16 to 256 pixels), for its windows.
QIcon ApplicationIcon();
