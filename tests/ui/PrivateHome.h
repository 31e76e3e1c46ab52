// Every window test runs with a home and XDG folders of its own: Qt's file dialog writes its history
// into QtProject.conf in the user's configuration folder, the secret store keeps its keyring under the
// data folder and its control socket under the runtime folder, and desktop code caches under the cache
// folder. PrivateHome.cpp, compiled into each window test, moves them all into a fresh temporary folder
// before the application starts, however the test is started (ctest, by hand, from a debugger), and
// removes it when the test ends.
#pragma once

#include <QString>

// The temporary folder that HOME names for this test process.
QString PrivateHomePath();
