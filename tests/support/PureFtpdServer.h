// PureFtpdServer: pure-ftpd as a real FTP server for end-to-end tests, a third implementation beside
// pyftpdlib and vsftpd with replies of its own (a 150 without the size in bytes, a 426 then a 226 after
// ABOR). The binary comes from Debian's package unpacked privately by `./build.sh test` (never installed,
// so no system service starts); the fixture runs it as a child process on 127.0.0.1 and a free port, with
// its options on the command line and its files in a temporary directory, in its own process group so
// that stopping it also ends the per-session processes it forks.
//
// The login is a virtual user of pure-ftpd's own password database (user(), password()), so no system
// account is made or needed and fixtures running in parallel never share one. The session is locked into
// rootPath(), where it may upload, make folders, rename and delete; passive and active mode are both
// open. The session runs as the numeric user and group nobody/nogroup (65534), who own what it writes
// and the root itself: files a test puts into rootPath() must be world-readable (the default umask makes
// them so). Its LIST leaves out names that start with a dot, while NLST and MLSD show them, "." and ".."
// too. With setTls() it requires TLS on the control connection before the login and on every data
// connection; it hands out no TLS 1.3 session tickets. pure-ftpd needs root to start: whyUnavailable()
// says when it cannot run here, and the tests QSKIP with that text.
#pragma once

#include "support/TestCertificates.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <sys/types.h>

class PureFtpdServer {
public:
    PureFtpdServer();
    ~PureFtpdServer();

    PureFtpdServer(const PureFtpdServer&) = delete;
    PureFtpdServer& operator=(const PureFtpdServer&) = delete;

    // Empty when pure-ftpd can run here; otherwise why not (not root, not unpacked).
    static QString whyUnavailable();

    // TLS required on control and data, with the server certificate of certificates(); call it before
    // start(). A cleartext login then ends the session with a 421.
    void setTls(bool required) { FTls = required; }
    // At most this many sessions from one address (50 unless set); call it before start().
    void setMaxPerAddress(int count) { FMaxPerAddress = count; }

    // Writes the password database (and with TLS makes the certificates), starts the server and waits (at
    // most 10 s) until it accepts connections. False when it did not come up, with the reason in why.
    bool start(QString* why = nullptr);
    // Ends the server and every session process it started.
    void stop();

    QByteArray host() const { return "127.0.0.1"; }
    quint16 port() const { return FPort; }
    QByteArray user() const { return "quay"; }
    QByteArray password() const { return "quay-pure-secret"; }
    // The served root, writable for the session.
    QString rootPath() const;
    // With setTls(): the test CA and the server certificate made by start().
    const TestCertificates& certificates() const { return FCertificates; }
    // What the server printed and its transfer log so far, for the failure message of a test.
    QByteArray output();

private:
    bool prepareDirectories(QString* why);
    bool writePasswordDatabase(QString* why) const;
    QStringList arguments() const;
    bool startOnFreePort(QString* why);
    bool greetsWithToken() const;

    QTemporaryDir FWork;
    TestCertificates FCertificates;
    bool FTls = false;
    int FMaxPerAddress = 50;
    QByteArray FToken;
    QProcess FProcess;
    QByteArray FOutput;
    quint16 FPort = 0;
    pid_t FGroup = 0;
};
