/*
 * Runs pyftpdlib as a child process and finds out from its printed log when and where it listens.
 * start() launches it with arguments(), then polls: collectOutput() moves new text into FOutput,
 * announcedPort() searches that text for the port, and acceptsConnections() tries it. What the
 * setters store reaches the child through its command line alone.
 */
#include "support/PyFtpdServer.h"

#include "support/PosixSocket.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <utility>

namespace {

constexpr int StartTimeoutMs = 10000;
constexpr int StopTimeoutMs = 3000;

} // namespace

PyFtpdServer::PyFtpdServer(QByteArray user, QByteArray password)
    : FUser(std::move(user)), FPassword(std::move(password)) {
    // readAll() reads standard output by default; merging makes the log visible to announcedPort()
    // whichever stream carries it.
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
}

PyFtpdServer::~PyFtpdServer() {
    stop();
}

bool PyFtpdServer::start() {
    if (!FRoot.isValid()) {
        FOutput += "cannot create the server's root directory: " + FRoot.errorString().toLocal8Bit() + '\n';
        return false;
    }
    FProcess.start(QStringLiteral("/usr/bin/python3"), arguments());
    if (!FProcess.waitForStarted(StartTimeoutMs)) {
        FOutput += "cannot start /usr/bin/python3: " + FProcess.errorString().toLocal8Bit() + '\n';
        return false;
    }
    const QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired() && FProcess.state() == QProcess::Running) {
        collectOutput();
        // Parsed afresh from the whole log each round, so a start-up line that arrives in pieces
        // still gets matched.
        FPort = announcedPort();
        if (FPort != 0 && acceptsConnections())
            return true;
        // Returns early on new output, and lets QProcess notice the child's exit without an event
        // loop, which ends the while.
        FProcess.waitForReadyRead(50);
    }
    // stop() returns without reading when the child has already ended, so its last words are
    // fetched here.
    collectOutput();
    FOutput += "the server did not come up\n";
    stop();
    FPort = 0;
    return false;
}

void PyFtpdServer::setTls(const QString& certFile, const QString& keyFile) {
    FCertFile = certFile;
    FKeyFile = keyFile;
}

// Port 0 either way: the server binds a free port and names it in its start-up line.
QStringList PyFtpdServer::arguments() const {
    const QString user = QString::fromLocal8Bit(FUser);
    const QString password = QString::fromLocal8Bit(FPassword);
    // The command line of "-m pyftpdlib" has neither limit: the script serves plain FTP too.
    if (tls() || FMaxPerAddress > 0 || FSendRate > 0) {
        QStringList script{QString::fromLocal8Bit(FTPQUAY_PYFTPD_TLS_SCRIPT),
                           QString::fromLatin1(FHost),
                           tls() ? FCertFile : QStringLiteral("-"),
                           tls() ? FKeyFile : QStringLiteral("-"),
                           FRoot.path(),
                           user,
                           password};
        if (FTruncateDownloads)
            script << QStringLiteral("truncate-downloads");
        if (FMaxPerAddress > 0)
            script << QStringLiteral("max-cons-per-ip=%1").arg(FMaxPerAddress);
        if (FSendRate > 0)
            script << QStringLiteral("send-rate=%1").arg(FSendRate);
        return script;
    }
    return {QStringLiteral("-m"),
            QStringLiteral("pyftpdlib"),
            QStringLiteral("-i"),
            QString::fromLatin1(FHost),
            QStringLiteral("-p"),
            QStringLiteral("0"),
            QStringLiteral("-w"),
            QStringLiteral("-d"),
            FRoot.path(),
            QStringLiteral("-u"),
            user,
            QStringLiteral("-P"),
            password};
}

void PyFtpdServer::stop() {
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.terminate();
    // Each wait has its own limit, so stopping takes at most about 6 s.
    if (!FProcess.waitForFinished(StopTimeoutMs)) {
        FProcess.kill();
        FProcess.waitForFinished(StopTimeoutMs);
    }
    collectOutput();
}

QByteArray PyFtpdServer::output() {
    collectOutput();
    return FOutput;
}

void PyFtpdServer::collectOutput() {
    FOutput += FProcess.readAll();
}

// The log line ">>> starting FTP server on HOST:PORT, pid=..." ("FTP+SSL" with TLS) comes after the
// listening socket is bound, so the port it names is this server's own.
quint16 PyFtpdServer::announcedPort() const {
    const QRegularExpression startLine(QStringLiteral(">>> starting FTP(?:\\+SSL)? server on ") +
                                       QRegularExpression::escape(QString::fromLatin1(FHost)) +
                                       QStringLiteral(":(\\d+)"));
    const QRegularExpressionMatch match = startLine.match(QString::fromLocal8Bit(FOutput));
    // 0 means not announced yet, and start() keeps polling.
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

bool PyFtpdServer::acceptsConnections() const {
    const PosixSocket probe = PosixSocket::connectTo(host(), FPort);
    // A refused connection also turns writable, so only pendingError() tells success; an attempt
    // still under way counts as false and start() probes again.
    return probe.isValid() && probe.isWritable() && probe.pendingError() == 0;
}
