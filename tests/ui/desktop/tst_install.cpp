// The installed program: `cmake --install` of this build into a scratch prefix puts every file where
// the desktop looks for it, the desktop entry and the AppStream file pass their validators (when these
// are installed), the installed program finds its help page, tells its version and is built hardened,
// and the Debian package carries all of it with its documentation.
#include "ui/Version.h"
#include "ui/views/HelpViewer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString DesktopEntry = QStringLiteral("share/applications/%1.desktop").arg(QLatin1String(FtpquayAppId));
const QString Metainfo = QStringLiteral("share/metainfo/%1.metainfo.xml").arg(QLatin1String(FtpquayAppId));

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void files_data();
    void files();
    void desktopEntry();
    void validators_data();
    void validators();
    void helpPageFoundFromBin();
    void installedProgramTellsItsVersion();
    void programIsHardened();
    void debianPackage();

private:
    // Runs a program with HOME and the XDG folders in the scratch folder, so that no tool writes a
    // cache into the home of whoever runs the tests.
    bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);
    QString installed(const QString& relative) const { return FPrefix.filePath(relative); }

    QTemporaryDir FPrefix;
    QTemporaryDir FHome;
};

bool TestInstall::run(const QString& program, const QStringList& arguments, QByteArray* output) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), FHome.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        environment.insert(QLatin1String(name), FHome.filePath(QLatin1String(name)));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    const QByteArray text = process.readAll();
    if (output != nullptr)
        *output = text;
    const bool succeeded =
        finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!succeeded)
        qWarning().noquote() << program << arguments.join(' ') << "failed:" << process.errorString() << text;
    return succeeded;
}

void TestInstall::initTestCase() {
    QVERIFY(FPrefix.isValid());
    QVERIFY(FHome.isValid());
    QVERIFY(run(QStringLiteral(FTPQUAY_CMAKE_COMMAND),
                {"--install", QStringLiteral(FTPQUAY_BUILD_DIR), "--prefix", FPrefix.path()}));
}

void TestInstall::files_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("program") << "bin/ftpquay";
    QTest::newRow("help page") << "share/ftpquay/ftpquay.html";
    QTest::newRow("desktop entry") << DesktopEntry;
    QTest::newRow("icon") << "share/icons/hicolor/scalable/apps/ftpquay.svg";
    for (const char* size : {"16", "32", "48", "64", "128", "256"})
        QTest::newRow(qPrintable(QStringLiteral("icon %1").arg(QLatin1String(size))))
            << QStringLiteral("share/icons/hicolor/%1x%1/apps/ftpquay.png").arg(QLatin1String(size));
    QTest::newRow("AppStream") << Metainfo;
    QTest::newRow("man page") << "share/man/man1/ftpquay.1.gz";
    QTest::newRow("copyright") << "share/doc/ftpquay/copyright";
    QTest::newRow("changelog") << "share/doc/ftpquay/changelog.gz";
    QTest::newRow("README") << "share/doc/ftpquay/README.md";
}

// And nothing of the old layout: the help page no longer sits in bin/.
void TestInstall::files() {
    QFETCH(QString, path);
    QVERIFY2(QFileInfo(installed(path)).isFile(), qPrintable(path));
    QVERIFY(!QFileInfo::exists(installed(QStringLiteral("bin/ftpquay.html"))));
    if (path.startsWith(QLatin1String("bin/")))
        QVERIFY(QFileInfo(installed(path)).isExecutable());
    else
        QVERIFY(!readAll(installed(path)).isEmpty());
}

// What makes ftp:// links open the program, and the icon the entry names is the one installed.
void TestInstall::desktopEntry() {
    const QList<QByteArray> lines = readAll(installed(DesktopEntry)).split('\n');
    QVERIFY(lines.contains("Exec=ftpquay %u"));
    QVERIFY(lines.contains("Icon=ftpquay"));
    // The instance part of the X11 WM_CLASS that Qt gives the window: the program's file name.
    QVERIFY(lines.contains("StartupWMClass=ftpquay"));
    QVERIFY(lines.contains("Categories=Network;FileTransfer;"));
    QVERIFY(lines.contains("MimeType=x-scheme-handler/ftp;x-scheme-handler/ftps;"));
}

void TestInstall::validators_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("desktop-file-validate") << "desktop-file-validate" << QStringList{installed(DesktopEntry)};
    QTest::newRow("appstreamcli") << "appstreamcli"
                                  << QStringList{"validate", "--no-net", installed(Metainfo)};
}

void TestInstall::validators() {
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        QSKIP(qPrintable(tool + " is not installed"));
    QByteArray output;
    QVERIFY2(run(program, arguments, &output), output.constData());
}

void TestInstall::helpPageFoundFromBin() {
    const QString page = installed(QStringLiteral("share/ftpquay/ftpquay.html"));
    QCOMPARE(THelpViewer::HelpFilePathFrom(installed(QStringLiteral("bin")), QStringLiteral("ftpquay.html")),
             QDir::cleanPath(page));
    QVERIFY(readAll(page).contains(QByteArray("Quayrell ") + FtpquayVersion));
}

void TestInstall::installedProgramTellsItsVersion() {
    QByteArray output;
    QVERIFY(run(installed(QStringLiteral("bin/ftpquay")), {"--version"}, &output));
    QCOMPARE(output, QByteArray("ftpquay ") + FtpquayVersion + '\n');
    QByteArray manPage;
    QVERIFY(run(QStringLiteral("gzip"), {"-dc", installed(QStringLiteral("share/man/man1/ftpquay.1.gz"))},
                &manPage));
    QVERIFY(manPage.startsWith(".TH FTPQUAY 1"));
    QByteArray changelog;
    QVERIFY(run(QStringLiteral("gzip"), {"-dc", installed(QStringLiteral("share/doc/ftpquay/changelog.gz"))},
                &changelog));
    QVERIFY2(changelog.startsWith(QByteArray("ftpquay (") + FtpquayVersion + ") "), changelog.constData());
    QVERIFY(manPage.contains(QByteArray("\"ftpquay ") + FtpquayVersion + '"'));
    QVERIFY(readAll(installed(Metainfo)).contains(QByteArray("version=\"") + FtpquayVersion + '"'));
}

// The flags Debian builds its packages with: a position-independent program whose relocations are
// read-only and bound at start, with stack canaries and, outside the sanitizer build, checked libc
// calls.
void TestInstall::programIsHardened() {
    const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
    if (readelf.isEmpty())
        QSKIP("readelf is not installed");
    const QString program = installed(QStringLiteral("bin/ftpquay"));
    QByteArray header;
    QByteArray dynamic;
    QByteArray segments;
    QByteArray symbols;
    QVERIFY(run(readelf, {"-h", program}, &header));
    QVERIFY(run(readelf, {"-d", program}, &dynamic));
    QVERIFY(run(readelf, {"-lW", program}, &segments));
    QVERIFY(run(readelf, {"--dyn-syms", "-W", program}, &symbols));
    QVERIFY2(header.contains("DYN (Position-Independent Executable file)"), header.constData());
    QVERIFY2(dynamic.contains("BIND_NOW") || dynamic.contains("Flags: NOW"), dynamic.constData());
    QVERIFY(segments.contains("GNU_RELRO"));
    QVERIFY(symbols.contains("__stack_chk_fail"));
    if (!FTPQUAY_SANITIZED)
        QVERIFY(
            QRegularExpression(QStringLiteral("__\\w+_chk@")).match(QString::fromLatin1(symbols)).hasMatch());
}

// cpack's Debian package of this build: the program and its data under /usr, the version, and the
// Qt libraries among the dependencies that dpkg-shlibdeps read off the program.
void TestInstall::debianPackage() {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QLatin1String(tool) + " is not installed"));
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QVERIFY(
        run(QStringLiteral(FTPQUAY_CPACK_COMMAND), {"-G", "DEB", "-B", out.path(), "--config",
                                                    QStringLiteral(FTPQUAY_BUILD_DIR "/CPackConfig.cmake")}));
    const QStringList packages = QDir(out.path()).entryList({QStringLiteral("ftpquay_*.deb")});
    QCOMPARE(packages.size(), 1);
    const QString deb = out.filePath(packages.constFirst());
    QByteArray fields;
    QVERIFY(run(QStringLiteral("dpkg-deb"), {"-f", deb, "Package", "Version", "Depends", "Description"},
                &fields));
    QVERIFY2(fields.contains("Package: ftpquay\n") &&
                 fields.contains(QByteArray("Version: ") + FtpquayVersion) &&
                 fields.contains("libqt6widgets6") && fields.contains("libqt6core6"),
             fields.constData());
    // The summary, and below it the extended description.
    QVERIFY2(fields.contains("Description: Desktop FTP client") &&
                 fields.contains("\n ftpquay shows the local disk"),
             fields.constData());
    QByteArray contents;
    QVERIFY(run(QStringLiteral("dpkg-deb"), {"-c", deb}, &contents));
    for (const QString& path :
         {QStringLiteral("./usr/bin/ftpquay"), QStringLiteral("./usr/share/ftpquay/ftpquay.html"),
          QStringLiteral("./usr/") + DesktopEntry, QStringLiteral("./usr/share/man/man1/ftpquay.1.gz"),
          QStringLiteral("./usr/share/doc/ftpquay/copyright"),
          QStringLiteral("./usr/share/doc/ftpquay/changelog.gz"),
          QStringLiteral("./usr/share/icons/hicolor/48x48/apps/ftpquay.png")})
        QVERIFY2(contents.contains(path.toUtf8()), qPrintable(path));
    // What a Debian maintainer's first check flags: nothing, when lintian is there to ask.
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        return;
    QByteArray findings;
    QVERIFY2(run(lintian, {"--fail-on", "error,warning", deb}, &findings), findings.constData());
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
