#include "ScriptedSession.h"

#include <QTest>

void ScriptedSession::play(const QStringList& lines) {
    for (const QString& line : lines) {
        if (line.startsWith("S:"))
            server.reply(line.mid(2).toLatin1() + "\r\n");
        else if (line.startsWith("C:"))
            server.expect(line.mid(2).toLatin1());
        else if (line == "close")
            server.closeControl();
        else
            qFatal("bad script line %s", qPrintable(line));
    }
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
    play({"S:220 ready", "C:USER joe", "S:331 password", "C:PASS secret", "S:230 in", "C:SYST",
          "S:215 UNIX Type: L8"});
    login();
    return QTest::qWaitFor([this] { return rec.has("LoggedIn ok"); }, 5000);
}
