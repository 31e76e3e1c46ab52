// PyFtpdServer: a real FTP server for end-to-end tests, run as a child process ("python3 -m pyftpdlib")
// on 127.0.0.1 (or ::1), or with setTls() pyftpdlib's TLS handler (tests/support/pyftpd_tls.py), which
// requires TLS on the control connection before the login and on every data connection. It serves a fresh
// temporary directory to one user with full write permission. The system picks the port and the server
// announces it in its log, so parallel tests never race for one. The fixture owns the process and the
// directory: both go when it is destroyed. Everything the server prints is kept for the failure message of a
// test.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PyFtpdServer {
public:
    explicit PyFtpdServer(QByteArray user = "quay", QByteArray password = "quay-secret");
    ~PyFtpdServer();

    PyFtpdServer(const PyFtpdServer&) = delete;
    PyFtpdServer& operator=(const PyFtpdServer&) = delete;

    // Serves FTP over TLS with this certificate and key (PEM files, e.g. from TestCertificates); call it
    // before start().
    void setTls(const QString& certFile, const QString& keyFile);
    bool tls() const { return !FCertFile.isEmpty(); }
    // With TLS: every download's data connection ends with a bare TCP close after the file's bytes,
    // without close_notify, while the server still answers 226 (a truncation the client must catch).
    void setTruncateDownloads(bool truncate) { FTruncateDownloads = truncate; }
    // At most this many sessions from one address (0, the default: no limit); call it before start().
    void setMaxPerAddress(int count) { FMaxPerAddress = count; }
    // Plain FTP only: at most this many bytes a second on each data connection the server sends on (0,
    // the default: as fast as it can); call it before start().
    void setSendRate(int bytesPerSecond) { FSendRate = bytesPerSecond; }

    // Starts the server and waits (at most 10 s) until it accepts connections. False when it did not
    // come up; output() then tells why.
    bool start();
    // Terminates the server, and kills it if it does not end within a few seconds.
    void stop();

    // The loopback address to serve on, before start(): "127.0.0.1" unless set, "::1" for IPv6.
    void setHost(const QByteArray& host) { FHost = host; }
    QByteArray host() const { return FHost; }
    quint16 port() const { return FPort; }
    QByteArray user() const { return FUser; }
    QByteArray password() const { return FPassword; }
    QString rootPath() const { return FRoot.path(); }
    // The server's log so far (its standard output and error, merged).
    QByteArray output();

private:
    QStringList arguments() const;
    void collectOutput();
    quint16 announcedPort() const;
    bool acceptsConnections() const;

    QByteArray FHost = "127.0.0.1";
    QByteArray FUser;
    QByteArray FPassword;
    QString FCertFile;
    QString FKeyFile;
    bool FTruncateDownloads = false;
    int FMaxPerAddress = 0;
    int FSendRate = 0;
    QTemporaryDir FRoot;
    QProcess FProcess;
    QByteArray FOutput;
    quint16 FPort = 0;
};
