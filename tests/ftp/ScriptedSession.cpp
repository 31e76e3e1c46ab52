/*
 * Feeds the scripted server and drives the engine through its login. The login helpers write their
 * script before they call login(), which starts the server and points the engine at its port.
 */
#include "ScriptedSession.h"

#include "support/WaitUntil.h"

void ScriptedSession::play(const QStringList& lines) {
    playScript(server, lines);
}

bool ScriptedSession::login() {
    server.start();
    ftp.SetFtpServer("127.0.0.1");
    ftp.SetFtpPort(server.port());
    ftp.SetUserName("joe");
    ftp.SetUserPassword("secret");
    return ftp.Login();
}

bool ScriptedSession::loggedInWith(const QList<QByteArray>& features) {
    QByteArray feat = "211-Features:\r\n";
    // The leading space marks a feature line inside the multi-line reply: {"SIZE"} gives
    // "211-Features:", " SIZE", "211 End".
    for (const QByteArray& feature : features)
        feat += ' ' + feature + "\r\n";
    play({"S:220 hi", "C:USER joe", "S:230 ok", "C:SYST", "S:215 UNIX", "C:FEAT"});
    server.reply(feat + "211 End\r\n");
    login();
    return WaitUntil([this] { return rec.has("LoggedIn ok"); }, 5000);
}

bool ScriptedSession::loggedIn() {
    scriptLogin(server);
    login();
    return WaitUntil([this] { return rec.has("LoggedIn ok"); }, 5000);
}
