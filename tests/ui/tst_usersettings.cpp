// The window's tests keep out of the settings of whoever runs them. Qt's file dialog (the download's
// save dialog) writes its history into QtProject.conf in the user's configuration folder when it
// closes; every window test gets a temporary home and XDG folders of its own (PrivateHome.h). This
// test closes such a dialog and checks that its file went there and that the real configuration
// folder's file, if there is one, did not change.
#include "PrivateHome.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

namespace {

struct FileState {
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const QString& path) {
    const QFileInfo info(path);
    return {info.exists(), info.exists() ? info.size() : 0,
            info.exists() ? info.lastModified() : QDateTime()};
}

} // namespace

class TestUserSettings : public QObject {
    Q_OBJECT
private slots:
    void fileDialogHistoryStaysInTheTestsHome();
};

void TestUserSettings::fileDialogHistoryStaysInTheTestsHome() {
    const QString testConfig = PrivateHomePath() + QStringLiteral("/.config");
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), testConfig);
    QCOMPARE(QDir::homePath(), PrivateHomePath());

    const QString testFile = testConfig + QStringLiteral("/QtProject.conf");
    const QString realFile = QStringLiteral(FTPQUAY_USER_CONFIG_DIR "/QtProject.conf");
    QVERIFY(testFile != realFile);
    QFile::remove(testFile);
    const FileState realBefore = stateOf(realFile);

    {
        QFileDialog dialog(nullptr, QStringLiteral("Save as"), QDir::tempPath());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.reject();
    }

    QVERIFY2(QFileInfo::exists(testFile),
             "the file dialog wrote no history: this test no longer sees the writer");
    QVERIFY(stateOf(realFile) == realBefore);
}

QTEST_MAIN(TestUserSettings)
#include "tst_usersettings.moc"
