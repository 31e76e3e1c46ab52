// How a session is protected, as the window names it: the stored text of a site's SecurityMode, the
// words the Sites dialog shows for it and the engine's TFtpSecurity it stands for. Pure.
#pragma once

#include "ftp/FtpTypes.h"

#include <QList>
#include <QString>

struct TSecurityMode {
    QString Stored; // the text in the settings file
    QString Shown;  // the words of the Sites dialog
    TFtpSecurity Security;
};

// Every mode, in the order the Sites dialog lists them: TLS if offered (the default), TLS required,
// implicit TLS, plain FTP.
const QList<TSecurityMode>& SecurityModes();

// The engine's setting for a stored text. A text this version does not know (written by a newer one,
// or by hand) asks for TLS with no fall-back to plain text, so that a password never goes out in the
// clear because a setting was not understood.
TFtpSecurity SecurityForMode(const QString& Stored);

// The port a mode connects to unless told otherwise: 990 for implicit TLS, else FTP's 21.
std::uint16_t DefaultPortFor(TFtpSecurity Security);
