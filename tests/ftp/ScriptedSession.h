// A scripted FTP conversation around one engine: the server plays a script written as lines
// ("S:" reply sent with CR LF, "C:" command line the client must send, "close" for the server closing
// the control connection; see support/ServerScripts.h for the pieces every session shares), the
// recorder writes down the engine's events.
#pragma once

#include "FtpRecorder.h"
#include "ftp/Ftp.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"

#include <QStringList>

struct ScriptedSession {
    ScriptedFtpServer server;
    TStarFtp ftp;
    FtpRecorder rec{ftp};

    // Appends the lines to the server's script.
    void play(const QStringList& lines);
    // Starts the server and logs in to it as joe / secret.
    bool login();
    // Plays the plain login of scriptLogin and waits for OnLoggedIn.
    bool loggedIn();
    // The same login on a server whose FEAT announces the features given, one a line.
    bool loggedInWith(const QList<QByteArray>& features);
};
