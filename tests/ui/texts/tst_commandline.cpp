// The command line: addresses read into their parts (a table, good and bad forms), what each command
// line asks the program to do, and the built program itself answering --help, --version and a wrong
// argument with its exit status, without a display.
#include "ui/Version.h"
#include "ui/texts/CommandLine.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void address_data();
    void address();
    void badAddress_data();
    void badAddress();
    void action_data();
    void action();
    void program_data();
    void program();
};

void TestCommandLine::address_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("host only") << "ftp://ftp.example.org"
                               << "ftp" << QByteArray("ftp.example.org") << 0 << QByteArray() << QByteArray()
                               << QByteArray();
    QTest::newRow("host and slash") << "ftp://ftp.example.org/"
                                    << "ftp" << QByteArray("ftp.example.org") << 0 << QByteArray()
                                    << QByteArray() << QByteArray();
    QTest::newRow("upper-case scheme and host")
        << "FTP://FTP.Example.ORG"
        << "ftp" << QByteArray("ftp.example.org") << 0 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("ftps is recorded")
        << "ftps://127.0.0.1:990/"
        << "ftps" << QByteArray("127.0.0.1") << 990 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("user") << "ftp://anonymous@host"
                          << "ftp" << QByteArray("host") << 0 << QByteArray("anonymous") << QByteArray()
                          << QByteArray();
    QTest::newRow("user, empty password")
        << "ftp://joe:@host"
        << "ftp" << QByteArray("host") << 0 << QByteArray("joe") << QByteArray() << QByteArray();
    QTest::newRow("everything") << "ftp://joe:secret@127.0.0.1:2121/pub/linux"
                                << "ftp" << QByteArray("127.0.0.1") << 2121 << QByteArray("joe")
                                << QByteArray("secret") << QByteArray("pub/linux");
    QTest::newRow("highest port") << "ftp://host:65535"
                                  << "ftp" << QByteArray("host") << 65535 << QByteArray() << QByteArray()
                                  << QByteArray();
    QTest::newRow("trailing slash of the path")
        << "ftp://host/pub/"
        << "ftp" << QByteArray("host") << 0 << QByteArray() << QByteArray() << QByteArray("pub");
    QTest::newRow("encoded slash: absolute path")
        << "ftp://host/%2Fetc/x"
        << "ftp" << QByteArray("host") << 0 << QByteArray() << QByteArray() << QByteArray("/etc/x");
    QTest::newRow("percent-escapes in user, password, path")
        << "ftp://j%40e%3Ax:p%40ss%3Aw%2Frd%25@host/my%20files/%C3%A4"
        << "ftp" << QByteArray("host") << 0 << QByteArray("j@e:x") << QByteArray("p@ss:w/rd%")
        << QByteArray("my files/\xc3\xa4");
    // Names are bytes: an escape that is not UTF-8 reaches the server as that byte.
    QTest::newRow("escape that is not UTF-8")
        << "ftp://host/%E4%FF"
        << "ftp" << QByteArray("host") << 0 << QByteArray() << QByteArray() << QByteArray("\xe4\xff");
    QTest::newRow("IPv6 literal with port")
        << "ftp://[::1]:2121/"
        << "ftp" << QByteArray("::1") << 2121 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("IPv6 literal with user")
        << "ftp://joe@[2001:db8::7]/pub"
        << "ftp" << QByteArray("2001:db8::7") << 0 << QByteArray("joe") << QByteArray() << QByteArray("pub");
}

void TestCommandLine::address() {
    QFETCH(QString, text);
    QString error;
    const std::optional<TStartAddress> parsed = ParseStartAddress(text, error);
    QVERIFY2(parsed.has_value(), qPrintable(error));
    QTEST(parsed->Scheme, "scheme");
    QTEST(parsed->Host, "host");
    QTEST(int(parsed->Port), "port");
    QTEST(parsed->User, "user");
    QTEST(parsed->Password, "password");
    QTEST(parsed->Path, "path");
}

void TestCommandLine::badAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("says");

    QTest::newRow("other scheme") << "http://host/"
                                  << "ftp://";
    QTest::newRow("no scheme") << "host:21"
                               << "ftp://";
    QTest::newRow("bare host") << "ftp.example.org"
                               << "ftp://";
    QTest::newRow("no host") << "ftp:///pub"
                             << "no host";
    QTest::newRow("no authority") << "ftp:host"
                                  << "no host";
    QTest::newRow("port 0") << "ftp://host:0/"
                            << "port";
    QTest::newRow("port too big") << "ftp://joe:hunter2@host:65536/"
                                  << "not a valid address";
    QTest::newRow("port not a number") << "ftp://host:2l/"
                                       << "not a valid address";
    QTest::newRow("unclosed IPv6 bracket") << "ftp://[::1:21/"
                                           << "not a valid address";
    QTest::newRow("bad IPv6 literal") << "ftp://[::g]/"
                                      << "not a valid address";
    QTest::newRow("space") << "ftp://host/my files"
                           << "not a valid address";
    QTest::newRow("query") << "ftp://host/pub?x=1"
                           << "query";
    QTest::newRow("fragment") << "ftp://host/pub#top"
                              << "fragment";
    QTest::newRow("stray percent") << "ftp://host/100%"
                                   << "%-escape";
    QTest::newRow("percent, one digit") << "ftp://joe:a%4@host/"
                                        << "%-escape";
    QTest::newRow("encoded line break in the path") << "ftp://host/a%0D%0ADELE%20x"
                                                    << "line break";
    QTest::newRow("encoded NUL in the password") << "ftp://joe:a%00b@host/"
                                                 << "NUL";
}

// The error is a few words of its own: never the address, which may hold a password.
void TestCommandLine::badAddress() {
    QFETCH(QString, text);
    QFETCH(QString, says);
    QString error;
    QVERIFY(!ParseStartAddress(text, error).has_value());
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("hunter2")), qPrintable(error));
}

void TestCommandLine::action_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("host");

    const QString version = QStringLiteral("ftpquay %1\n").arg(QLatin1String(FtpquayVersion));
    QTest::newRow("nothing") << QStringList{"ftpquay"} << int(claStart) << "" << QByteArray();
    QTest::newRow("an address") << QStringList{"ftpquay", "ftp://joe@host/pub"} << int(claStart) << ""
                                << QByteArray("host");
    QTest::newRow("--help") << QStringList{"ftpquay", "--help"} << int(claHelp) << "ftp://[user[:password]@]"
                            << QByteArray();
    QTest::newRow("-h") << QStringList{"ftpquay", "-h"} << int(claHelp) << "--version" << QByteArray();
    QTest::newRow("--help-all") << QStringList{"ftpquay", "--help-all"} << int(claHelp)
                                << "Usage:" << QByteArray();
    QTest::newRow("help wins over an address")
        << QStringList{"ftpquay", "ftp://host", "--help"} << int(claHelp) << "Usage:" << QByteArray();
    QTest::newRow("--version") << QStringList{"ftpquay", "--version"} << int(claVersion) << version
                               << QByteArray();
    QTest::newRow("-v") << QStringList{"ftpquay", "-v"} << int(claVersion) << version << QByteArray();
    QTest::newRow("unknown option") << QStringList{"ftpquay", "--bogus"} << int(claError) << "bogus"
                                    << QByteArray();
    QTest::newRow("two addresses") << QStringList{"ftpquay", "ftp://a", "ftp://b"} << int(claError)
                                   << "only one address" << QByteArray();
    QTest::newRow("bad address") << QStringList{"ftpquay", "http://host"} << int(claError) << "ftp://"
                                 << QByteArray();
}

void TestCommandLine::action() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, text);
    QFETCH(QByteArray, host);
    const TCommandLine command = ParseCommandLine(arguments);
    QCOMPARE(int(command.Action), action);
    if (action == claVersion)
        QCOMPARE(command.Text, text);
    else
        QVERIFY2(command.Text.contains(text), qPrintable(command.Text));
    if (action == claError)
        QVERIFY2(command.Text.startsWith("ftpquay: ") && !command.Text.contains('\n'),
                 qPrintable(command.Text));
    QCOMPARE(command.Address.has_value(), !host.isEmpty());
    if (command.Address)
        QCOMPARE(command.Address->Host, host);
}

void TestCommandLine::program_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage:"
                            << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringLiteral("ftpquay %1\n").arg(QLatin1String(FtpquayVersion)) << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "ftpquay: ";
    QTest::newRow("bad address") << QStringList{"ftp://joe:hunter2@host:99999/"} << 2 << ""
                                 << "ftpquay: ";
    QTest::newRow("two addresses") << QStringList{"ftp://a", "ftp://b"} << 2 << ""
                                   << "ftpquay: ";
}

// Without a display and without the offscreen platform: the answers come before any window.
void TestCommandLine::program() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(FTPQUAY_EXECUTABLE), arguments);
    QVERIFY2(program.waitForFinished(30000), qPrintable(program.errorString()));
    const QString standardOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString standardError = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == status, qPrintable(standardError));
    if (status == 0) {
        QVERIFY2(standardOut.startsWith(out), qPrintable(standardOut));
        QCOMPARE(standardError, QString());
    } else {
        QCOMPARE(standardOut, QString());
        QVERIFY2(standardError.startsWith(err) && standardError.count('\n') == 1, qPrintable(standardError));
        QVERIFY(!standardError.contains(QLatin1String("hunter2")));
    }
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
