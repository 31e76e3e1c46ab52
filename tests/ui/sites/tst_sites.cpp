// The site list: stored in the program's own settings (this test's home) and read back as it was,
// edited in the Sites dialog, and connected to from the window's Sites menu against a scripted server,
// where the site's user and folder go out without a question and only the password is asked. The last
// session's host and user are offered by the next questions; no password ever reaches the settings.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/desktop/Settings.h"
#include "ui/sites/PlainFtpAnswers.h"
#include "ui/sites/Sites.h"
#include "ui/sites/SitesDialog.h"
#include "ui/views/FileControls.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

Q_DECLARE_METATYPE(QList<TSite>)

namespace {

const QStringList Login{"S:220 ready",         "C:USER joe", "S:331 password please",
                        "C:PASS secret",       "S:230 in",   "C:SYST",
                        "S:215 UNIX Type: L8", "C:FEAT",     "S:502 command not implemented"};

TSite site(const QString& name, const QString& host, std::uint16_t port, const QString& user, bool passive,
           const QByteArray& remote, const QByteArray& local,
           const QString& security = QStringLiteral("tls-if-offered")) {
    TSite result;
    result.SecurityMode = security;
    result.Name = name;
    result.Host = host;
    result.Port = port;
    result.User = user;
    result.Passive = passive;
    result.RemoteFolder = remote;
    result.LocalFolder = local;
    return result;
}

QByteArray settingsFileBytes() {
    const std::unique_ptr<QSettings> settings = OpenSettings();
    settings->sync();
    QFile file(settings->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSites : public WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void dialogAddsEditsAndDeletes();
    void dialogShowsSecurity();
    void rememberPasswordNeedsTheStore();
    void typedPasswordNeverReachesTheSettings();
    void connectingASiteAsksOnlyThePassword();
    void lastSessionIsOffered();
    void plainFtpAnswersAreShownAndForgotten();

private:
    std::unique_ptr<ScriptedFtpServer> FServer;
};

void TestSites::init() {
    // The settings of this test's own home, never those of whoever runs it.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!config.isEmpty());
    QCOMPARE(OpenSettings()->fileName(), config + QStringLiteral("/ftpquay/ftpquay.conf"));
    OpenSettings()->clear();
    FServer = std::make_unique<ScriptedFtpServer>();
}

void TestSites::cleanup() {
    closeWindow();
    FServer.reset();
    returnToStartDirectory();
    OpenSettings()->clear();
}

void TestSites::roundTrip_data() {
    QTest::addColumn<QList<TSite>>("sites");
    QTest::newRow("none") << QList<TSite>();
    QTest::newRow("defaults") << QList<TSite>{site("", "ftp.example.org", 21, "", true, "", "")};
    QTest::newRow("every field, two sites") << QList<TSite>{
        site("Work", "10.0.0.5", 2121, "joe", false, "/pub dir", "/tmp/r\xe9sum\xe9", "plain"),
        site("Home, \"quoted\"", "host.lan", 65535, "j\xc3\xb6rg", true, "docs", "/", "implicit-tls")};
}

void TestSites::roundTrip() {
    QFETCH(QList<TSite>, sites);
    // A longer list stored first shows that a save replaces the list rather than writing over its start.
    SaveSites(*OpenSettings(), {site("a", "a", 21, "", true, "", ""), site("b", "b", 21, "", true, "", ""),
                                site("c", "c", 21, "", true, "", "")});
    SaveSites(*OpenSettings(), sites);
    QCOMPARE(LoadSites(*OpenSettings()), sites);
}

// Each site shows its security; a site stored before there was TLS ("plain") shows and stays plain, a
// new one asks for TLS, and implicit TLS moves a port at its default along.
void TestSites::dialogShowsSecurity() {
    TSitesDialog dialog({site("Old", "old.example", 21, "ann", false, "", "", "plain")}, TSecretStoreState());
    QCOMPARE(dialog.SecurityBox->currentText(), QStringLiteral("Plain FTP, not encrypted"));
    QStringList shown;
    for (int index = 0; index < dialog.SecurityBox->count(); ++index)
        shown << dialog.SecurityBox->itemText(index);
    QCOMPARE(shown, (QStringList{"TLS if the server offers it", "TLS required", "Implicit TLS (ftps://)",
                                 "Plain FTP, not encrypted"}));
    dialog.AddButton->click();
    QCOMPARE(dialog.SecurityBox->currentText(), QStringLiteral("TLS if the server offers it"));
    dialog.SecurityBox->setCurrentIndex(dialog.SecurityBox->findData(QStringLiteral("implicit-tls")));
    QCOMPARE(dialog.PortEdit->value(), 990);
    dialog.SecurityBox->setCurrentIndex(dialog.SecurityBox->findData(QStringLiteral("tls-required")));
    QCOMPARE(dialog.PortEdit->value(), 21);
    dialog.PortEdit->setValue(2121);
    dialog.SecurityBox->setCurrentIndex(dialog.SecurityBox->findData(QStringLiteral("implicit-tls")));
    QCOMPARE(dialog.PortEdit->value(), 2121);
    QCOMPARE(dialog.Sites()[0].SecurityMode, QStringLiteral("plain"));
    QCOMPARE(dialog.Sites()[1].SecurityMode, QStringLiteral("implicit-tls"));
    QCOMPARE(dialog.Sites()[1].Port, 2121);
}

void TestSites::dialogAddsEditsAndDeletes() {
    TSitesDialog dialog({site("Old", "old.example", 21, "ann", false, "", "")}, TSecretStoreState());
    QCOMPARE(dialog.SiteList->count(), 1);
    QCOMPARE(dialog.HostEdit->text(), QStringLiteral("old.example"));

    dialog.AddButton->click();
    QCOMPARE(dialog.SiteList->currentRow(), 1);
    QVERIFY(dialog.PassiveBox->isChecked());
    QCOMPARE(dialog.PortEdit->value(), 21);
    dialog.NameEdit->clear();
    QTest::keyClicks(dialog.NameEdit, "Mine");
    QTest::keyClicks(dialog.HostEdit, "mine.example");
    dialog.PortEdit->setValue(2121);
    QTest::keyClicks(dialog.UserEdit, "joe");
    QTest::keyClicks(dialog.RemoteFolderEdit, "pub");
    QTest::keyClicks(dialog.LocalFolderEdit, "/tmp");
    QCOMPARE(dialog.SiteList->item(1)->text(), QStringLiteral("Mine"));

    // Editing the first site after choosing it again.
    dialog.SiteList->setCurrentRow(0);
    QCOMPARE(dialog.UserEdit->text(), QStringLiteral("ann"));
    dialog.PassiveBox->setChecked(true);

    QCOMPARE(dialog.Sites(), (QList<TSite>{site("Old", "old.example", 21, "ann", true, "", ""),
                                           site("Mine", "mine.example", 2121, "joe", true, "pub", "/tmp")}));

    dialog.DeleteButton->click();
    QCOMPARE(dialog.Sites(), QList<TSite>{site("Mine", "mine.example", 2121, "joe", true, "pub", "/tmp")});
    QCOMPARE(dialog.SiteList->count(), 1);
    dialog.DeleteButton->click();
    QVERIFY(dialog.Sites().isEmpty());
    QVERIFY(!dialog.ConnectButton->isEnabled());
    QCOMPARE(dialog.ChosenSite(), -1);
}

void TestSites::rememberPasswordNeedsTheStore() {
    TSitesDialog dialog({site("Old", "old.example", 21, "ann", true, "", "")},
                        {false, QStringLiteral("No D-Bus session")});
    QVERIFY(!dialog.RememberBox->isEnabled());
    QVERIFY(!dialog.PasswordEdit->isEnabled());
    QCOMPARE(dialog.RememberBox->toolTip(), QStringLiteral("No D-Bus session"));
    QCOMPARE(dialog.Passwords(), QList<QByteArray>{QByteArray()});
}

// With a store to hand, the typed password goes to the caller for it, and the list stored holds only
// the wish to remember.
void TestSites::typedPasswordNeverReachesTheSettings() {
    TSitesDialog dialog({}, {true, QString()});
    dialog.AddButton->click();
    QTest::keyClicks(dialog.HostEdit, "mine.example");
    QVERIFY(!dialog.PasswordEdit->isEnabled());
    dialog.RememberBox->setChecked(true);
    QVERIFY(dialog.PasswordEdit->isEnabled());
    QCOMPARE(dialog.PasswordEdit->echoMode(), QLineEdit::Password);
    QTest::keyClicks(dialog.PasswordEdit, "s3cret-typed");
    QCOMPARE(dialog.Passwords(), QList<QByteArray>{"s3cret-typed"});
    QVERIFY(dialog.Sites().value(0).RememberPassword);

    SaveSites(*OpenSettings(), dialog.Sites());
    QVERIFY(LoadSites(*OpenSettings()).value(0).RememberPassword);
    const QByteArray stored = settingsFileBytes();
    QVERIFY(stored.contains("mine.example"));
    QVERIFY2(!stored.contains("s3cret-typed"), stored.constData());

    // Taking the wish back drops the password as well.
    dialog.RememberBox->setChecked(false);
    QCOMPARE(dialog.Passwords(), QList<QByteArray>{QByteArray()});
}

// The site asks for active mode, so the window's check box follows it off; its local folder becomes
// the local pane's, its remote folder the first CWD after the login.
void TestSites::connectingASiteAsksOnlyThePassword() {
    QTemporaryDir local;
    QVERIFY(local.isValid());
    QVERIFY(openWindow());
    FForm->PassiveCheckBox->setChecked(true);
    SaveSites(*OpenSettings(), {site("Other", "192.0.2.1", 21, "ann", true, "", ""),
                                site("Scripted", "127.0.0.1", FServer->port(), "joe", false, "pub",
                                     QFile::encodeName(local.path()), "plain")});
    playScript(*FServer, Login + QStringList{"C:CWD pub", "S:250 ok"});
    scriptListing(*FServer, {unixFile("a.txt")}, "/pub");
    FServer->start();

    InputQuestion asked;
    ModalSequence sequence({[](QWidget* modal) {
                                auto* dialog = dynamic_cast<TSitesDialog*>(modal);
                                if (dialog == nullptr)
                                    return closeUnexpected(modal);
                                dialog->SiteList->setCurrentRow(1);
                                dialog->ConnectButton->click();
                            },
                            answerInput("secret", true, &asked)});
    FForm->SitesItem->trigger();
    QVERIFY(QTest::qWaitFor(
        [this] { return FServer->done() && !FForm->Ftp1->Busy() && ScreenCursor() == crDefault; }, 5000));
    QVERIFY2(FServer->failure().isEmpty(), qPrintable(FServer->failure()));
    QVERIFY(sequence.allAnswered());
    QCOMPARE(asked.caption, QStringLiteral("Password"));
    QVERIFY(asked.masked);
    QCOMPARE(fileTexts(*FForm->ListBox2), QStringList{"a.txt"});
    QVERIFY(!FForm->PassiveCheckBox->isChecked());
    QCOMPARE(QDir(QFile::decodeName(FForm->DirectoryListBox1->Directory())), QDir(local.path()));
    QVERIFY(!FForm->Log->toPlainText().contains(QLatin1String("secret")));

    // The list the dialog ended with is stored, and with the window's own settings no password.
    FForm->SaveSettings(*OpenSettings());
    QCOMPARE(LoadSites(*OpenSettings()).size(), 2);
    const QByteArray stored = settingsFileBytes();
    QVERIFY(stored.contains("Scripted"));
    QVERIFY2(!stored.contains("secret"), stored.constData());
}

// Taking the offered answers as they stand is enough to log in; the window stores them again after.
void TestSites::lastSessionIsOffered() {
    const QString host = QStringLiteral("127.0.0.1:%1").arg(FServer->port());
    {
        const std::unique_ptr<QSettings> settings = OpenSettings();
        settings->setValue(QStringLiteral("Session/LastHost"), host);
        settings->setValue(QStringLiteral("Session/LastUser"), QStringLiteral("joe"));
    }
    QVERIFY(openWindow());
    FForm->LoadSettings(*OpenSettings());
    scriptLoginRefusingTls(*FServer);
    scriptListing(*FServer, {unixFile("a.txt")});
    FServer->start();

    QStringList offered;
    const auto takeOffer = [&offered](QWidget* modal) {
        auto* dialog = dynamic_cast<TInputForm*>(modal);
        if (dialog == nullptr)
            return closeUnexpected(modal);
        offered << dialog->windowTitle() + ": " + dialog->Input->text();
        dialog->SpeedButton1->click();
    };
    ModalSequence sequence({takeOffer, answerBox(QMessageBox::Yes), takeOffer, answerInput("secret")});
    FForm->ConnectBtn->click();
    QVERIFY(QTest::qWaitFor(
        [this] { return FServer->done() && !FForm->Ftp1->Busy() && ScreenCursor() == crDefault; }, 5000));
    QVERIFY2(FServer->failure().isEmpty(), qPrintable(FServer->failure()));
    QVERIFY(sequence.allAnswered());
    QCOMPARE(offered, (QStringList{"Hostname: " + host, "User ID: joe"}));

    OpenSettings()->clear();
    FForm->SaveSettings(*OpenSettings());
    const TLastSession last = LoadLastSession(*OpenSettings());
    QCOMPARE(last.Host, host);
    QCOMPARE(last.User, QStringLiteral("joe"));
    QVERIFY(!settingsFileBytes().contains("secret"));
}

// The servers allowed plain FTP are listed in the Sites dialog; Forget takes one away for good, the
// other stays, and a host is one server whatever its case.
void TestSites::plainFtpAnswersAreShownAndForgotten() {
    QVERIFY(openWindow());
    AllowPlainFtp(*OpenSettings(), "FTP.Example.org", 21);
    AllowPlainFtp(*OpenSettings(), "127.0.0.1", 2121);
    QVERIFY(PlainFtpAllowed(*OpenSettings(), "ftp.example.ORG", 21));
    QVERIFY(!PlainFtpAllowed(*OpenSettings(), "ftp.example.org", 2121));
    QStringList shown;
    ModalAnswer answer([&](QWidget* modal) {
        auto* dialog = dynamic_cast<TSitesDialog*>(modal);
        if (dialog == nullptr)
            return closeUnexpected(modal);
        for (int row = 0; row < dialog->PlainFtpList->count(); ++row)
            shown << dialog->PlainFtpList->item(row)->text();
        dialog->PlainFtpList->setCurrentRow(1);
        dialog->ForgetPlainFtpButton->click();
        dialog->CloseButton->click();
    });
    FForm->SitesItem->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(shown, (QStringList{"127.0.0.1:2121", "ftp.example.org:21"}));
    QCOMPARE(PlainFtpServers(*OpenSettings()), QStringList{"127.0.0.1:2121"});
    QVERIFY(!PlainFtpAllowed(*OpenSettings(), "ftp.example.org", 21));
}

QTEST_MAIN(TestSites)
#include "tst_sites.moc"
