/*
 * Turns the engine's error codes and transfer figures into sentences for the user. Neither
 * function keeps any state or shows anything itself: the caller decides where the text goes, and
 * an empty string means there is nothing to say.
 */
#include "ui/FtpMessages.h"

QString FtpErrorMessage(FtpError Code, const QString& FileName, int ReplyTimeOut) {
    // FileName and ReplyTimeOut count only for the codes whose text uses them. There is no default
    // label, so a compiler that warns about unhandled enumerators can point out a new code that
    // has no text here.
    switch (Code) {
    case ftpeWinsockNotInitialized:
        return QStringLiteral("The winsock interface could not be initialized. Make sure that winsock is "
                              "installed on your system.");
    // Codes with the same advice for the user share one text, here and in the groups below.
    case ftpeNetworkDown:
    case ftpeNetworkUnreachable:
    case ftpeAddressNotAvailable:
    case ftpeHostUnreachable:
        return QStringLiteral(
            "The network is down. Make sure that you have established a connection to the network.");
    case ftpeInvalidAddress:
    case ftpeAddressResolution:
        return QStringLiteral(
            "FTP - Quayrell could not find your FTP mail server. Check that you are "
            "connected to your service provider and that your setup information is correct.");
    case ftpeInternal:
    case ftpeWinsockGeneral:
    case ftpeUnknown:
        return QStringLiteral("An unexpected error occured");
    case ftpeConnectionAborted:
    case ftpeConnectionReset:
    case ftpeConnectionClosed:
        return QStringLiteral("The connection was unexpectedly closed by the remote server");
    case ftpeTimeout:
        return QStringLiteral("The connection attempt to the server timed out.");
    case ftpeOutOfSockets:
        return QStringLiteral(
            "The winsock is out of sockets. Close a winsock application before trying again.");
    case ftpeConnectionRefused:
        return QStringLiteral("The mail server refused the connection. Make sure that you have entered the "
                              "correct value in setup for your FTP server.");
    case ftpeUnexpectedReply:
        return QStringLiteral("An unexpected response was received from the mail server. Make sure that you "
                              "have entered the correct value in setup for your FTP port.");
    case ftpeCanceled:
        return QStringLiteral("The transaction was canceled.");
    case ftpeNoServer:
        return QStringLiteral("No server specified");
    case ftpeLocalFileOpen:
    case ftpeNoRemoteFile:
        return QStringLiteral("Error opening ") + FileName;
    case ftpeLocalFileWrite:
        return QStringLiteral("Error writing to ") + FileName;
    case ftpeLocalFileRead:
        return QStringLiteral("Error reading from ") + FileName;
    case ftpeServerNotReady:
        return QStringLiteral("The FTP server is down.");
    case ftpeAccessDenied:
        return QStringLiteral("Access denied. Check your user ID and password.");
    case ftpeDataConnection:
        return QStringLiteral("An error occured while transferring data.");
    case ftpeReplyTimeout:
        // The number goes in unchanged, so ReplyTimeOut must be in seconds.
        return QStringLiteral("The server did not answer for %1 seconds").arg(ReplyTimeOut);
    case ftpeTlsFailed:
        // For this code FileName carries a detail about the failure rather than a file: "handshake
        // error" gives "... failed: handshake error", and an empty one just ends the sentence.
        return QStringLiteral("The encrypted connection to the server failed") +
               (FileName.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + FileName);
    // This text and the next promise that the password was not sent, so both codes fit only
    // failures before the login.
    case ftpeTlsNotOffered:
        return QStringLiteral("The server does not support encryption. The connection was closed before "
                              "your password was sent.");
    case ftpeCertificateRejected:
        return QStringLiteral("The server's certificate was not accepted. The connection was closed before "
                              "your password was sent.");
    case ftpeTlsTruncated:
        return QStringLiteral("The server ended the encrypted transfer without closing it properly, so some "
                              "of the data may be missing. The transfer failed.");
    // No error, like a value not listed above, gives a null string.
    case ftpeNone:
        break;
    }
    return QString();
}

// Integer divisions that truncate toward zero, as C++ divides.
QString UploadReport(std::int64_t Bytes, std::int32_t TimeMs) {
    // Guards the division by TimeMs below. The empty result tells the upload handler to leave the
    // log alone.
    if (TimeMs == 0)
        return QString();
    // 1500000 bytes in 2045 ms read "2.045 seconds (733K per second)". Bytes per millisecond equal
    // thousands of bytes per second, so K is 1000 here. The milliseconds are padded to three
    // digits, or 45 of them would read as 2.45.
    return QStringLiteral("%1 bytes transferred in %2.%3 seconds (%4K per second)")
        .arg(Bytes)
        .arg(TimeMs / 1000)
        .arg(TimeMs % 1000, 3, 10, QLatin1Char('0'))
        .arg(Bytes / TimeMs);
}
