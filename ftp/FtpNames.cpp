// The names of the engine's codes as they are spelled in the code, for traces and for test stories
// that read without a lookup table.
#include "ftp/FtpStates.h"
#include "ftp/FtpTypes.h"

// Expands to one case label and its return, leaving the last semicolon to the line that uses it.
// The # operator turns the argument into a literal exactly as written, so FTP_NAME(stUser) returns
// "stUser" and renaming an enumerator renames its text in traces too. The four functions below are
// switches built from these rows; they share no state, and the literals they return live as long
// as the program, so a caller keeps the pointer without copying or freeing it.
#define FTP_NAME(Value)                                                                                      \
    case Value:                                                                                              \
        return #Value

// Without a default label, a compiler that warns about unhandled enumerators can point out a code
// added to the enum but not here.
const char* FtpInfoName(FtpInfo Code) {
    switch (Code) {
        FTP_NAME(ftpiConnected);
        FTP_NAME(ftpiDisconnected);
        FTP_NAME(ftpiResolving);
        FTP_NAME(ftpiResolved);
        FTP_NAME(ftpiReceived);
        FTP_NAME(ftpiSent);
        FTP_NAME(ftpiBusy);
        FTP_NAME(ftpiProgress);
        FTP_NAME(ftpiTransferDone);
        FTP_NAME(ftpiListingReady);
        FTP_NAME(ftpiLoggedIn);
        FTP_NAME(ftpiTransferSize);
        FTP_NAME(ftpiCommandFailed);
        FTP_NAME(ftpiListingLine);
        FTP_NAME(ftpiTlsEstablished);
        FTP_NAME(ftpiNotice);
    }
    // Reached only by a value with no row above, such as an integer cast to the enum; callers must
    // be ready for null.
    return nullptr;
}

// Two rows with the same numeric value would not compile, so each error code maps to exactly one
// name.
const char* FtpErrorName(FtpError Code) {
    switch (Code) {
        FTP_NAME(ftpeNone);
        FTP_NAME(ftpeWinsockNotInitialized);
        FTP_NAME(ftpeNetworkDown);
        FTP_NAME(ftpeInvalidAddress);
        FTP_NAME(ftpeInternal);
        FTP_NAME(ftpeWinsockGeneral);
        FTP_NAME(ftpeConnectionAborted);
        FTP_NAME(ftpeConnectionReset);
        FTP_NAME(ftpeTimeout);
        FTP_NAME(ftpeOutOfSockets);
        FTP_NAME(ftpeNetworkUnreachable);
        FTP_NAME(ftpeAddressNotAvailable);
        FTP_NAME(ftpeConnectionRefused);
        FTP_NAME(ftpeUnexpectedReply);
        FTP_NAME(ftpeCanceled);
        FTP_NAME(ftpeUnknown);
        FTP_NAME(ftpeAddressResolution);
        FTP_NAME(ftpeConnectionClosed);
        FTP_NAME(ftpeHostUnreachable);
        FTP_NAME(ftpeNoServer);
        FTP_NAME(ftpeLocalFileOpen);
        FTP_NAME(ftpeLocalFileWrite);
        FTP_NAME(ftpeLocalFileRead);
        FTP_NAME(ftpeNoRemoteFile);
        FTP_NAME(ftpeServerNotReady);
        FTP_NAME(ftpeAccessDenied);
        FTP_NAME(ftpeDataConnection);
        FTP_NAME(ftpeReplyTimeout);
        FTP_NAME(ftpeTlsFailed);
        FTP_NAME(ftpeTlsNotOffered);
        FTP_NAME(ftpeCertificateRejected);
        FTP_NAME(ftpeTlsTruncated);
        FTP_NAME(ftpeSizeMismatch);
    }
    return nullptr;
}

// Names what the host is asked for during login, such as ftpniPassword when USER is answered with
// a 3xx reply.
const char* FtpInfoNeededName(TFtpInfoNeeded Need) {
    switch (Need) {
        FTP_NAME(ftpniHost);
        FTP_NAME(ftpniUser);
        FTP_NAME(ftpniPassword);
        FTP_NAME(ftpniAccount);
    }
    return nullptr;
}

// SetState calls this for both the old and the new state and prints the results with %s, so every
// state that can be entered needs a row here. The order of the rows does not matter.
const char* FtpStateName(TFtpState State) {
    switch (State) {
        FTP_NAME(stGreeting);
        FTP_NAME(stUser);
        FTP_NAME(stPass);
        FTP_NAME(stAcct);
        FTP_NAME(stFeat);
        FTP_NAME(stSyst);
        FTP_NAME(stInitialCwd);
        FTP_NAME(stOptsUtf8);
        FTP_NAME(stListPort);
        FTP_NAME(stListPasv);
        FTP_NAME(stList);
        FTP_NAME(stRetrPort);
        FTP_NAME(stRetr);
        FTP_NAME(stRetrResumePort);
        FTP_NAME(stRetrRest);
        FTP_NAME(stRetrPasv);
        FTP_NAME(stRetrResumePasv);
        FTP_NAME(stRetrSize);
        FTP_NAME(stRetrResumeSize);
        FTP_NAME(stStorPort);
        FTP_NAME(stStor);
        FTP_NAME(stStorResumePort);
        FTP_NAME(stStorRest);
        FTP_NAME(stStorPasv);
        FTP_NAME(stStorResumePasv);
        FTP_NAME(stStorResumeSize);
        FTP_NAME(stRnfr);
        FTP_NAME(stRnto);
        FTP_NAME(stSimple);
        FTP_NAME(stQuit);
        FTP_NAME(stListEpsv);
        FTP_NAME(stRetrEpsv);
        FTP_NAME(stRetrResumeEpsv);
        FTP_NAME(stStorEpsv);
        FTP_NAME(stStorResumeEpsv);
        FTP_NAME(stRetrMdtm);
        FTP_NAME(stAuthTls);
        FTP_NAME(stTlsHandshake);
        FTP_NAME(stPbsz);
        FTP_NAME(stProt);
        FTP_NAME(stStorMfmt);
        FTP_NAME(stRetrCheckSize);
        FTP_NAME(stStorCheckSize);
        FTP_NAME(stIdle);
    }
    // The state numbers have gaps: 7, for example, belongs to no state and ends here.
    return nullptr;
}
