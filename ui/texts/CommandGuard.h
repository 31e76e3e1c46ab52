// The guard of "Send command...": a raw command line goes to the server as it stands, so a line that
// would change what the session relies on is refused with the window's own way of doing it. Those
// are the commands that open data connections or move data (the engine sets each one up itself), the
// login and the session's encryption, the rename pair and the end of the session. Pure.
#pragma once

#include <QByteArray>
#include <QString>

// Why Line may not be sent, as the user reads it; empty when it may.
QString CommandLineRefusal(const QByteArray& Line);
