/*
 * Turns the engine's outcomes into the texts the user reads. The error switch picks a sentence by
 * code and fills in the server, file name or time where the sentence has room for it; the upload
 * report is worked out from a byte count and a duration. Both answer with an empty text when there
 * is nothing to show.
 */
#include "ui/texts/FtpMessages.h"

namespace {

// " host" after "the FTP server" and the like, nothing when the host is not known.
QString Named(const QString& Server) {
    // The blank belongs to the name, so "the FTP server%1 is down" reads properly with a server
    // and without one, leaving no double blank.
    return Server.isEmpty() ? QString() : QLatin1Char(' ') + Server;
}

} // namespace

QString FtpErrorMessage(FtpError Code, const QString& FileName, int ReplyTimeOut, const QString& Server) {
    const QString Host = Named(Server);
    // There is no default branch: a code without a case leaves the switch and gets the empty text
    // at the end, just as ftpeNone does.
    switch (Code) {
    case ftpeWinsockNotInitialized:
        return QStringLiteral("The system's network interface could not be used.");
    case ftpeNetworkDown:
    case ftpeNetworkUnreachable:
    case ftpeAddressNotAvailable:
    case ftpeHostUnreachable:
        return QStringLiteral(
            "The network is down. Make sure that you have established a connection to the network.");
    case ftpeInvalidAddress:
    case ftpeAddressResolution:
        return QStringLiteral("FTP - Quayrell could not find the FTP server%1. Check the host name and that "
                              "you are connected to the network.")
            .arg(Host);
    case ftpeInternal:
    case ftpeWinsockGeneral:
    case ftpeUnknown:
        return QStringLiteral("An unexpected error occurred");
    case ftpeConnectionAborted:
    case ftpeConnectionReset:
    case ftpeConnectionClosed:
        return QStringLiteral("The connection was unexpectedly closed by the remote server%1").arg(Host);
    case ftpeTimeout:
        return QStringLiteral("The connection attempt to the server%1 timed out.").arg(Host);
    case ftpeOutOfSockets:
        return QStringLiteral("The system is out of sockets. Close another network program and try again.");
    case ftpeConnectionRefused:
        return QStringLiteral("The FTP server%1 refused the connection. Check the host name and the port.")
            .arg(Host);
    case ftpeUnexpectedReply:
        return QStringLiteral("An unexpected response was received from the FTP server. Check that the port "
                              "is the FTP server's.");
    case ftpeCanceled:
        return QStringLiteral("The transaction was canceled.");
    case ftpeNoServer:
        return QStringLiteral("No server specified");
    case ftpeLocalFileOpen:
    case ftpeNoRemoteFile:
        // The name is appended, not put in with arg(), so a "%1" within a file name stays as it
        // is.
        return QStringLiteral("Error opening ") + FileName;
    case ftpeLocalFileWrite:
        return QStringLiteral("Error writing to ") + FileName;
    case ftpeLocalFileRead:
        return QStringLiteral("Error reading from ") + FileName;
    case ftpeServerNotReady:
        return QStringLiteral("The FTP server%1 is down.").arg(Host);
    case ftpeAccessDenied:
        return QStringLiteral("Access denied. Check your user ID and password.");
    case ftpeDataConnection:
        return QStringLiteral("An error occurred while transferring data.");
    case ftpeReplyTimeout:
        // Both values go into one arg() call, which replaces the markers in a single pass. In
        // chained calls a "%2" inside the server's name would be taken for the marker of the
        // seconds.
        return QStringLiteral("The server%1 did not answer for %2 seconds")
            .arg(Host, QString::number(ReplyTimeOut));
    case ftpeTlsFailed:
        // FileName carries the reason here, not a file: with a reason the sentence ends in ": "
        // and that text, without one in a full stop.
        return QStringLiteral("The encrypted connection to the server failed") +
               (FileName.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + FileName);
    case ftpeTlsNotOffered:
        return QStringLiteral("The server does not support encryption. The connection was closed before "
                              "your password was sent.");
    case ftpeCertificateRejected:
        return QStringLiteral("The server's certificate was not accepted. The connection was closed before "
                              "your password was sent.");
    case ftpeTlsTruncated:
        return QStringLiteral("The server ended the encrypted transfer without closing it properly, so some "
                              "of the data may be missing. The transfer failed.");
    case ftpeSizeMismatch:
        return QStringLiteral("After the resumed upload the file on the server is not the size of the local "
                              "file, so it is not a whole copy. The transfer failed.");
    case ftpeNone:
        break;
    }
    return QString();
}

// Integer divisions that truncate toward zero, as C++ divides.
QString UploadReport(std::int64_t Bytes, std::int32_t TimeMs) {
    // A duration of zero would make the rate below a division by zero.
    if (TimeMs == 0)
        return QString();
    // For 1500000 bytes in 2050 ms this gives "2.050 seconds" and 731K. The milliseconds are
    // padded to three digits, since 50 unpadded would read as 2.50 seconds. Bytes per millisecond
    // equals thousands of bytes per second, so K is 1000 here.
    return QStringLiteral("%1 bytes transferred in %2.%3 seconds (%4K per second)")
        .arg(Bytes)
        .arg(TimeMs / 1000)
        .arg(TimeMs % 1000, 3, 10, QLatin1Char('0'))
        .arg(Bytes / TimeMs);
}
