#include "ScriptedSession.h"

#include <QTest>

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

bool ScriptedSession::loggedIn() {
    scriptLogin(server);
    login();
    return QTest::qWaitFor([this] { return rec.has("LoggedIn ok"); }, 5000);
}
