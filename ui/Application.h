// The application object's own settings, set once at start and read from the user-interface thread:
// the title, which plain message boxes carry (Qt keeps it as the application name), and the help file
// that the help key opens for a window that names none of its own; and where the program keeps what
// it remembers between runs.
#pragma once

#include <QString>
#include <memory>

class QSettings;

void SetApplicationTitle(const QString& Title);
QString ApplicationTitle();

void SetApplicationHelpFile(const QString& FileName);
QString ApplicationHelpFile();

// The names the program's settings go under. The application name is the title that message boxes
// show, so the settings name their file themselves: ~/.config/ftpquay/ftpquay.conf (under
// $XDG_CONFIG_HOME when that is set).
inline constexpr const char* SettingsOrganization = "ftpquay";
inline constexpr const char* SettingsApplication = "ftpquay";

// The program's own settings, never Qt's shared QtProject ones.
std::unique_ptr<QSettings> OpenSettings();
