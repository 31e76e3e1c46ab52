// VsftpdServer: vsftpd as a real FTP-over-TLS server for end-to-end tests, because it refuses a data
// connection that does not resume the control connection's TLS session (require_ssl_reuse=YES, its
// default), which is where clients fail. The binary comes from Debian's package unpacked privately by
// `./build.sh test` (never installed, so no system service starts); the fixture writes a configuration
// into a temporary directory and runs it as a child process on 127.0.0.1 and a free port, in its own
// process group so that stopping it also ends the per-session processes it forks.
//
// The login is anonymous (user "anonymous", any password) and must use TLS on the control connection
// and on every data connection, unless setPlain() asks for plain FTP (the engine's tests against real
// servers, whose aborts send the Telnet bytes only without TLS); passive and active mode are both open.
// vsftpd locks an anonymous session into rootPath(), which it refuses to serve when the session may write
// there, so the served root is read-only and its "upload" folder (uploadPath(), "/upload" on the server) is
// where the session may upload, make folders and delete. Files a test puts into rootPath() must be
// world-readable (the default umask makes them so). vsftpd drops to the system user "daemon" for the session,
// so files it writes belong to that user. vsftpd needs root to start: whyUnavailable() says when it cannot
// run here, and the tests QSKIP with that text.
#pragma once

#include "support/TestCertificates.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

class VsftpdServer {
public:
    VsftpdServer();
    ~VsftpdServer();

    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    // Empty when vsftpd can run here; otherwise why not (not root, not unpacked, no user "daemon").
    static QString whyUnavailable();

    // Serves this certificate and key instead of the server certificate of certificates(); call it
    // before start().
    void setCertificate(const QString& certFile, const QString& keyFile);
    // TLS from the first byte (implicit TLS) instead of AUTH TLS; call it before start().
    void setImplicitTls(bool implicit);
    // Seconds an idle session may wait for a command before vsftpd answers "421 Timeout." and closes
    // it (idle_session_timeout); call it before start().
    void setIdleSessionTimeout(int seconds) { FIdleSessionTimeout = seconds; }
    // Plain FTP, no TLS at all (and no certificates made); call it before start().
    void setPlain(bool plain) { FPlain = plain; }
    // At most this many sessions from one address (0, the default: no limit); call it before start().
    void setMaxPerAddress(int count) { FMaxPerAddress = count; }

    // Makes the certificates (unless setCertificate named others), starts the server and waits (at most
    // 10 s) until it accepts connections. False when it did not come up, with the reason in why.
    bool start(QString* why = nullptr);
    // Ends the server and every session process it started.
    void stop();

    QByteArray host() const { return "127.0.0.1"; }
    quint16 port() const { return FPort; }
    QByteArray user() const { return "anonymous"; }
    QByteArray password() const { return "quay@example.org"; }
    // The served root, read-only for the session.
    QString rootPath() const;
    // The folder the session may write, and its name on the server.
    QString uploadPath() const;
    QByteArray uploadDir() const { return "/upload"; }
    // The test CA and the server certificate made by start() (trust caFile to verify the server).
    const TestCertificates& certificates() const { return FCertificates; }
    // What the server printed and its protocol log so far, for the failure message of a test.
    QByteArray output();

private:
    bool prepareDirectories(QString* why);
    bool writeConfiguration(QString* why) const;
    bool startOnFreePort(QString* why);
    bool acceptsConnections() const;
    bool loggedConnection() const;

    QTemporaryDir FWork;
    TestCertificates FCertificates;
    QString FCertFile;
    QString FKeyFile;
    bool FImplicitTls = false;
    int FIdleSessionTimeout = 0;
    bool FPlain = false;
    int FMaxPerAddress = 0;
    QProcess FProcess;
    QByteArray FOutput;
    quint16 FPort = 0;
    pid_t FGroup = 0;
};
