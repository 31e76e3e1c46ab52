// Script pieces for the data side: everything a scripted server says and expects from the end of a
// login until a transfer command, so tests only write what differs.
#pragma once

#include "ScriptedSession.h"

// PWD, TYPE A, the data connection and LIST, each answered positively, then "150" for the listing.
// Active mode (no PASV reply given): PORT, and the server connects once LIST is in. Passive mode: PASV
// answered with `pasvReply`, and the server accepts the client's connection before LIST.
inline void PlayListingStart(ScriptedSession& s, const QByteArray& pasvReply = {}) {
    s.play({"C:PWD", "S:257 \"/pub\" is current", "C:TYPE A", "S:200 type set"});
    if (pasvReply.isEmpty()) {
        s.server.expectPrefix("PORT 127,0,0,1,");
        s.play({"S:200 port ok", "C:LIST", "S:150 here it comes"});
        s.server.dataConnect();
    } else {
        s.play({"C:PASV"});
        s.server.reply(pasvReply);
        s.server.dataAccept();
        s.play({"C:LIST", "S:150 here it comes"});
    }
}

// TYPE I, PORT and RETR of `remote`, answered positively up to "150".
inline void PlayRetrieveStart(ScriptedSession& s, const QByteArray& remote, const QByteArray& preliminary) {
    s.play({"C:TYPE I", "S:200 type set"});
    s.server.expectPrefix("PORT 127,0,0,1,");
    s.play(
        {"S:200 port ok", "C:RETR " + QString::fromLatin1(remote), "S:" + QString::fromLatin1(preliminary)});
}
