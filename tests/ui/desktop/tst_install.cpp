// The installed program: `cmake --install` of this build into a scratch prefix puts every file where
// the desktop looks for it, the desktop entry and the AppStream file pass their validators (when these
// are installed), and the installed program finds its help page and tells its version.
#include "ui/Version.h"
#include "ui/views/HelpViewer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString DesktopEntry = QStringLiteral("share/applications/org.example.ftpquay.desktop");
const QString Metainfo = QStringLiteral("share/metainfo/org.example.ftpquay.metainfo.xml");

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
    QTest::newRow("AppStream") << Metainfo;
    QTest::newRow("man page") << "share/man/man1/ftpquay.1";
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
    const QByteArray manPage = readAll(installed(QStringLiteral("share/man/man1/ftpquay.1")));
    QVERIFY(manPage.startsWith(".TH FTPQUAY 1"));
    QVERIFY(manPage.contains(QByteArray("\"ftpquay ") + FtpquayVersion + '"'));
    QVERIFY(readAll(installed(Metainfo)).contains(QByteArray("version=\"") + FtpquayVersion + '"'));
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
    QVERIFY(run(QStringLiteral("dpkg-deb"), {"-f", deb, "Package", "Version", "Depends"}, &fields));
    QVERIFY2(fields.contains("Package: ftpquay\n") &&
                 fields.contains(QByteArray("Version: ") + FtpquayVersion) &&
                 fields.contains("libqt6widgets6") && fields.contains("libqt6core6"),
             fields.constData());
    QByteArray contents;
    QVERIFY(run(QStringLiteral("dpkg-deb"), {"-c", deb}, &contents));
    for (const char* path : {"./usr/bin/ftpquay", "./usr/share/ftpquay/ftpquay.html",
                             "./usr/share/applications/org.example.ftpquay.desktop"})
        QVERIFY2(contents.contains(path), path);
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
