// The settings: what the program remembers between runs, in one file of its own,
// ~/.config/ftpquay/ftpquay.conf (under $XDG_CONFIG_HOME when that is set). Each group of it is read
// and written in one place:
//
//   group                 what                                             where
//   View, Window, Local   the look, size, splitters, the local folder      ui/window/FtpmainSettings.cpp
//   Session               the last session's host and user                 ui/sites/Sites.cpp
//   Sites                 the stored sites (never their passwords)         ui/sites/Sites.cpp
//   TrustedCertificates   accepted certificates by host, port, fingerprint ui/security/CertificateTrust.cpp
//   Connection            the queue's resuming on a connection, keep-alive ui/window/FtpmainSettings.cpp
//   PlainFtpAllowed       servers allowed plain FTP without asking again   ui/sites/PlainFtpAnswers.cpp
//   Transfers             the queue's connections, speed limits, retries   ui/desktop/Settings.cpp
//
// Site passwords go to the desktop's secret store (ui/desktop/SecretStore.h), never here. The engine's
// own defaults are not settings: the window sets them at start (TForm1::LoadFtp1Settings).
#pragma once

#include <QSettings>
#include <memory>

// The names the settings go under. The application name is the title that message boxes show, so the
// settings name their file themselves.
inline constexpr const char* SettingsOrganization = "ftpquay";
inline constexpr const char* SettingsApplication = "ftpquay";

// The program's own settings, never Qt's shared QtProject ones.
std::unique_ptr<QSettings> OpenSettings();

// How many connections of its own the transfer queue runs on at once, 1 to 10. Six: on a link with
// round trips of tens of milliseconds a session of small files waits on the network most of the time.
// A folder of 100 small files over 20 and 50 ms took 4.9 and 11.8 s on two connections, 3.0 and 7.0 s
// on four, 2.4 and 5.5 s on six, 2.2 and 4.8 s on eight (vsftpd, bench/latency.sh): six is the first
// that is clearly ahead of other clients on four, and eight adds little more while a server that
// limits connections by address more often refuses the last ones (the queue then goes on with the
// ones it has, after a refused login each).
inline constexpr int DefaultTransferSessions = 6;
int LoadTransferSessions(const QSettings& Settings);
void SaveTransferSessions(QSettings& Settings, int Count);

// The transfer queue's speed limit for downloads, or for uploads, in KiB a second, 0 (no limit, unless
// set) to MostSpeedLimit.
inline constexpr int MostSpeedLimit = 1000000;
int LoadSpeedLimit(const QSettings& Settings, bool Download);
void SaveSpeedLimit(QSettings& Settings, bool Download, int KibPerSecond);

// How often a queued transfer that failed for a passing reason is tried again (RetryCount, 0 to
// MostRetries, 0: never; 5 unless set), and the seconds before the first retry (RetryDelaySeconds, 1
// to 60; 2 unless set), doubling from one retry to the next up to a minute.
inline constexpr int DefaultRetryCount = 5;
inline constexpr int MostRetries = 100;
inline constexpr int DefaultRetryDelaySeconds = 2;
inline constexpr int MostRetryDelaySeconds = 60;
int LoadRetryCount(const QSettings& Settings);
int LoadRetryDelaySeconds(const QSettings& Settings);
