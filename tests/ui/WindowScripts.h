// Scripts for a ScriptedFtpServer that plays the server side of the main window's session: the
// login as joe / secret on a UNIX server, and the listing that the window asks for after every
// command, with the listing lines given.
#pragma once

#include "support/ScriptedFtpServer.h"

#include <QByteArray>
#include <QList>

void scriptLogin(ScriptedFtpServer& server);
// PWD, TYPE A, PORT, LIST, the lines (each with CR LF) on the data connection and the final 226.
void scriptListing(ScriptedFtpServer& server, const QList<QByteArray>& lines,
                   const QByteArray& directory = "/");

// A Unix long-listing line for a directory or a file.
QByteArray unixDirectory(const QByteArray& name);
QByteArray unixFile(const QByteArray& name, qint64 size = 10);
