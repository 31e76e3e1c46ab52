// Site passwords in the desktop's secret store (the Secret Service on the D-Bus session, through
// QtKeychain), one entry per site under the service "ftpquay", keyed by user@host:port. Nothing here
// falls back to a file: where no store answers, passwords are simply not remembered. The calls wait for
// the store's answer in a local event loop, on the user-interface thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

struct TSite;

struct TSecretStoreState {
    bool Available = false;
    QString Why; // when not available: the reason, for the user
};

// Asks the store once, reading an entry that need not exist.
TSecretStoreState ProbeSecretStore();

QString SitePasswordKey(const TSite& Site);
bool StorePassword(const QString& Key, const QByteArray& Password);
std::optional<QByteArray> ReadPassword(const QString& Key);
void ForgetPassword(const QString& Key);
