// The browsing session's upkeep with a real engine and real servers, no window: the test plays the
// window's part (the listing after the login and after each CWD, errors that are not absorbed). A
// session broken while idle (closed, reset, or dropped without a word, through the fault relay) comes
// back on the next command, which runs once on the new login, on pyftpdlib, vsftpd over TLS and
// pure-ftpd; vsftpd's own idle time-out does the same, and the keep-alive keeps it
// from coming; a command whose repeat meets a dead server leaves the session lost, and says so; a scripted
// server's "421 Timeout." is the reason given; a line that must not run twice goes after a NOOP,
// never twice; and a command given during a keep-alive whose NOOP meets the end runs on the new login.
#include "ftp/Ftp.h"
#include "support/FaultRelay.h"
#include "support/PureFtpdServer.h"
#include "support/PyFtpdServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerScripts.h"
#include "support/VsftpdServer.h"
#include "support/WaitUntil.h"
#include "ui/jobs/SessionKeeper.h"
#include "ui/texts/EntryNames.h"
#include "ui/texts/FtpMessages.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

namespace {

constexpr int StepTimeoutMs = 20000;

enum TRealServer { rsPyFtpd, rsVsftpd, rsPureFtpd };

// The keeper on one engine, wired as the window wires it.
struct KeeperRig {
    TStarFtp ftp;
    TSessionKeeper keeper{ftp};
    QStringList log;
    QStringList errors; // what the window would show in a message box
    QByteArray listed;  // the directory of the last listing (its PWD)
    int listings = 0;
    bool awaitingPwd = false;

    KeeperRig() {
        ftp.OnFtpInfo = [this](TStarFtp*, FtpInfo Info, const QByteArray& AddInfo) {
            keeper.NoteInfo(Info, AddInfo);
            if (Info == ftpiSent)
                awaitingPwd = AddInfo.startsWith("PWD");
            if (Info == ftpiReceived && awaitingPwd && AddInfo.startsWith("257 ")) {
                const qsizetype open = AddInfo.indexOf('"') + 1;
                listed = AddInfo.mid(open, AddInfo.indexOf('"', open) - open);
            }
            if (Info == ftpiSent || Info == ftpiReceived)
                log << QString::fromLatin1(AddInfo.trimmed());
        };
        ftp.OnFtpError = [this](TStarFtp*, FtpError Error, const QByteArray& AddInfo) {
            const QString Message = FtpErrorMessage(Error, DisplayName(AddInfo), ftp.TimeOutReply());
            if (keeper.AbsorbsError(Error, Message))
                return;
            keeper.Ended();
            errors << Message;
        };
        ftp.OnLoggedIn = [this](TStarFtp*) {
            keeper.LoggedIn();
            ftp.GetListing();
        };
        ftp.OnDirectoryChanged = [this](TStarFtp*) {
            ftp.GetListing();
        };
        ftp.OnListingDone = [this](TStarFtp*) {
            ++listings;
            keeper.Listed(listed);
            keeper.ListingShown();
        };
        ftp.OnFtpQuit = [this](TStarFtp*) {
            keeper.SessionEnded();
        };
        keeper.OnLog = [this](const QString& Line) {
            log << Line;
        };
        ftp.SetPassive(true);
    }

    bool logIn(const QByteArray& Host, quint16 Port, const QByteArray& User, const QByteArray& Password) {
        ftp.SetFtpServer(Host);
        ftp.SetFtpPort(Port);
        ftp.SetUserName(User);
        ftp.SetUserPassword(Password);
        ftp.Login();
        return idleAfter(1);
    }

    // At least Count listings in all, and nothing running.
    bool idleAfter(int Count) {
        return WaitUntil([&] { return listings >= Count && ftp.Connected() && !ftp.Busy(); }, StepTimeoutMs);
    }

    bool listedHas(const QByteArray& Name) const {
        for (const TFtpListEntry& Entry : ftp.Entries())
            if (Entry.Name == Name)
                return true;
        return false;
    }
};

// One of the three servers with a folder "inside" that holds "marker.txt", where the session may go.
struct RealServer {
    std::unique_ptr<PyFtpdServer> pyftpd;
    std::unique_ptr<VsftpdServer> vsftpd;
    std::unique_ptr<PureFtpdServer> pureftpd;
    QByteArray host, user, password;
    quint16 port = 0;
    QByteArray folder; // the session's path to "inside"

    // Empty when it runs; otherwise why not, and a reason to skip when it is only unavailable here.
    QString start(TRealServer Which, KeeperRig& Rig, int IdleTimeout, bool* Skip) {
        QString why;
        QString served;
        *Skip = false;
        switch (Which) {
        case rsPyFtpd:
            pyftpd = std::make_unique<PyFtpdServer>();
            if (!pyftpd->start())
                return QString::fromLocal8Bit(pyftpd->output());
            served = pyftpd->rootPath();
            host = pyftpd->host(), port = pyftpd->port(), user = pyftpd->user(),
            password = pyftpd->password();
            folder = "inside";
            break;
        case rsVsftpd:
            if (const QString unavailable = VsftpdServer::whyUnavailable(); !unavailable.isEmpty()) {
                *Skip = true;
                return unavailable;
            }
            vsftpd = std::make_unique<VsftpdServer>();
            vsftpd->setIdleSessionTimeout(IdleTimeout);
            if (!vsftpd->start(&why))
                return why;
            served = vsftpd->uploadPath();
            host = vsftpd->host(), port = vsftpd->port(), user = vsftpd->user(),
            password = vsftpd->password();
            folder = vsftpd->uploadDir() + "/inside";
            Rig.ftp.SetSecurity(ftpsecTlsRequired);
            Rig.ftp.SetTrustedCertificates(QFile::encodeName(vsftpd->certificates().caFile));
            break;
        case rsPureFtpd:
            if (const QString unavailable = PureFtpdServer::whyUnavailable(); !unavailable.isEmpty()) {
                *Skip = true;
                return unavailable;
            }
            pureftpd = std::make_unique<PureFtpdServer>();
            if (!pureftpd->start(&why))
                return why;
            served = pureftpd->rootPath();
            host = pureftpd->host(), port = pureftpd->port(), user = pureftpd->user();
            password = pureftpd->password();
            folder = "inside";
            break;
        }
        QFile marker(served + QStringLiteral("/inside/marker.txt"));
        if (!QDir(served).mkpath(QStringLiteral("inside")) || !marker.open(QIODevice::WriteOnly) ||
            marker.write("here\n") != 5)
            return QStringLiteral("cannot prepare the served folder");
        marker.close();
        marker.setPermissions(marker.permissions() | QFileDevice::ReadOther);
        QFile::setPermissions(served + QStringLiteral("/inside"),
                              QFile::permissions(served + QStringLiteral("/inside")) |
                                  QFileDevice::ReadOther | QFileDevice::ExeOther);
        return QString();
    }
};

} // namespace

Q_DECLARE_METATYPE(TRealServer)
Q_DECLARE_METATYPE(TRelayFault)

class TestSessionKeeper : public QObject {
    Q_OBJECT
private slots:
    void brokenIdleSessionComesBack_data();
    void brokenIdleSessionComesBack();
    void serverIdleTimeoutAndKeepAlive_data();
    void serverIdleTimeoutAndKeepAlive();
    void deadServerStaysLost();
    void idleTimeoutReplyIsTheReason();
    void lineThatMustNotRunTwice_data();
    void lineThatMustNotRunTwice();
    void commandDuringKeepAliveWaitsForTheNewLogin();
};

void TestSessionKeeper::brokenIdleSessionComesBack_data() {
    QTest::addColumn<TRealServer>("server");
    QTest::addColumn<TRelayFault>("fault");
    const std::pair<const char*, TRealServer> servers[] = {
        {"pyftpdlib", rsPyFtpd}, {"vsftpd over TLS", rsVsftpd}, {"pure-ftpd", rsPureFtpd}};
    const std::pair<const char*, TRelayFault> faults[] = {
        {"closed", frClose}, {"reset", frReset}, {"dropped", frDrop}};
    for (const auto& [serverName, server] : servers)
        for (const auto& [faultName, fault] : faults)
            QTest::addRow("%s, %s", serverName, faultName) << server << fault;
}

// A closed or reset session is noticed at once and comes back on the next command; a dropped one is
// noticed by the command itself, which the new login repeats. Either way the command's listing is the
// folder it asked for, with one new control connection and no message box.
void TestSessionKeeper::brokenIdleSessionComesBack() {
    QFETCH(TRealServer, server);
    QFETCH(TRelayFault, fault);
    KeeperRig rig;
    RealServer real;
    bool skip = false;
    const QString why = real.start(server, rig, 0, &skip);
    if (skip)
        QSKIP(qPrintable(why));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    FaultRelay relay(real.host, real.port);
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    QVERIFY2(rig.logIn(relay.host(), relay.port(), real.user, real.password), qPrintable(rig.log.join('\n')));

    relay.fault(fault, rkControl);
    if (fault != frDrop) {
        QVERIFY(WaitUntil([&] { return rig.keeper.Lost(); }, StepTimeoutMs));
        QVERIFY(rig.keeper.LostReason().contains(QLatin1String("lost")));
    }
    QVERIFY(rig.keeper.Usable());
    QVERIFY(rig.keeper.Run([&] { rig.ftp.ChangeDirectory(real.folder); }));
    QVERIFY2(rig.idleAfter(3) && rig.listedHas("marker.txt"), qPrintable(rig.log.join('\n')));
    QCOMPARE(relay.accepted(rkControl), 2);
    QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
    QVERIFY(rig.log.contains(QStringLiteral("Connecting again to 127.0.0.1")));
    QVERIFY(!rig.keeper.Lost());
}

void TestSessionKeeper::serverIdleTimeoutAndKeepAlive_data() {
    QTest::addColumn<int>("keepAlive");
    QTest::newRow("idle time-out") << 0;
    QTest::newRow("kept alive") << 1;
}

// vsftpd ends a session idle for 3 s; a NOOP every second keeps it open. (The
// other servers' idle time-outs cannot be set below minutes.)
void TestSessionKeeper::serverIdleTimeoutAndKeepAlive() {
    QFETCH(int, keepAlive);
    constexpr int IdleTimeout = 3;
    KeeperRig rig;
    RealServer real;
    bool skip = false;
    const QString why = real.start(rsVsftpd, rig, IdleTimeout, &skip);
    if (skip)
        QSKIP(qPrintable(why));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    rig.keeper.SetKeepAlive(keepAlive);
    QVERIFY2(rig.logIn(real.host, real.port, real.user, real.password), qPrintable(rig.log.join('\n')));

    if (keepAlive == 0) {
        QVERIFY(WaitUntil([&] { return rig.keeper.Lost(); }, StepTimeoutMs));
        // Over TLS vsftpd ends the session without its 421.
        QVERIFY(!rig.keeper.LostReason().isEmpty());
    } else {
        // Twice the server's time-out, quiet but for the keep-alive.
        QVERIFY(!WaitUntil([&] { return !rig.ftp.Connected(); }, 2 * IdleTimeout * 1000));
        QVERIFY(rig.log.count(QStringLiteral("NOOP")) >= IdleTimeout);
    }
    QVERIFY(rig.keeper.Run([&] { rig.ftp.ChangeDirectory(real.folder); }));
    QVERIFY2(rig.idleAfter(keepAlive == 0 ? 3 : 2) && rig.listedHas("marker.txt"),
             qPrintable(rig.log.join('\n')));
    QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
}

// The server is gone for good: the command's repeat cannot log in, which the log says, and the
// session stays lost for the next command.
void TestSessionKeeper::deadServerStaysLost() {
    KeeperRig rig;
    auto server = std::make_unique<PyFtpdServer>();
    QVERIFY2(server->start(), server->output().constData());
    FaultRelay relay(server->host(), server->port());
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    QVERIFY(rig.logIn(relay.host(), relay.port(), server->user(), server->password()));
    server.reset();
    relay.fault(frDrop, rkControl);

    QVERIFY(rig.keeper.Run([&] { rig.ftp.ChangeDirectory("inside"); }));
    // The new login meets a reset: said in the log when the connection was made first, by the engine's
    // error when the reset came before it.
    QVERIFY2(WaitUntil(
                 [&] {
                     return relay.accepted(rkControl) == 2 && rig.keeper.Lost() &&
                            !rig.keeper.Reconnecting() && !rig.ftp.Busy();
                 },
                 StepTimeoutMs),
             qPrintable(rig.log.join('\n')));
    QVERIFY2(rig.log.contains(
                 QStringLiteral("Connecting again to 127.0.0.1 failed; the next command tries again")) ||
                 rig.errors.size() == 1,
             qPrintable(rig.log.join('\n') + "\n" + rig.errors.join('\n')));
    QVERIFY(rig.keeper.Usable());
}

// The server's word on why it ends an idle session is what the log and the remote caption give.
void TestSessionKeeper::idleTimeoutReplyIsTheReason() {
    ScriptedFtpServer server;
    scriptLogin(server);
    scriptListing(server, {unixFile("a.txt")});
    server.wait(50);
    server.reply("421 Timeout.\r\n");
    server.closeControl();
    server.start();
    KeeperRig rig;
    rig.ftp.SetPassive(false);
    QVERIFY(rig.logIn("127.0.0.1", server.port(), "joe", "secret"));
    QVERIFY(WaitUntil([&] { return rig.keeper.Lost(); }, StepTimeoutMs));
    QCOMPARE(server.failure(), QString());
    QCOMPARE(rig.keeper.LostReason(), QStringLiteral("the server closed the session (421 Timeout.)"));
    QVERIFY(rig.log.contains(QStringLiteral(
        "Disconnected: the server closed the session (421 Timeout.); the next command connects again")));
    QVERIFY(rig.errors.isEmpty());
}

void TestSessionKeeper::lineThatMustNotRunTwice_data() {
    QTest::addColumn<QByteArray>("cutAfter"); // the command the server closes the session at
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("error"); // the one message the user sees
    QTest::newRow("the NOOP finds the session gone")
        << QByteArray("NOOP")
        << "Disconnected: the connection was lost; connecting again to repeat the command"
        // This server takes one connection: the new login's refusal is the one message.
        << "The FTP server refused the connection";
    QTest::newRow("the line itself is cut short")
        << QByteArray("DELE x") << "Disconnected: the connection was lost; the next command connects again"
        << "The connection was unexpectedly closed";
}

// A line that must not run twice goes on a session that has just answered a NOOP. When the NOOP meets
// the session's end the line has gone nowhere and waits for the new login; when the line itself meets
// it, the server may have run it, so it is not sent again and the error is the user's to see.
void TestSessionKeeper::lineThatMustNotRunTwice() {
    QFETCH(QByteArray, cutAfter);
    QFETCH(QString, logged);
    QFETCH(QString, error);
    ScriptedFtpServer server;
    scriptLogin(server);
    scriptListing(server, {unixFile("x")});
    server.expect("NOOP");
    if (cutAfter != "NOOP") {
        server.reply("200 NOOP ok.\r\n");
        server.expect(cutAfter);
    }
    server.closeControl();
    server.start();
    KeeperRig rig;
    rig.ftp.SetPassive(false);
    QVERIFY(rig.logIn("127.0.0.1", server.port(), "joe", "secret"));
    QVERIFY(rig.keeper.Run([&] { rig.ftp.SendCommandLine("DELE x"); }, rrOnce));
    QVERIFY2(WaitUntil([&] { return server.done() && rig.log.contains(logged) && !rig.errors.isEmpty(); },
                       StepTimeoutMs),
             qPrintable(rig.log.join('\n')));
    QCOMPARE(server.failure(), QString());
    QCOMPARE(server.commands().count("DELE x"), cutAfter == "NOOP" ? 0 : 1);
    QVERIFY2(rig.errors.size() == 1 && rig.errors.first().startsWith(error),
             qPrintable(rig.errors.join('\n')));
}

// A command given while the keep-alive's NOOP runs waits for it; when the NOOP meets the session's end,
// the command (which went nowhere) is the one the new login runs, and the NOOP's loss is no message.
void TestSessionKeeper::commandDuringKeepAliveWaitsForTheNewLogin() {
    ScriptedFtpServer server;
    scriptLogin(server);
    scriptListing(server, {unixFile("x")});
    server.expect("NOOP");
    server.wait(100);
    server.closeControl();
    server.start();
    KeeperRig rig;
    rig.ftp.SetPassive(false);
    rig.keeper.SetKeepAlive(1);
    QVERIFY(rig.logIn("127.0.0.1", server.port(), "joe", "secret"));
    QVERIFY(WaitUntil([&] { return rig.log.contains(QStringLiteral("NOOP")); }, StepTimeoutMs));
    QVERIFY(rig.keeper.Run([&] { rig.ftp.ChangeDirectory("inside"); }));
    QVERIFY2(WaitUntil([&] { return server.done() && !rig.errors.isEmpty(); }, StepTimeoutMs),
             qPrintable(rig.log.join('\n')));
    QCOMPARE(server.failure(), QString());
    QVERIFY2(rig.log.contains(QStringLiteral(
                 "Disconnected: the connection was lost; connecting again to repeat the command")),
             qPrintable(rig.log.join('\n')));
    QVERIFY(!server.commands().contains("CWD inside"));
    // This server takes one connection: the new login's refusal is the one message.
    QCOMPARE(rig.errors.size(), 1);
    QVERIFY2(rig.errors.first().startsWith(QLatin1String("The FTP server refused the connection")),
             qPrintable(rig.errors.first()));
}

QTEST_GUILESS_MAIN(TestSessionKeeper)
#include "tst_sessionkeeper.moc"
