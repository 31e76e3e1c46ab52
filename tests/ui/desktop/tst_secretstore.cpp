// Site passwords through a real Secret Service: a private D-Bus session and a gnome-keyring of its own
// (in this test's home), started here, so that nothing touches the user's keyring. A password
// remembered for a site goes into the keyring and back, logs the site in without a question, never
// reaches the settings file or the log, and is gone once forgotten. Where the machine cannot start
// the two, the test says so and skips.
#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/desktop/SecretStore.h"
#include "ui/desktop/Settings.h"
#include "ui/sites/Sites.h"
#include "ui/sites/SitesDialog.h"
#include "ui/window/Ftpmain.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <memory>

class TestSecretStore : public WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void rememberedPasswordLogsIn();
    void dialogStoresAndForgets();

private:
    QProcess FBus;
    QProcess FKeyring;
};

// The session's address must be in place before anything asks the store, which would otherwise find
// no session and remember that.
void TestSecretStore::initTestCase() {
    const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (bus.isEmpty() || keyring.isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon is not installed: no Secret Service to test against");
    FBus.start(bus, {"--session", "--nofork", "--print-address=1"});
    if (!FBus.waitForStarted() || !FBus.waitForReadyRead(5000))
        QSKIP("a private D-Bus session could not be started");
    const QByteArray address = FBus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // --unlock creates the test home's login keyring with the password read from standard input.
    FKeyring.start(keyring, {"--foreground", "--unlock", "--components=secrets"});
    if (!FKeyring.waitForStarted())
        QSKIP("gnome-keyring-daemon could not be started");
    FKeyring.write("keyring of the test");
    FKeyring.closeWriteChannel();
    TSecretStoreState state;
    const bool answered = QTest::qWaitFor(
        [&state] {
            state = ProbeSecretStore();
            return state.Available;
        },
        10000);
    if (!answered)
        QSKIP(qPrintable(QStringLiteral("the private keyring did not answer: ") + state.Why));
}

void TestSecretStore::cleanupTestCase() {
    for (QProcess* process : {&FKeyring, &FBus}) {
        process->terminate();
        if (!process->waitForFinished(3000))
            process->kill();
        process->waitForFinished(3000);
    }
}

void TestSecretStore::cleanup() {
    closeWindow();
    OpenSettings()->clear();
}

void TestSecretStore::rememberedPasswordLogsIn() {
    ScriptedFtpServer server;
    TSite site;
    site.Name = QStringLiteral("Scripted");
    site.Host = QStringLiteral("127.0.0.1");
    site.Port = server.port();
    site.User = QStringLiteral("joe");
    site.Passive = false;
    site.RememberPassword = true;
    // Plain FTP, as the scripted server speaks it, so that nothing but the password could be asked.
    site.SecurityMode = QStringLiteral("plain");
    const QString key = SitePasswordKey(site);
    QVERIFY(StorePassword(key, "secret"));
    QCOMPARE(ReadPassword(key), std::optional<QByteArray>("secret"));
    SaveSites(*OpenSettings(), {site});

    scriptLogin(server);
    scriptListing(server, {unixFile("a.txt")});
    server.start();
    QVERIFY(openWindow());
    ModalAnswer unexpected(closeUnexpected, 3000);
    FForm->ConnectToSite(LoadSites(*OpenSettings()).value(0));
    QVERIFY(QTest::qWaitFor(
        [&server, this] { return server.done() && !FForm->Ftp1->Busy() && ScreenCursor() == crDefault; },
        5000));
    QVERIFY2(server.failure().isEmpty(), qPrintable(server.failure()));
    QVERIFY(!unexpected.answered());
    QVERIFY(!FForm->Log->toPlainText().contains(QLatin1String("secret")));

    FForm->SaveSettings(*OpenSettings());
    const std::unique_ptr<QSettings> settings = OpenSettings();
    settings->sync();
    QFile file(settings->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("secret"));

    ForgetPassword(key);
    QCOMPARE(ReadPassword(key), std::nullopt);
}

// The Sites dialog as the user works it: a site added with its password remembered puts the password
// in the keyring when the dialog closes, and deleting the site takes it out again.
void TestSecretStore::dialogStoresAndForgets() {
    QVERIFY(openWindow());
    const auto inSitesDialog = [](std::function<void(TSitesDialog&)> work) {
        return [work](QWidget* modal) {
            auto* dialog = dynamic_cast<TSitesDialog*>(modal);
            if (dialog == nullptr)
                return closeUnexpected(modal);
            work(*dialog);
            dialog->CloseButton->click();
        };
    };
    ModalAnswer adding(inSitesDialog([](TSitesDialog& dialog) {
        dialog.AddButton->click();
        QTest::keyClicks(dialog.HostEdit, "mine.example");
        QTest::keyClicks(dialog.UserEdit, "joe");
        dialog.RememberBox->setChecked(true);
        QTest::keyClicks(dialog.PasswordEdit, "typed-secret");
    }));
    FForm->SitesItem->trigger();
    QVERIFY(adding.answered());
    const QList<TSite> stored = LoadSites(*OpenSettings());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(ReadPassword(SitePasswordKey(stored[0])), std::optional<QByteArray>("typed-secret"));

    ModalAnswer deleting(inSitesDialog([](TSitesDialog& dialog) { dialog.DeleteButton->click(); }));
    FForm->SitesItem->trigger();
    QVERIFY(deleting.answered());
    QVERIFY(LoadSites(*OpenSettings()).isEmpty());
    QCOMPARE(ReadPassword(SitePasswordKey(stored[0])), std::nullopt);
}

QTEST_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
