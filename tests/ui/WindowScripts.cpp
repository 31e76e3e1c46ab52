/*
 * Lays out, in conversation order, the commands the server expects and its replies, with the login
 * first and a listing script after it for each listing the window requests.
 */
#include "WindowScripts.h"

void scriptLogin(ScriptedFtpServer& server) {
    server.reply("220 ready\r\n");
    server.expect("USER joe");
    server.reply("331 password please\r\n");
    server.expect("PASS secret");
    server.reply("230 logged in\r\n");
    server.expect("SYST");
    server.reply("215 UNIX Type: L8\r\n");
}

void scriptListing(ScriptedFtpServer& server, const QList<QByteArray>& lines, const QByteArray& directory) {
    server.expect("PWD");
    server.reply("257 \"" + directory + "\" is current\r\n");
    server.expect("TYPE A");
    server.reply("200 type set\r\n");
    // The last two numbers of PORT encode the client's data port, unknown in advance, so only the
    // address is matched.
    server.expectPrefix("PORT 127,0,0,1,");
    server.reply("200 port ok\r\n");
    server.expect("LIST");
    server.reply("150 here it comes\r\n");
    server.dataConnect();
    QByteArray data;
    for (const QByteArray& line : lines)
        data += line + "\r\n";
    // An empty listing still opens and closes the data connection.
    if (!data.isEmpty())
        server.dataSend(data);
    server.dataClose();
    server.reply("226 done\r\n");
}

QByteArray unixDirectory(const QByteArray& name) {
    return "drwxr-xr-x   2 owner group      512 Jan 12 09:30 " + name;
}

QByteArray unixFile(const QByteArray& name, qint64 size) {
    return "-rw-r--r--   1 owner group " + QByteArray::number(size).rightJustified(8) + " Jan 12 09:30 " +
           name;
}
