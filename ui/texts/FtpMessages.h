// The window's texts for the engine's outcomes: the message box for each FtpError code and the log
// line that reports a finished upload.
#pragma once

#include "ftp/FtpTypes.h"

#include <QString>
#include <cstdint>

// The message for Code, or an empty text for the codes that show none. The file errors name
// FileName: the local file for codes 21 to 23, the remote file for 24; a failed TLS connection (30)
// adds the reason it carries in FileName's place; the reply time-out gives its length in seconds. The
// errors about reaching the server name Server, when given.
QString FtpErrorMessage(FtpError Code, const QString& FileName, int ReplyTimeOut = 0,
                        const QString& Server = QString());

// "<bytes> bytes transferred in <s>.<ms> seconds (<rate>K per second)", the rate being bytes per
// millisecond; empty when TimeMs is 0.
QString UploadReport(std::int64_t Bytes, std::int32_t TimeMs);
