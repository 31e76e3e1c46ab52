// What the window remembers between runs: size, maximized, the splitters and the local folder, stored
// by one window and given to the next; with nothing stored, the window starts as it always did.
#include "ShowWindow.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/ScreenFit.h"
#include "ui/desktop/Settings.h"
#include "ui/views/FileControls.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QDir>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(std::optional<QPoint>)

namespace {

QList<QList<int>> splitterSizes(const TForm1& form) {
    return {form.Splitter1->sizes(), form.Splitter2->sizes(), form.Splitter3->sizes(),
            form.Splitter4->sizes()};
}

QDir folderOf(const TForm1& form) {
    return QDir(QFile::decodeName(form.DirectoryListBox1->Directory()));
}

} // namespace

class TestWindowState : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstStartAsToday();
    void roundTrip_data();
    void roundTrip();
    void goneFolderIsPassedOver();
    void fitToScreen_data();
    void fitToScreen();
    void storedSizeFitsTheScreen();

private:
    std::unique_ptr<TForm1> newWindow() { return std::make_unique<TForm1>(*FInput); }
    bool showAsStarted(TForm1& form) {
        form.show();
        return QTest::qWaitForWindowExposed(&form);
    }

    std::unique_ptr<TInputForm> FInput;
    const QString FStartDirectory = QDir::currentPath();
};

void TestWindowState::init() {
    // The settings of this test's own home, never those of whoever runs it.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!config.isEmpty());
    QCOMPARE(OpenSettings()->fileName(), config + QStringLiteral("/ftpquay/ftpquay.conf"));
    OpenSettings()->clear();
    FInput = std::make_unique<TInputForm>();
}

void TestWindowState::cleanup() {
    FInput.reset();
    QDir::setCurrent(FStartDirectory);
    OpenSettings()->clear();
}

void TestWindowState::firstStartAsToday() {
    const auto plain = newWindow();
    QVERIFY(showAsStarted(*plain));
    const auto loaded = newWindow();
    loaded->LoadSettings(*OpenSettings());
    QVERIFY(showAsStarted(*loaded));
    QVERIFY(loaded->isMaximized());
    QCOMPARE(loaded->size(), plain->size());
    QCOMPARE(splitterSizes(*loaded), splitterSizes(*plain));
    QCOMPARE(folderOf(*loaded), QDir(FStartDirectory));
    QVERIFY(OpenSettings()->allKeys().isEmpty());
}

void TestWindowState::roundTrip_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("maximized");
    QTest::newRow("normal") << QSize(700, 480) << false;
    QTest::newRow("maximized") << QSize(660, 450) << true;
}

void TestWindowState::roundTrip() {
    QFETCH(QSize, size);
    QFETCH(bool, maximized);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    QList<QList<int>> stored;
    {
        const auto form = newWindow();
        QVERIFY(ShowAtSize(*form, size));
        form->Splitter1->setSizes({150, 200});
        form->Splitter2->setSizes({120, 300});
        form->Splitter3->setSizes({300, 380});
        form->Splitter4->setSizes({250, 120});
        QVERIFY(form->DirectoryListBox1->SetDirectory(QFile::encodeName(folder.path())));
        if (maximized) {
            form->setWindowState(Qt::WindowMaximized);
            QTRY_VERIFY(form->isMaximized());
            QTRY_VERIFY(form->size() != size);
        }
        stored = splitterSizes(*form);
        // The test's own settings show that the splitters moved from where a new window has them.
        QVERIFY(stored != splitterSizes(*newWindow()));
        QVERIFY(form->close());
        form->SaveSettings(*OpenSettings());
    }
    QDir::setCurrent(FStartDirectory);

    const auto next = newWindow();
    next->LoadSettings(*OpenSettings());
    QVERIFY(showAsStarted(*next));
    QCOMPARE(next->isMaximized(), maximized);
    if (maximized)
        QCOMPARE(next->normalGeometry().size(), size);
    else
        QCOMPARE(next->size(), size);
    QCOMPARE(splitterSizes(*next), stored);
    QCOMPARE(folderOf(*next), QDir(folder.path()));
    QCOMPARE(QDir::current(), QDir(folder.path()));
}

// A folder removed since the last run leaves the window where it starts, without a word.
void TestWindowState::goneFolderIsPassedOver() {
    QByteArray gone;
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        gone = QFile::encodeName(folder.path());
    }
    OpenSettings()->setValue(QStringLiteral("Local/Folder"), gone);
    const auto form = newWindow();
    form->LoadSettings(*OpenSettings());
    QCOMPARE(folderOf(*form), QDir(FStartDirectory));
}

using OptionalPoint = std::optional<QPoint>;

void TestWindowState::fitToScreen_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<OptionalPoint>("position");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("fitted");
    // A 1920x1080 screen with a 40 pixel panel at the bottom, at scale factors 1 and 2; the frame is a
    // 30 pixel title bar and 2 pixel borders.
    const QRect full(0, 0, 1920, 1040);
    const QRect scaled(0, 0, 960, 520);
    const QSize none(0, 0);
    QTest::newRow("fits as it is") << QSize(800, 600) << OptionalPoint(QPoint(100, 80)) << full << none
                                   << QRect(100, 80, 800, 600);
    QTest::newRow("no position: centred")
        << QSize(800, 600) << OptionalPoint() << full << none << QRect(560, 234, 800, 600);
    QTest::newRow("too large at scale 2")
        << QSize(1300, 850) << OptionalPoint(QPoint(40, 40)) << scaled << none << QRect(2, 30, 956, 488);
    QTest::newRow("stands out at the right and bottom: moved")
        << QSize(800, 400) << OptionalPoint(QPoint(1500, 900)) << full << none << QRect(1118, 638, 800, 400);
    QTest::newRow("title bar above the screen: moved down")
        << QSize(800, 400) << OptionalPoint(QPoint(-300, -20)) << full << none << QRect(2, 30, 800, 400);
    QTest::newRow("second screen to the right")
        << QSize(800, 600) << OptionalPoint(QPoint(1000, 100)) << QRect(1920, 0, 1280, 1024) << none
        << QRect(1922, 100, 800, 600);
    QTest::newRow("never below the minimum while there is room")
        << QSize(1300, 850) << OptionalPoint(QPoint(0, 0)) << scaled << QSize(600, 400)
        << QRect(2, 30, 956, 488);
    QTest::newRow("area below the minimum: top left kept")
        << QSize(1300, 850) << OptionalPoint(QPoint(50, 50)) << QRect(0, 0, 400, 300) << QSize(600, 400)
        << QRect(2, 30, 600, 400);
}

void TestWindowState::fitToScreen() {
    QFETCH(QSize, size);
    QFETCH(OptionalPoint, position);
    QFETCH(QRect, available);
    QFETCH(QSize, minimum);
    QFETCH(QRect, fitted);
    QCOMPARE(FitToScreen(size, position, available, QMargins(2, 30, 2, 2), minimum), fitted);
}

// A size stored on a larger screen, or at a smaller scale factor, opens inside this screen's area.
void TestWindowState::storedSizeFitsTheScreen() {
    OpenSettings()->setValue(QStringLiteral("Window/Size"), QSize(2600, 1700));
    OpenSettings()->setValue(QStringLiteral("Window/Position"), QPoint(200, 150));
    const auto form = newWindow();
    form->LoadSettings(*OpenSettings());
    const QRect area = form->screen()->availableGeometry();
    QVERIFY2(area.contains(form->geometry()), qPrintable(QStringLiteral("%1x%2+%3+%4")
                                                             .arg(form->width())
                                                             .arg(form->height())
                                                             .arg(form->x())
                                                             .arg(form->y())));
}

QTEST_MAIN(TestWindowState)
#include "tst_windowstate.moc"
