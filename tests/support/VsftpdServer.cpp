#include "support/VsftpdServer.h"

#include "support/PosixSocket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>
#include <csignal>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int StartTimeoutMs = 10000;
constexpr int StopTimeoutMs = 3000;
constexpr int PortAttempts = 5;
// The session runs as this system user: vsftpd changes into its home directory before it locks the
// session into the served root, so it must be a user whose home exists (Debian's "nobody" has none).
const char* const SessionUser = "daemon";

QString unpackedRoot() {
    return QString::fromLocal8Bit(FTPQUAY_VSFTPD_DIR);
}

QString vsftpdProgram() {
    return unpackedRoot() + QStringLiteral("/usr/sbin/vsftpd");
}

bool setWhy(QString* why, const QString& text) {
    if (why != nullptr)
        *why = text;
    return false;
}

} // namespace

VsftpdServer::VsftpdServer() {
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    // A process group of its own: vsftpd forks a process (or two) per session, and stop() ends them all.
    FProcess.setChildProcessModifier([] { ::setpgid(0, 0); });
    // libwrap0, which vsftpd links, is unpacked beside it (in its multiarch folder) rather than installed.
    QStringList libraries;
    const QDir libraryRoot(unpackedRoot() + QStringLiteral("/usr/lib"));
    for (const QString& folder : libraryRoot.entryList({QStringLiteral("*-linux-gnu*")}, QDir::Dirs))
        libraries << libraryRoot.filePath(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries.join(QLatin1Char(':')));
    FProcess.setProcessEnvironment(environment);
}

VsftpdServer::~VsftpdServer() {
    stop();
}

QString VsftpdServer::whyUnavailable() {
    if (::geteuid() != 0)
        return QStringLiteral("vsftpd needs root to start; run the tests as root to include it");
    if (!QFileInfo(vsftpdProgram()).isExecutable())
        return QStringLiteral("vsftpd is not unpacked at %1; ./build.sh test unpacks it").arg(unpackedRoot());
    const passwd* session = ::getpwnam(SessionUser);
    if (session == nullptr || !QFileInfo(QString::fromLocal8Bit(session->pw_dir)).isDir())
        return QStringLiteral("vsftpd's session user \"%1\" or its home directory is missing here")
            .arg(QLatin1String(SessionUser));
    return QString();
}

void VsftpdServer::setCertificate(const QString& certFile, const QString& keyFile) {
    FCertFile = certFile;
    FKeyFile = keyFile;
}

void VsftpdServer::setImplicitTls(bool implicit) {
    FImplicitTls = implicit;
}

QString VsftpdServer::rootPath() const {
    return FWork.filePath(QStringLiteral("root"));
}

QString VsftpdServer::uploadPath() const {
    return FWork.filePath(QStringLiteral("root/upload"));
}

bool VsftpdServer::start(QString* why) {
    if (const QString unavailable = whyUnavailable(); !unavailable.isEmpty())
        return setWhy(why, unavailable);
    if (!FWork.isValid())
        return setWhy(why, QStringLiteral("cannot create a temporary directory: ") + FWork.errorString());
    QString certificateError;
    if (!FPlain && !makeTestCertificates(FWork.filePath(QStringLiteral("certificates")), FCertificates,
                                         &certificateError))
        return setWhy(why, certificateError);
    if (FCertFile.isEmpty())
        setCertificate(FCertificates.serverCert, FCertificates.serverKey);
    return prepareDirectories(why) && startOnFreePort(why);
}

// The served root belongs to root and stays read-only for the session (vsftpd refuses a writable one);
// the empty directory is vsftpd's own jail for its unprivileged helper process.
bool VsftpdServer::prepareDirectories(QString* why) {
    const passwd* session = ::getpwnam(SessionUser);
    const QDir work(FWork.path());
    if (!work.mkpath(QStringLiteral("empty")) || !work.mkpath(QStringLiteral("root/upload")))
        return setWhy(why, QStringLiteral("cannot create the server's directories in ") + FWork.path());
    const QFileDevice::Permissions open =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    const QByteArray upload = QFile::encodeName(uploadPath());
    if (!QFile::setPermissions(rootPath(), open) || !QFile::setPermissions(uploadPath(), open) ||
        ::chown(upload.constData(), session->pw_uid, session->pw_gid) != 0)
        return setWhy(why, QStringLiteral("cannot hand %1 to the user \"%2\"")
                               .arg(uploadPath(), QLatin1String(SessionUser)));
    return true;
}

// Every setting the tests depend on is spelled out, rather than left to the defaults of one version.
bool VsftpdServer::writeConfiguration(QString* why) const {
    const QByteArray config =
        "listen=YES\n"
        "listen_ipv6=NO\n"
        "listen_address=127.0.0.1\n"
        "listen_port=" +
        QByteArray::number(FPort) +
        "\n"
        "background=NO\n"
        "max_per_ip=" +
        QByteArray::number(FMaxPerAddress) +
        "\n"
        "anonymous_enable=YES\n"
        "local_enable=NO\n"
        "anon_root=" +
        QFile::encodeName(rootPath()) +
        "\n"
        "ftp_username=" +
        SessionUser +
        "\n"
        "write_enable=YES\n"
        "anon_upload_enable=YES\n"
        "anon_mkdir_write_enable=YES\n"
        "anon_other_write_enable=YES\n"
        "anon_umask=022\n"
        "secure_chroot_dir=" +
        QFile::encodeName(FWork.filePath(QStringLiteral("empty"))) +
        "\n"
        // Containers often refuse the namespaces and the seccomp filter vsftpd would set up per session.
        "seccomp_sandbox=NO\n"
        "isolate=NO\n"
        "isolate_network=NO\n"
        "session_support=NO\n"
        "pasv_enable=YES\n"
        "pasv_address=127.0.0.1\n"
        "port_enable=YES\n"
        "connect_from_port_20=NO\n"
        "ssl_enable=" +
        (FPlain ? "NO" : "YES") +
        "\n"
        "implicit_ssl=" +
        (FImplicitTls ? "YES" : "NO") +
        "\n"
        "allow_anon_ssl=YES\n"
        "force_anon_logins_ssl=YES\n"
        "force_anon_data_ssl=YES\n"
        "require_ssl_reuse=YES\n"
        // vsftpd's own default list is one cipher that OpenSSL 3 no longer enables.
        "ssl_ciphers=HIGH\n"
        "rsa_cert_file=" +
        QFile::encodeName(FCertFile) +
        "\n"
        "rsa_private_key_file=" +
        QFile::encodeName(FKeyFile) +
        "\n"
        "xferlog_enable=YES\n"
        "xferlog_std_format=NO\n"
        "log_ftp_protocol=YES\n"
        "debug_ssl=YES\n"
        "syslog_enable=NO\n"
        "vsftpd_log_file=" +
        QFile::encodeName(FWork.filePath(QStringLiteral("vsftpd.log"))) +
        "\n"
        "dirmessage_enable=NO\n"
        "use_localtime=NO\n"
        // vsftpd's default is 300 s; 0 keeps that.
        "idle_session_timeout=" +
        QByteArray::number(FIdleSessionTimeout > 0 ? FIdleSessionTimeout : 300) + "\n";
    QFile file(FWork.filePath(QStringLiteral("vsftpd.conf")));
    if (file.open(QIODevice::WriteOnly) && file.write(config) == config.size())
        return true;
    return setWhy(why, QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

// vsftpd cannot be told to pick a port itself: take one the system hands out and gives back, and try
// again with another when someone else took it in between.
bool VsftpdServer::startOnFreePort(QString* why) {
    for (int attempt = 0; attempt < PortAttempts; ++attempt) {
        FPort = PosixSocket::unusedLoopbackPort();
        QFile::remove(FWork.filePath(QStringLiteral("vsftpd.log")));
        if (!writeConfiguration(why))
            return false;
        FProcess.start(vsftpdProgram(), {FWork.filePath(QStringLiteral("vsftpd.conf"))});
        if (!FProcess.waitForStarted(StartTimeoutMs))
            return setWhy(why,
                          QStringLiteral("cannot start %1: %2").arg(vsftpdProgram(), FProcess.errorString()));
        FGroup = pid_t(FProcess.processId());
        const QDeadlineTimer deadline(StartTimeoutMs);
        while (!deadline.hasExpired() && FProcess.state() == QProcess::Running) {
            if (acceptsConnections() && loggedConnection())
                return true;
            FProcess.waitForFinished(50);
        }
        stop();
    }
    FPort = 0;
    return setWhy(why, QStringLiteral("vsftpd did not come up: ") + QString::fromLocal8Bit(output()));
}

// The whole group, even when vsftpd itself has ended: its session processes may still be running.
void VsftpdServer::stop() {
    if (FGroup == 0)
        return;
    ::kill(-FGroup, SIGTERM);
    if (!FProcess.waitForFinished(StopTimeoutMs)) {
        ::kill(-FGroup, SIGKILL);
        FProcess.waitForFinished(StopTimeoutMs);
    }
    FGroup = 0;
    FOutput += FProcess.readAll();
}

QByteArray VsftpdServer::output() {
    FOutput += FProcess.readAll();
    QFile log(FWork.filePath(QStringLiteral("vsftpd.log")));
    return FOutput + (log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray());
}

// The probe's connection in the log proves that the listener is this vsftpd and not someone who took the
// port first.
bool VsftpdServer::loggedConnection() const {
    QFile log(FWork.filePath(QStringLiteral("vsftpd.log")));
    return log.open(QIODevice::ReadOnly) && log.readAll().contains("CONNECT: Client");
}

bool VsftpdServer::acceptsConnections() const {
    const PosixSocket probe = PosixSocket::connectTo(host(), FPort);
    return probe.isValid() && probe.waitWritable(100) && probe.pendingError() == 0;
}
