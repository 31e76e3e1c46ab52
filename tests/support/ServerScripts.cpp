/*
 * Builds common FTP conversations by appending steps to a server's script; nothing is sent or
 * awaited here. playScript() translates text lines into reply, expect and close steps, and the
 * longer pieces mix it with direct calls for data connections and optional commands. The order of
 * the calls is the order on the wire, so moving one changes what the client must do.
 */
#include "support/ServerScripts.h"

void playScript(ScriptedFtpServer& server, const QStringList& lines) {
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

namespace {

// Leaves out the greeting so that the TLS variant can put its refused AUTH between the two.
const QStringList LoginAfterGreeting{
    "C:USER joe", "S:331 password please", "C:PASS secret", "S:230 logged in",
    "C:SYST",     "S:215 UNIX Type: L8",   "C:FEAT",        "S:502 command not implemented"};

} // namespace

void scriptLogin(ScriptedFtpServer& server) {
    playScript(server, QStringList{"S:220 ready"} + LoginAfterGreeting);
}

void scriptLoginRefusingTls(ScriptedFtpServer& server) {
    playScript(server, QStringList{"S:220 ready", "C:AUTH TLS", "S:502 command not implemented"} +
                           LoginAfterGreeting);
}

void scriptListingStart(ScriptedFtpServer& server, const QByteArray& directory, const QByteArray& pasvReply,
                        const QByteArray& command) {
    const QString list = "C:" + QString::fromLatin1(command);
    // Both commands are optional but must come in this order: a PWD sent after TYPE A would be met
    // by the next strict expectation.
    server.expectIfSent("PWD", "257 \"" + directory + "\" is current\r\n");
    server.expectIfSent("TYPE A", "200 type set\r\n");
    if (pasvReply.isEmpty()) {
        // Only the address is fixed; the last two numbers encode a port the client picks, and
        // dataConnect() reads them from the recorded line.
        server.expectPrefix("PORT 127,0,0,1,");
        playScript(server, {"S:200 port ok", list, "S:150 here it comes"});
        server.dataConnect();
    } else {
        playScript(server, {"C:PASV"});
        // Sent directly because pasvReply must bring its own CR LF, as passiveReply() does, while
        // an "S:" line would add a second one.
        server.reply(pasvReply);
        server.dataAccept();
        playScript(server, {list, "S:150 here it comes"});
    }
}

void scriptListing(ScriptedFtpServer& server, const QList<QByteArray>& lines, const QByteArray& directory,
                   const QByteArray& command) {
    scriptListingStart(server, directory, {}, command);
    QByteArray data;
    for (const QByteArray& line : lines)
        data += line + "\r\n";
    // An empty listing needs no send step: the connection is opened and closed without a byte.
    if (!data.isEmpty())
        server.dataSend(data);
    server.dataClose();
    playScript(server, {"S:226 done"});
}

void scriptRetrieveStart(ScriptedFtpServer& server, const QByteArray& remote, const QByteArray& preliminary,
                         const QByteArray& pasvReply) {
    server.expectIfSent("TYPE I", "200 type set\r\n");
    if (pasvReply.isEmpty()) {
        server.expectPrefix("PORT 127,0,0,1,");
        playScript(server, {"S:200 port ok"});
    } else {
        playScript(server, {"C:PASV"});
        server.reply(pasvReply);
        server.dataAccept();
    }
    // In active mode no data connection exists yet at this point, so the caller must add
    // dataConnect() before sending contents.
    playScript(server, {"C:RETR " + QString::fromLatin1(remote), "S:" + QString::fromLatin1(preliminary)});
}

void scriptRetrieve(ScriptedFtpServer& server, const QByteArray& remote, const QByteArray& contents) {
    scriptRetrieveStart(server, remote);
    server.dataConnect();
    server.dataSend(contents);
    server.dataClose();
    playScript(server, {"S:226 done"});
}

QByteArray unixDirectory(const QByteArray& name) {
    return "drwxr-xr-x   2 owner group      512 Jan 12 09:30 " + name;
}

QByteArray unixFile(const QByteArray& name, qint64 size) {
    // Pads the size to eight columns, so 10 gets six spaces in front; a longer number is kept
    // whole and widens the line.
    return "-rw-r--r--   1 owner group " + QByteArray::number(size).rightJustified(8) + " Jan 12 09:30 " +
           name;
}
