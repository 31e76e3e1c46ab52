// The site list: the servers the user keeps by name, with what connecting to each presets on the
// engine, and the last session's host and user, which the Hostname and User ID questions offer. Both
// live in the program's own settings (ui/desktop/Application.h). Pure storage: no widgets, no engine, and
// never a password: a remembered one is in the desktop's secret store (ui/desktop/SecretStore.h).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

class QSettings;

struct TSite {
    QString Name;
    QString Host;
    std::uint16_t Port = 21;
    QString User;
    // On for a new site: active data connections fail behind the NAT routers most users sit behind.
    bool Passive = true;
    QByteArray RemoteFolder; // empty: where the login puts the session
    QByteArray LocalFolder;  // empty: the local pane stays where it is
    // How the session is protected, by its stored text (ui/texts/SecurityModes.h): TLS if the server offers
    // it for a new site; sites stored before there was TLS say "plain" and keep connecting as they did.
    QString SecurityMode = QStringLiteral("tls-if-offered");
    // The password is in the secret store, so connecting asks for nothing.
    bool RememberPassword = false;

    bool operator==(const TSite&) const = default;
};

// The sites in their stored order; entries without a host are passed over. Not const: QSettings reads
// an array only through beginReadArray, which moves its current group.
QList<TSite> LoadSites(QSettings& Settings);
// Replaces the stored list with Sites.
void SaveSites(QSettings& Settings, const QList<TSite>& Sites);

// The host answer and user of the last session that logged in, as the questions would take them.
struct TLastSession {
    QString Host; // "host" or "host:port"
    QString User;
};
TLastSession LoadLastSession(const QSettings& Settings);
void SaveLastSession(QSettings& Settings, const TLastSession& Session);
