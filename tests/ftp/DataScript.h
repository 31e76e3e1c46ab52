// Script pieces for the data side: everything a scripted server says and expects from the end of a
// login until a transfer command, so tests only write what differs.
#pragma once

#include "ScriptedSession.h"

// PWD, TYPE A, PORT and LIST, each answered positively, then "150" for the listing.
inline void PlayListingStart(ScriptedSession& s) {
    s.play({"C:PWD", "S:257 \"/pub\" is current", "C:TYPE A", "S:200 type set"});
    s.server.expectPrefix("PORT 127,0,0,1,");
    s.play({"S:200 port ok", "C:LIST", "S:150 here it comes"});
}

// TYPE I, PORT and RETR of `remote`, answered positively up to "150".
inline void PlayRetrieveStart(ScriptedSession& s, const QByteArray& remote, const QByteArray& preliminary) {
    s.play({"C:TYPE I", "S:200 type set"});
    s.server.expectPrefix("PORT 127,0,0,1,");
    s.play(
        {"S:200 port ok", "C:RETR " + QString::fromLatin1(remote), "S:" + QString::fromLatin1(preliminary)});
}
