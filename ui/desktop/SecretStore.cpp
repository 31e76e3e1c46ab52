/*
 * Turns the keychain's asynchronous jobs into blocking calls. Each operation first checks for a
 * session bus, then sets up a job on the stack and runs it to its end in one shared helper; the
 * functions that report a result take it from the job's error.
 */
#include "ui/desktop/SecretStore.h"

#include "ui/sites/Sites.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {

const QString ServiceName = QStringLiteral("ftpquay");

// Without a D-Bus session the library would try to start one of its own, so the store is not asked.
bool HaveSession() {
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// Jobs delete themselves by default; these live on the stack and are read after they finish.
template <typename TJob> void RunJob(TJob& Job) {
    Job.setAutoDelete(false);
    Job.setInsecureFallback(false);
    QEventLoop Loop;
    bool Finished = false;
    QObject::connect(&Job, &QKeychain::Job::finished, &Loop, [&] {
        Finished = true;
        Loop.quit();
    });
    Job.start();
    // A job may finish inside start(). Quitting a loop that is not yet running has no effect, so
    // entering it then would wait for a signal already gone.
    if (!Finished)
        Loop.exec();
}

} // namespace

TSecretStoreState ProbeSecretStore() {
    if (!HaveSession())
        return {false, QStringLiteral("No D-Bus session: there is no secret store to keep the password in.")};
    QKeychain::ReadPasswordJob Job(ServiceName);
    Job.setKey(QStringLiteral("ftpquay probe"));
    RunJob(Job);
    // A missing entry is still an answer, so it proves the store works just as a found one does.
    if (Job.error() == QKeychain::NoError || Job.error() == QKeychain::EntryNotFound)
        return {true, QString()};
    return {false, QStringLiteral("No keyring (Secret Service) answers on the D-Bus session.")};
}

QString SitePasswordKey(const TSite& Site) {
    // With the port in the key, two servers on one host keep separate passwords.
    return QStringLiteral("%1@%2:%3").arg(Site.User, Site.Host).arg(Site.Port);
}

bool StorePassword(const QString& Key, const QByteArray& Password) {
    if (!HaveSession())
        return false;
    QKeychain::WritePasswordJob Job(ServiceName);
    Job.setKey(Key);
    Job.setBinaryData(Password);
    RunJob(Job);
    return Job.error() == QKeychain::NoError;
}

std::optional<QByteArray> ReadPassword(const QString& Key) {
    if (!HaveSession())
        return std::nullopt;
    QKeychain::ReadPasswordJob Job(ServiceName);
    Job.setKey(Key);
    RunJob(Job);
    // A missing entry and a store that fails look the same to the caller.
    if (Job.error() != QKeychain::NoError)
        return std::nullopt;
    return Job.binaryData();
}

void ForgetPassword(const QString& Key) {
    if (!HaveSession())
        return;
    QKeychain::DeletePasswordJob Job(ServiceName);
    Job.setKey(Key);
    RunJob(Job);
}
