// The engine's vocabulary: the enumerations and numeric code tables that TStarFtp, its listing parser
// and its hosts share. Numbers are part of the interface (hosts store and compare them), so every
// enumeration spells its values out.
#pragma once

#include <cstdint>

enum TFTPServerType : std::uint8_t {
    ftpstDefault = 0,
    ftpstAutoDetect = 1,
    ftpstUNIX = 2,
    ftpstULTRIX = 3,
    ftpstU5000 = 4,
    ftpstSINTFTPD = 5,
    ftpstVmsMultinet = 6,
    ftpstVmsUcx = 7,
    ftpstMVS = 8,
    ftpstMacFtpd = 9,
    ftpstClix = 10,
    ftpstQVT = 11,
    ftpstNCSA = 12,
    ftpstChameleon = 13,
    ftpstVM = 14,
    ftpstVMVPS = 15,
};

enum TTransferType : std::uint8_t {
    BinaryTransfer = 0,
    AsciiTransfer = 1,
};

// The value OnFtpNeedInfo asks the host for.
enum TFtpInfoNeeded : std::uint8_t {
    ftpniHost = 0,
    ftpniUser = 1,
    ftpniPassword = 2,
    ftpniAccount = 3,
};

// How the session secures its connections (RFC 4217 explicit TLS, or implicit TLS).
enum TFtpSecurity : std::uint8_t {
    ftpsecPlain = 0,        // plain FTP, no AUTH: the engine's default
    ftpsecTlsIfOffered = 1, // AUTH TLS; when the server refuses it, OnTlsRefused decides
    ftpsecTlsRequired = 2,  // AUTH TLS; when the server refuses it, the session ends before USER
    ftpsecImplicitTls = 3,  // TLS from the first byte (the host sets port 990 unless told otherwise)
};

// Which TLS versions the session offers (tests and odd servers force one).
enum TFtpTlsVersion : std::uint8_t {
    ftptlsAny = 0,
    ftptls12 = 1,
    ftptls13 = 2,
};

// Codes of OnFtpInfo: progress and log reports.
enum FtpInfo : std::uint8_t {
    ftpiConnected = 0,
    ftpiDisconnected = 1,
    ftpiResolving = 2,
    ftpiResolved = 3,
    ftpiReceived = 4,
    ftpiSent = 5,
    ftpiBusy = 6,
    ftpiProgress = 7,
    // 8 is not assigned.
    ftpiTransferDone = 9,
    ftpiListingReady = 10,
    ftpiLoggedIn = 11,
    ftpiTransferSize = 12,
    ftpiCommandFailed = 13,
    ftpiListingLine = 14,
    ftpiTlsEstablished = 15, // once per control connection: "TLSv1.3 TLS_AES_256_GCM_SHA384"
    ftpiNotice = 16,         // a line for the log on how the session adapts to the server, in words
};

// Codes of OnFtpError.
enum FtpError : std::uint8_t {
    ftpeNone = 0,
    ftpeWinsockNotInitialized = 1,
    ftpeNetworkDown = 2,
    ftpeInvalidAddress = 3,
    ftpeInternal = 4,
    ftpeWinsockGeneral = 5,
    ftpeConnectionAborted = 6,
    ftpeConnectionReset = 7,
    ftpeTimeout = 8,
    ftpeOutOfSockets = 9,
    ftpeNetworkUnreachable = 10,
    ftpeAddressNotAvailable = 11,
    ftpeConnectionRefused = 12,
    ftpeUnexpectedReply = 13,
    ftpeCanceled = 14,
    ftpeUnknown = 15,
    ftpeAddressResolution = 16,
    ftpeConnectionClosed = 17,
    ftpeHostUnreachable = 18,
    ftpeNoServer = 19,
    // 20 is not assigned.
    ftpeLocalFileOpen = 21,
    ftpeLocalFileWrite = 22,
    ftpeLocalFileRead = 23,
    ftpeNoRemoteFile = 24,
    // 25 is not assigned.
    ftpeServerNotReady = 26,
    ftpeAccessDenied = 27,
    ftpeDataConnection = 28,
    ftpeReplyTimeout = 29,        // the server answered nothing and moved no data for TimeOutReply seconds
    ftpeTlsFailed = 30,           // a TLS handshake or record failed; AddInfo says why
    ftpeTlsNotOffered = 31,       // the server refused AUTH TLS and plain text was not allowed
    ftpeCertificateRejected = 32, // the certificate failed verification and the host did not accept it
    ftpeTlsTruncated = 33,        // a listing's or download's data connection ended without close_notify
    ftpeSizeMismatch = 34,        // the server's copy after a resumed upload is not the local file's size
};

// The code's own spelling of a value ("ftpeAccessDenied"), or nullptr for a number that names none.
const char* FtpInfoName(FtpInfo Code);
const char* FtpErrorName(FtpError Code);
const char* FtpInfoNeededName(TFtpInfoNeeded Need);
