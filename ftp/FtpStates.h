// The states of TStarFtp's session state machine. A state names the command whose reply is awaited.
// Every change is traced as "old -> new" under the logging category "ftpquay.ftp.state" (off unless
// enabled, e.g. QT_LOGGING_RULES=ftpquay.ftp.state.debug=true). The numbers never change, so they
// are spelled out.
#pragma once

#include <cstdint>

enum TFtpState : int {
    stGreeting = 0,        // the server's greeting after the connection
    stUser = 1,            // USER
    stPass = 2,            // PASS
    stAcct = 3,            // ACCT
    stFeat = 4,            // FEAT after the login
    stSyst = 5,            // SYST
    stInitialCwd = 6,      // CWD of InitialDirectory at the end of the login
    stOptsUtf8 = 9,        // OPTS UTF8 ON, when FEAT announced UTF8
    stListPort = 10,       // PORT (EPRT over IPv6) before a listing
    stListPasv = 11,       // PASV before a listing
    stList = 12,           // LIST
    stRetrPort = 21,       // PORT (EPRT over IPv6) before a download
    stRetr = 22,           // RETR
    stRetrResumePort = 24, // PORT (EPRT over IPv6) before a resumed download
    stRetrRest = 25,       // REST before a resumed download
    stRetrPasv = 26,       // PASV before a download
    stRetrResumePasv = 27, // PASV before a resumed download
    stRetrSize = 28,       // SIZE before a download, when FEAT announced SIZE
    stRetrResumeSize = 29, // SIZE before a resumed download
    stStorPort = 31,       // PORT (EPRT over IPv6) before an upload
    stStor = 32,           // STOR
    stStorResumePort = 34, // PORT (EPRT over IPv6) before a resumed upload
    stStorRest = 35,       // REST before a resumed upload
    stStorPasv = 36,       // PASV before an upload
    stStorResumePasv = 37, // PASV before a resumed upload
    stStorResumeSize = 38, // SIZE of the remote file before a resumed upload, when FEAT announced SIZE
    stRnfr = 40,           // RNFR
    stRnto = 41,           // RNTO
    stSimple = 50,         // MKD, RMD, DELE, CWD, NOOP or a command line of the host's
    stQuit = 60,           // QUIT
    stListEpsv = 70,       // EPSV before a listing, when FEAT announced EPSV
    stRetrEpsv = 71,       // EPSV before a download
    stRetrResumeEpsv = 72, // EPSV before a resumed download
    stStorEpsv = 73,       // EPSV before an upload
    stStorResumeEpsv = 74, // EPSV before a resumed upload
    stRetrMdtm = 75,       // MDTM after a download, when FEAT announced MDTM
    stStorMfmt = 76,       // MFMT after an upload, when FEAT announced MFMT
    stRetrCheckSize = 77,  // SIZE after a download that no reply gave a size for, to judge it by
    stStorCheckSize = 78,  // SIZE after a resumed upload: the server's copy must be the local file's size
    stAuthTls = 80,        // AUTH TLS after the greeting (RFC 4217 4)
    stTlsHandshake = 81,   // the control connection's TLS handshake: no reply is due while it runs
    stPbsz = 82,           // PBSZ 0 after the login (RFC 4217 9)
    stProt = 83,           // PROT P after PBSZ
    stIdle = 100,          // nothing
};

// The command whose reply a state of a listing or transfer set-up awaits, in the order they are sent.
// PWD and TYPE come before them all and have no state of their own: they go out in the same write as
// the first command that has one.
enum TSetUpStep : std::uint8_t { ssSize, ssPort, ssEpsv, ssPasv, ssRest, ssCommand };

// The state's name as the code spells it ("stRetrPasv"), for the state trace.
const char* FtpStateName(TFtpState State);
