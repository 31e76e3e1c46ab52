#include "support/PureFtpdServer.h"

#include "support/PosixSocket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace {

constexpr int StartTimeoutMs = 10000;
constexpr int StopTimeoutMs = 3000;
constexpr int ProbeTimeoutMs = 1000;
constexpr int PortAttempts = 5;
// nobody/nogroup on Debian. A virtual user needs no entry in /etc/passwd, so only the numbers matter.
constexpr uid_t SessionUid = 65534;
constexpr gid_t SessionGid = 65534;
// SHA-512 crypt of password(), made once with `openssl passwd -6 -salt ftpquayfixture`. pure-pw would
// hash with Argon2id at a cost that makes every login take about two seconds.
const char* const PasswordHash = "$6$ftpquayfixture$iSvIKK4jLp/Cj6XadLDSiI1ZI7n44AT44NeVrLGY9vuJAR8XRJbmmnq/"
                                 "xXMcK8ffkoeCbjHNmBVoWyx6hUr/f0";

QString unpackedRoot() {
    return QString::fromLocal8Bit(FTPQUAY_PUREFTPD_DIR);
}

QString serverProgram() {
    return unpackedRoot() + QStringLiteral("/usr/sbin/pure-ftpd");
}

QString passwordTool() {
    return unpackedRoot() + QStringLiteral("/usr/bin/pure-pw");
}

// libsodium, which both programs link, is unpacked beside them (in its multiarch folder) rather than
// installed.
QProcessEnvironment unpackedEnvironment() {
    QStringList libraries;
    const QDir libraryRoot(unpackedRoot() + QStringLiteral("/usr/lib"));
    for (const QString& folder : libraryRoot.entryList({QStringLiteral("*-linux-gnu*")}, QDir::Dirs))
        libraries << libraryRoot.filePath(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries.join(QLatin1Char(':')));
    return environment;
}

// The processes of a group other than its leader, with their parents: pure-ftpd's sessions (a process
// the server forks for each connection, and its privileged helper), ended ones that nobody has collected
// yet included.
struct GroupMember {
    pid_t pid;
    pid_t parent;
};

QList<GroupMember> membersOf(pid_t group) {
    QList<GroupMember> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || pid == group || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state parent group ...", where the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toInt() == group)
            members.append({pid, pid_t(fields[1].toInt())});
    }
    return members;
}

bool setWhy(QString* why, const QString& text) {
    if (why != nullptr)
        *why = text;
    return false;
}

} // namespace

PureFtpdServer::PureFtpdServer() {
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    // A process group of its own: pure-ftpd forks a process (or two) per session, and stop() ends them
    // all.
    FProcess.setChildProcessModifier([] { ::setpgid(0, 0); });
    FProcess.setProcessEnvironment(unpackedEnvironment());
}

PureFtpdServer::~PureFtpdServer() {
    stop();
}

// As another user pure-ftpd starts and accepts connections, but its sessions never answer.
QString PureFtpdServer::whyUnavailable() {
    if (::geteuid() != 0)
        return QStringLiteral("pure-ftpd needs root for its sessions; run the tests as root to include it");
    if (!QFileInfo(serverProgram()).isExecutable() || !QFileInfo(passwordTool()).isExecutable())
        return QStringLiteral("pure-ftpd is not unpacked at %1; ./build.sh test unpacks it")
            .arg(unpackedRoot());
    return QString();
}

QString PureFtpdServer::rootPath() const {
    return FWork.filePath(QStringLiteral("root"));
}

bool PureFtpdServer::start(QString* why) {
    if (const QString unavailable = whyUnavailable(); !unavailable.isEmpty())
        return setWhy(why, unavailable);
    if (!FWork.isValid())
        return setWhy(why, QStringLiteral("cannot create a temporary directory: ") + FWork.errorString());
    QString certificateError;
    if (FTls && !makeTestCertificates(FWork.filePath(QStringLiteral("certificates")), FCertificates,
                                      &certificateError))
        return setWhy(why, certificateError);
    return prepareDirectories(why) && writePasswordDatabase(why) && startOnFreePort(why);
}

// The root belongs to the session's user, so that it may write there; the certificates' folder is made
// beside it, out of the session's reach.
bool PureFtpdServer::prepareDirectories(QString* why) {
    const QFileDevice::Permissions open =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    const QByteArray root = QFile::encodeName(rootPath());
    if (!QDir(FWork.path()).mkpath(QStringLiteral("root")) || !QFile::setPermissions(rootPath(), open) ||
        ::chown(root.constData(), SessionUid, SessionGid) != 0)
        return setWhy(why, QStringLiteral("cannot hand %1 to the user %2").arg(rootPath()).arg(SessionUid));
    return true;
}

// One line in pure-pw's text format (login, hash, uid, gid, gecos, the home with "/./" for the lock, and
// twelve empty limits), turned into the database that the server reads with pure-pw itself.
bool PureFtpdServer::writePasswordDatabase(QString* why) const {
    const QByteArray line = user() + ':' + PasswordHash + ':' + QByteArray::number(SessionUid) + ':' +
                            QByteArray::number(SessionGid) + "::" + QFile::encodeName(rootPath()) +
                            "/./::::::::::::\n";
    QFile file(FWork.filePath(QStringLiteral("passwd")));
    if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size())
        return setWhy(why, QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    file.close();
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.setProcessEnvironment(unpackedEnvironment());
    tool.start(passwordTool(), {QStringLiteral("mkdb"), FWork.filePath(QStringLiteral("users.pdb")),
                                QStringLiteral("-f"), file.fileName()});
    if (tool.waitForFinished(StartTimeoutMs) && tool.exitStatus() == QProcess::NormalExit &&
        tool.exitCode() == 0)
        return true;
    return setWhy(why, QStringLiteral("%1 mkdb failed: %2%3")
                           .arg(passwordTool(), tool.errorString(), QString::fromLocal8Bit(tool.readAll())));
}

// Everything on the command line, no configuration file: loopback only, the fixture's database alone and
// no anonymous login, everyone locked into the home, no name lookups, passive replies naming 127.0.0.1 and
// passive ports the system picks (no range, so that parallel servers never compete for one), 50 sessions
// at once (from one address too), 15 minutes of idle time, files 644 and folders 755. Listings may be
// far longer than the 2,000 entries pure-ftpd stops at by default. The pid file and the transfer log stay
// in the work directory; the list of sessions in /var/run/pure-ftpd/, named by process id, is built in
// and cannot move. The fortune file puts this server's token into its greeting.
QStringList PureFtpdServer::arguments() const {
    QStringList arguments{QStringLiteral("-S"),
                          QStringLiteral("127.0.0.1,%1").arg(FPort),
                          QStringLiteral("-4"),
                          QStringLiteral("-l"),
                          QStringLiteral("puredb:") + FWork.filePath(QStringLiteral("users.pdb")),
                          QStringLiteral("-E"),
                          QStringLiteral("-A"),
                          QStringLiteral("-H"),
                          QStringLiteral("-P"),
                          QStringLiteral("127.0.0.1"),
                          QStringLiteral("-c"),
                          QStringLiteral("50"),
                          QStringLiteral("-C"),
                          QString::number(FMaxPerAddress),
                          QStringLiteral("-I"),
                          QStringLiteral("15"),
                          QStringLiteral("-L"),
                          QStringLiteral("100000:16"),
                          QStringLiteral("-U"),
                          QStringLiteral("133:022"),
                          QStringLiteral("-g"),
                          FWork.filePath(QStringLiteral("pure-ftpd.pid")),
                          QStringLiteral("-O"),
                          QStringLiteral("clf:") + FWork.filePath(QStringLiteral("transfers.log")),
                          QStringLiteral("-F"),
                          FWork.filePath(QStringLiteral("greeting"))};
    // Level 3: TLS on the control connection before the login, and PROT P for every data connection.
    if (FTls)
        arguments << QStringLiteral("-Y") << QStringLiteral("3") << QStringLiteral("-2")
                  << FCertificates.serverCert + QLatin1Char(',') + FCertificates.serverKey;
    return arguments;
}

// pure-ftpd cannot be told to pick a port itself: take one the system hands out and gives back, and try
// again with another when someone else took it in between (pure-ftpd then ends, with status 0).
bool PureFtpdServer::startOnFreePort(QString* why) {
    for (int attempt = 0; attempt < PortAttempts; ++attempt) {
        FPort = PosixSocket::unusedLoopbackPort();
        FToken = "ftpquay test server " + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        QFile greeting(FWork.filePath(QStringLiteral("greeting")));
        if (!greeting.open(QIODevice::WriteOnly) || greeting.write(FToken + '\n') != FToken.size() + 1)
            return setWhy(
                why, QStringLiteral("cannot write %1: %2").arg(greeting.fileName(), greeting.errorString()));
        greeting.close();
        FProcess.start(serverProgram(), arguments());
        if (!FProcess.waitForStarted(StartTimeoutMs))
            return setWhy(why,
                          QStringLiteral("cannot start %1: %2").arg(serverProgram(), FProcess.errorString()));
        FGroup = pid_t(FProcess.processId());
        const QDeadlineTimer deadline(StartTimeoutMs);
        while (!deadline.hasExpired() && FProcess.state() == QProcess::Running) {
            if (greetsWithToken())
                return true;
            FProcess.waitForFinished(50);
        }
        stop();
    }
    FPort = 0;
    return setWhy(why, QStringLiteral("pure-ftpd did not come up: ") + QString::fromLocal8Bit(output()));
}

// The sessions first, while pure-ftpd still runs: it takes each one it collects off its list of sessions
// in /var/run/pure-ftpd/, and would leave their entries there if it ended first. Then the whole group,
// even when pure-ftpd itself has ended: its session processes may still be running.
void PureFtpdServer::stop() {
    if (FGroup == 0)
        return;
    for (const GroupMember& member : membersOf(FGroup))
        ::kill(member.pid, SIGTERM);
    const QDeadlineTimer collected(StopTimeoutMs);
    const auto uncollected = [this] {
        const QList<GroupMember> members = membersOf(FGroup);
        return std::any_of(members.begin(), members.end(),
                           [this](const GroupMember& member) { return member.parent == FGroup; });
    };
    while (FProcess.state() == QProcess::Running && uncollected() && !collected.hasExpired())
        QThread::msleep(10);
    ::kill(-FGroup, SIGTERM);
    if (!FProcess.waitForFinished(StopTimeoutMs)) {
        ::kill(-FGroup, SIGKILL);
        FProcess.waitForFinished(StopTimeoutMs);
    }
    FGroup = 0;
    FOutput += FProcess.readAll();
}

// pure-ftpd writes its sessions' log to syslog alone; what it prints is why it did not start.
QByteArray PureFtpdServer::output() {
    FOutput += FProcess.readAll();
    QFile log(FWork.filePath(QStringLiteral("transfers.log")));
    return FOutput + (log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray());
}

// The token in the greeting proves that the listener is this pure-ftpd and not someone who took the port
// first, another fixture's pure-ftpd included.
bool PureFtpdServer::greetsWithToken() const {
    const PosixSocket probe = PosixSocket::connectTo(host(), FPort);
    if (!probe.isValid() || !probe.waitWritable(100) || probe.pendingError() != 0)
        return false;
    QByteArray greeting;
    const QDeadlineTimer deadline(ProbeTimeoutMs);
    while (!greeting.contains(FToken) && probe.waitReadable(int(deadline.remainingTime()))) {
        const QByteArray chunk = probe.receiveAvailable();
        if (chunk.isEmpty())
            return false;
        greeting += chunk;
    }
    return greeting.contains(FToken);
}
