#include "ui/jobs/TransferRetry.h"

// The engine's code says what broke where it knows; a reply the server sent says what the server
// meant where it does not (a refused command raises no error of its own), by its first digit (RFC 959
// section 4.2: 4yz is a transient negative completion, 5yz a permanent one).
bool IsTransientFailure(FtpError Error, const QByteArray& LastReply) {
    switch (Error) {
    case ftpeLocalFileOpen:
    case ftpeLocalFileWrite:
    case ftpeLocalFileRead:
    case ftpeNoRemoteFile:
    case ftpeCertificateRejected:
    case ftpeSizeMismatch:
    case ftpeAccessDenied:
    case ftpeTlsNotOffered:
    case ftpeInvalidAddress:
    case ftpeAddressResolution:
    case ftpeNoServer:
    case ftpeCanceled:
        return false;
    case ftpeNetworkDown:
    case ftpeConnectionAborted:
    case ftpeConnectionReset:
    case ftpeTimeout:
    case ftpeOutOfSockets:
    case ftpeNetworkUnreachable:
    case ftpeAddressNotAvailable:
    case ftpeConnectionRefused:
    case ftpeConnectionClosed:
    case ftpeHostUnreachable:
    case ftpeServerNotReady:
    case ftpeDataConnection:
    case ftpeReplyTimeout:
    case ftpeTlsFailed:
    case ftpeTlsTruncated:
        return !LastReply.startsWith('5');
    default:
        break;
    }
    return LastReply.startsWith('4');
}
