// Script pieces for a ScriptedFtpServer, shared by the engine's and the window's tests: the
// conversation written as lines, and the stretches every session goes through (the login as joe /
// secret on a UNIX server, the start of a listing or a download, the whole listing the window asks for
// after each command), so that tests only write what differs.
#pragma once

#include "support/ScriptedFtpServer.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// Appends the lines to the server's script: "S:" a reply, sent with CR LF; "C:" the command line the
// client must send; "close" the server closing the control connection. Lines are read as Latin-1, one
// character per byte, so names that are not UTF-8 reach the wire as the bytes they were made from.
void playScript(ScriptedFtpServer& server, const QStringList& lines);

// 220, USER joe, 331, PASS secret, 230, SYST, "215 UNIX Type: L8" and a refused FEAT.
void scriptLogin(ScriptedFtpServer& server);
// The same login by a client that asks for TLS first, as the window does, on a server without it: 220,
// AUTH TLS refused with 502, then USER joe and the rest as above once the client goes on in plain text.
void scriptLoginRefusingTls(ScriptedFtpServer& server);

// PWD (answered with `directory`) and TYPE A where the client sends them (the engine sends each only
// when it does not know the directory or the type already), the data connection and LIST (or `command`:
// "LIST -a"), each answered positively, up to "150" for the listing. Active mode (no PASV reply given):
// PORT, and the server connects once LIST is in. Passive mode: PASV answered with `pasvReply`, and the
// server accepts the client's connection before LIST.
void scriptListingStart(ScriptedFtpServer& server, const QByteArray& directory,
                        const QByteArray& pasvReply = {}, const QByteArray& command = "LIST");
// A whole listing in active mode: its start, the lines (each with CR LF) on the data connection, the
// close and the final 226.
void scriptListing(ScriptedFtpServer& server, const QList<QByteArray>& lines,
                   const QByteArray& directory = "/", const QByteArray& command = "LIST");

// TYPE I where the client sends it, the data connection and RETR of `remote`, answered positively up to the
// reply line `preliminary`. Active mode (no PASV reply given): PORT; the caller connects when the script
// wants to. Passive mode: PASV answered with `pasvReply`, and the server accepts the client's connection
// before RETR.
void scriptRetrieveStart(ScriptedFtpServer& server, const QByteArray& remote,
                         const QByteArray& preliminary = "150 sending", const QByteArray& pasvReply = {});
// A whole download in active mode: its start, the contents on the data connection, the close and the
// final 226.
void scriptRetrieve(ScriptedFtpServer& server, const QByteArray& remote, const QByteArray& contents);

// A Unix long-listing line for a directory or a file.
QByteArray unixDirectory(const QByteArray& name);
QByteArray unixFile(const QByteArray& name, qint64 size = 10);
