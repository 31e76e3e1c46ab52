/*
 * Stores the site list as a settings array and the last session as two plain keys. Loading
 * corrects a port out of range and drops an entry without a host, so each site returned has a host
 * and a port from 1 to 65535; saving rewrites the whole array. Reading and writing use the same
 * key names, which must change together.
 */
#include "ui/sites/Sites.h"

#include <QSettings>

namespace {

const QString SitesGroup = QStringLiteral("Sites");
const QString LastHostKey = QStringLiteral("Session/LastHost");
const QString LastUserKey = QStringLiteral("Session/LastUser");

} // namespace

QList<TSite> LoadSites(QSettings& Reader) {
    QList<TSite> Sites;
    const int Count = Reader.beginReadArray(SitesGroup);
    for (int Index = 0; Index < Count; ++Index) {
        Reader.setArrayIndex(Index);
        TSite Site;
        Site.Name = Reader.value(QStringLiteral("Name")).toString();
        Site.Host = Reader.value(QStringLiteral("Host")).toString();
        const uint Port = Reader.value(QStringLiteral("Port"), 21).toUInt();
        // A value that is no number reads as 0, and 0 or 70000 falls back to 21; the check comes
        // before the cast, which would turn 70000 into 4464.
        Site.Port = Port >= 1 && Port <= 65535 ? std::uint16_t(Port) : std::uint16_t(21);
        Site.User = Reader.value(QStringLiteral("User")).toString();
        Site.Passive = Reader.value(QStringLiteral("Passive"), true).toBool();
        Site.RemoteFolder = Reader.value(QStringLiteral("RemoteFolder")).toByteArray();
        Site.LocalFolder = Reader.value(QStringLiteral("LocalFolder")).toByteArray();
        Site.SecurityMode = Reader.value(QStringLiteral("SecurityMode"), Site.SecurityMode).toString();
        Site.RememberPassword = Reader.value(QStringLiteral("RememberPassword"), false).toBool();
        // A site saved while its host is still blank is therefore gone at the next load.
        if (!Site.Host.isEmpty())
            Sites.append(Site);
    }
    Reader.endArray();
    return Sites;
}

void SaveSites(QSettings& Settings, const QList<TSite>& Sites) {
    // Without the removal, a list shrunk from five sites to two would leave the keys of the other
    // three in the file.
    Settings.remove(SitesGroup);
    Settings.beginWriteArray(SitesGroup, int(Sites.size()));
    for (int Index = 0; Index < Sites.size(); ++Index) {
        const TSite& Site = Sites[Index];
        Settings.setArrayIndex(Index);
        Settings.setValue(QStringLiteral("Name"), Site.Name);
        Settings.setValue(QStringLiteral("Host"), Site.Host);
        Settings.setValue(QStringLiteral("Port"), uint(Site.Port));
        Settings.setValue(QStringLiteral("User"), Site.User);
        Settings.setValue(QStringLiteral("Passive"), Site.Passive);
        Settings.setValue(QStringLiteral("RemoteFolder"), Site.RemoteFolder);
        Settings.setValue(QStringLiteral("LocalFolder"), Site.LocalFolder);
        Settings.setValue(QStringLiteral("SecurityMode"), Site.SecurityMode);
        Settings.setValue(QStringLiteral("RememberPassword"), Site.RememberPassword);
    }
    Settings.endArray();
    Settings.sync();
}

TLastSession LoadLastSession(const QSettings& Settings) {
    return {Settings.value(LastHostKey).toString(), Settings.value(LastUserKey).toString()};
}

// No sync here: QSettings writes the values out later by itself.
void SaveLastSession(QSettings& Settings, const TLastSession& Session) {
    Settings.setValue(LastHostKey, Session.Host);
    Settings.setValue(LastUserKey, Session.User);
}
