// The main window as built: its controls with their names, captions, hints, fonts, colours and sizes,
// and the window's own features: the "Font" menus, the web link and the help key.
#include "ModalDialogs.h"
#include "ShowWindow.h"
#include "UrlCatcher.h"
#include "ftp/Ftp.h"
#include "ui/desktop/Application.h"
#include "ui/views/Controls.h"
#include "ui/views/FileControls.h"
#include "ui/views/FolderView.h"
#include "ui/views/TransferPanel.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontDialog>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <memory>

namespace {

// The expected palette of the list controls, written out as RGB values and compared for exact
// equality in colours(), so a changed shade in the window has to be changed here as well.
const QColor ListBackground(0, 0, 160);
const QColor Aqua(0, 255, 255);
const QColor Silver(192, 192, 192);

} // namespace

// The window is examined as its constructor leaves it. The *_data functions supply rows for the
// test of the same name, and Qt Test runs init() and cleanup() around each row as well as around
// each test without data, so every check starts from a freshly built window and no font, text or
// menu state carries over from one to the next.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void everyButtonIsNamed();
    void applicationIconHasEverySize();
    void fonts_data();
    void fonts();
    void colours();
    void layout_data();
    void layout();
    void startState();

    void fontMenu_data();
    void fontMenu();
    void fontMenuCancelChangesNothing();
    void popupMenus_data();
    void popupMenus();
    void webLink_data();
    void webLink();
    void webLinkFailureShowsErrorBox();
    void helpKeyOpensHelpPage();

private:
    // Searches the descendants of the window by object name, at any depth, and yields null when
    // the name is absent or the object is not a T. Callers such as colours() dereference the
    // result directly, so the names they pass must exist; controls() is the test that reports a
    // missing name by itself.
    template <typename T = QWidget> T* find(const char* name) const { return FForm->findChild<T*>(name); }

    // Declared before FForm because the form is constructed from it. Members are destroyed in
    // reverse order, so the input form also outlives the window if cleanup() has not run.
    std::unique_ptr<TInputForm> FInput;
    std::unique_ptr<TForm1> FForm;
};

void TestMainWindow::init() {
    FInput = std::make_unique<TInputForm>();
    FForm = std::make_unique<TForm1>(*FInput);
}

// Runs after a failed test too. The window goes first, since it was built on the input form.
void TestMainWindow::cleanup() {
    FForm.reset();
    FInput.reset();
}

void TestMainWindow::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // null: the control shows no caption of its own
    QTest::addColumn<QString>("hint");
    // The default hint is an empty string, so a row without a third argument still claims
    // something: the control must have no tooltip. An empty text likewise demands an empty
    // caption, as for the arrow buttons, whereas QString() skips the caption check.
    const auto row = [](const char* name, const QString& text, const QString& hint = QString("")) {
        QTest::newRow(name) << QString(name) << text << hint;
    };
    row("Panel8", "Local computer");
    row("Panel9", "FTP - server");
    row("DriveComboBox1", QString(), "Select drive");
    row("DirectoryListBox1", QString(), "Directory on local computer");
    row("FileListBox1", QString(), "Files on local computer");
    row("ListBox1", QString(), "Directory on FTP-server");
    row("ListBox2", QString(), "Files on the FTP - server");
    row("Button2", "MakeDir", "Make Directory");
    row("Button3", "Remove", "Remove Directory");
    row("Button7", "Run", "Run application");
    row("Button6", "View", "View text");
    row("Button8", "Rename", "Rename file");
    row("Button9", "Delete", "Delete file");
    row("Button14", "Refresh", "Refresh window");
    row("MkDirFTPBtn", "MakeDir");
    row("RmDirFTPBtn", "Remove");
    row("Button12", "Rename");
    row("Button13", "Delete");
    row("Button15", "Refresh");
    row("SpeedButton1", "", "Upload (Ctrl+U)");
    row("SpeedButton2", "", "Download (Ctrl+D)");
    row("Label1", "Copy");
    row("ConnectBtn", "&Connect", "Connect to FTP-server");
    row("Button11", "&Disconnect", "Disconnect from the FTP server");
    row("Button4", "&Stop Transfer", "Stop file transfer");
    row("PassiveCheckBox", "Passive", "Passive data connections");
    row("Label2", "FTP -  Quayrell 2.30");
    row("SpeedButton3", "https://ftpquay.example.org/");
    row("Button10", " E&xit");
    row("Edit1", "https://ftpquay.example.org/");
    // For these names the test asks only that a widget of that name exists and that it has no
    // tooltip. The popup menus and the font dialog are in the list, so they too must be widgets
    // among the window's descendants.
    for (const char* name : {"Panel1", "Panel2", "Panel3", "Panel4", "Panel5", "Panel6", "Panel7", "Panel10",
                             "Panel11", "Panel12", "Splitter1", "Splitter2", "Splitter3", "Splitter4", "Log",
                             "Label3", "pu1", "pu2", "fd1"})
        row(name, QString());
}

void TestMainWindow::controls() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    QWidget* control = FForm->findChild<QWidget*>(name);
    QVERIFY2(control != nullptr, qPrintable(name));
    // isNull() and not isEmpty(), because "" is a real expectation here. The caption is read
    // through the property system, which lets one line serve labels, buttons, edits and panels; a
    // control without a "text" property would yield an empty string and fail any row that expects
    // words.
    if (!text.isNull())
        QCOMPARE(control->property("text").toString(), text);
    QCOMPARE(control->toolTip(), hint);
}

// A screen reader tells every button of the window from every other, and says what each does: the
// local and remote buttons share their captions, the copy arrows have none.
void TestMainWindow::everyButtonIsNamed() {
    QStringList names;
    for (const QAbstractButton* button : FForm->findChildren<QAbstractButton*>()) {
        // Buttons that Qt creates inside its own widgets carry no object name or one starting with
        // "qt_"; they are not the window's to name.
        if (button->objectName().isEmpty() || button->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        QVERIFY2(!button->accessibleDescription().isEmpty(), qPrintable(button->objectName()));
        names << button->accessibleName();
    }
    // Guards the next check, which an empty or nearly empty list would pass without proving
    // anything.
    QVERIFY(names.size() >= 20);
    // A set drops duplicates, so the sizes agree only when all names differ: two buttons both
    // called "Rename" would leave the set one short of the list.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
    QCOMPARE(FForm->SpeedButton1->accessibleName(), QStringLiteral("Upload"));
    QCOMPARE(FForm->SpeedButton2->accessibleName(), QStringLiteral("Download"));
    // The two filter fields look alike too.
    QCOMPARE(FForm->LocalFilter->accessibleName(), QStringLiteral("Local name filter"));
    QCOMPARE(FForm->RemoteFilter->accessibleName(), QStringLiteral("Remote name filter"));
}

// Real pictures in the sizes docks and title bars ask for, none of them Qt's default image: the icon
// needs no image plugin beyond PNG.
void TestMainWindow::applicationIconHasEverySize() {
    const QIcon icon = ApplicationIcon();
    QList<QSize> sizes = icon.availableSizes();
    // The order of availableSizes() is not relied on. The icons are square, so the width alone is
    // enough to sort by.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    QCOMPARE(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    for (const QSize& size : icon.availableSizes()) {
        const QImage image = icon.pixmap(size).toImage();
        QCOMPARE(image.size(), size);
        // The navy ground at the middle of the left edge.
        QCOMPARE(image.pixelColor(size.width() / 16 + 1, size.height() / 2).blue() > 100, true);
    }
}

void TestMainWindow::fonts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    const auto row = [](const char* name, const char* family, int pixels, bool bold) {
        QTest::newRow(name) << QString(name) << QString(family) << pixels << bold;
    };
    // "Form1" stands for the window itself, which fonts() has to treat separately.
    row("Form1", "MS Sans Serif", 11, true);
    row("ConnectBtn", "MS Sans Serif", 11, true);
    row("Log", "MS Sans Serif", 11, true);
    row("DriveComboBox1", "MS Sans Serif", 11, false);
    row("DirectoryListBox1", "MS Sans Serif", 11, false);
    row("FileListBox1", "MS Sans Serif", 11, false);
    row("ListBox1", "Arial", 13, false);
    row("ListBox2", "Arial", 11, false);
    row("Button2", "Arial", 11, false);
    row("MkDirFTPBtn", "Arial", 11, false);
    row("Label1", "MS Sans Serif", 11, false);
    row("Label2", "MS Sans Serif", 16, true);
    row("SpeedButton3", "MS Sans Serif", 11, false);
}

void TestMainWindow::fonts() {
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    // findChild() looks only below the window and would never return the window itself.
    const QWidget* control = name == "Form1" ? FForm.get() : FForm->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // family() gives the family that was asked for, not the one the font system substituted, so
    // this holds on machines without MS Sans Serif.
    QCOMPARE(control->font().family(), family);
    // pixelSize() is -1 for a font set in points, so the check also requires the sizes to be set
    // in pixels.
    QCOMPARE(control->font().pixelSize(), pixels);
    QCOMPARE(control->font().bold(), bold);
}

void TestMainWindow::colours() {
    for (const char* name : {"DriveComboBox1", "DirectoryListBox1", "FileListBox1", "ListBox1", "ListBox2"}) {
        const QPalette colours = find(name)->palette();
        QCOMPARE(colours.color(QPalette::Base), ListBackground);
        QCOMPARE(colours.color(QPalette::Text), Aqua);
    }
    QCOMPARE(FForm->Log->palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(FForm->Log->palette().color(QPalette::Text), Silver);
    QVERIFY(FForm->Log->isReadOnly());
    QCOMPARE(FForm->Log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    for (const char* name : {"Panel5", "Panel6", "Panel7", "Panel8", "Panel9"})
        QCOMPARE(find(name)->palette().color(QPalette::Window), Silver);
    QCOMPARE(FForm->Label2->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    QCOMPARE(FForm->SpeedButton3->palette().color(QPalette::ButtonText), QColor(0, 0, 128));
}

void TestMainWindow::layout_data() {
    QTest::addColumn<QSize>("windowSize");
    // layout() compares with this same size to decide whether its exact pane checks run. If one is
    // changed without the other, those checks are skipped silently.
    QTest::newRow("design size") << QSize(639, 436);
    QTest::newRow("larger") << QSize(1100, 760);
}

// Edge-aligned parts keep their sizes whatever the window's size. At the design size the panes, the log
// and the lists have the design's sizes; at other sizes they share the room in the design's
// proportions, which tst_layout checks.
void TestMainWindow::layout() {
    QFETCH(QSize, windowSize);
    QVERIFY(ShowAtSize(*FForm, windowSize));
    QCOMPARE(FForm->size(), windowSize);
    // A control's own geometry is relative to its parent, and these controls sit at different
    // depths. Mapping the top left corner to the window puts them all in one coordinate system.
    const auto at = [this](const QWidget* control) {
        return QRect(control->mapTo(FForm.get(), QPoint()), control->size());
    };
    const int w = windowSize.width(), h = windowSize.height();
    // The bottom bar takes the last 35 rows at full width: at 639 x 436 it starts at y = 401, at
    // 1100 x 760 at y = 725.
    QCOMPARE(at(FForm->Panel3), QRect(0, h - 35, w, 35));
    if (windowSize == QSize(639, 436)) {
        // The vertical sum at the design size: 436 - 35 - 55 puts the log at y = 346, and a gap of
        // 3 leaves the panes 343 high.
        QCOMPARE(at(FForm->Log), QRect(0, h - 35 - 55, w, 55));
        QCOMPARE(at(FForm->Panel2), QRect(w - 255, 0, 255, h - 35 - 55 - 3));
        // Across, 347 for Panel1, 30 for Panel5, a gap of 7 and 255 for Panel2 add up to 639, so
        // Panel5 starts at x = 347 and Panel2 at x = 384.
        QCOMPARE(at(FForm->Panel5), QRect(w - 255 - 7 - 30, 0, 30, h - 35 - 55 - 3));
        QCOMPARE(at(FForm->Panel1), QRect(0, 0, w - 255 - 7 - 30, h - 35 - 55 - 3));
        // sizes() leaves out the splitter's handle, so the two numbers add up to less than the
        // height of the pane.
        QCOMPARE(FForm->Splitter1->sizes(), (QList<int>{86, 205}));
        QCOMPARE(FForm->Panel4->width(), 165);
        QCOMPARE(FForm->ListBox1->height(), 86);
    }
    // QRect::bottom() is the last row inside the rectangle, hence the extra -1: at the design size
    // the log ends on row 400 and Panel3 begins on 401. The same holds for right() and w - 1
    // below.
    QCOMPARE(at(FForm->Log).bottom(), h - 35 - 1);
    QCOMPARE(FForm->Panel5->width(), 30);
    QCOMPARE(at(FForm->Panel2).right(), w - 1);
    QCOMPARE(FForm->Panel8->height(), 15);
    QCOMPARE(FForm->Panel9->height(), 15);
    QCOMPARE(FForm->Panel6->height(), 30);
    QCOMPARE(FForm->Panel7->height(), 30);
    QCOMPARE(FForm->Panel11->width(), 333);
    QCOMPARE(at(FForm->Panel12), QRect(w - 102, h - 35, 102, 35));
    QCOMPARE(at(FForm->ConnectBtn), QRect(0, h - 35 + 1, 89, 16));
    // Starting 9 pixels into the 102 wide Panel12, a width of 92 leaves one pixel free at the
    // window's right edge.
    QCOMPARE(at(FForm->Button10), QRect(w - 102 + 9, h - 35 + 2, 92, 30));
    QCOMPARE(FForm->Button2->size(), QSize(48, 24));
    QCOMPARE(FForm->MkDirFTPBtn->size(), QSize(49, 24));
    // geometry() is relative to the button's parent, so the arrows are expected at the same spot
    // at both window sizes.
    QCOMPARE(FForm->SpeedButton1->geometry(), QRect(2, 177, 25, 25));
    QCOMPARE(FForm->SpeedButton2->geometry(), QRect(2, 225, 25, 25));
    // The local buttons run left to right in their order.
    QVERIFY(FForm->Button2->x() < FForm->Button3->x());
    QVERIFY(FForm->Button7->x() < FForm->Button6->x());
    QVERIFY(FForm->Button9->x() < FForm->Button14->x());
    // The last button of each row must end inside its panel, or it would be cut off.
    QVERIFY(FForm->Button14->geometry().right() < FForm->Panel6->width());
    QVERIFY(FForm->Button15->geometry().right() < FForm->Panel7->width());
}

void TestMainWindow::startState() {
    // Only the beginning is fixed; whatever follows the spaces is left open.
    QVERIFY(FForm->windowTitle().startsWith(" FTP- Quayrell 2.30    "));
    // The state is a set of flags and can be read before the window is ever shown, as here.
    QVERIFY(FForm->windowState() & Qt::WindowMaximized);
    // The same number comes back in helpKeyOpensHelpPage() as the fragment "context-10".
    QCOMPARE(FForm->HelpContext(), 10);
    // isHidden() tells a control that was hidden on purpose from one whose window is merely not
    // shown yet. In this test isVisible() would be false for every control and prove nothing.
    QVERIFY(FForm->Edit1->isHidden());
    QVERIFY(FForm->Label3->isHidden());
    QCOMPARE(FForm->DirectoryListBox1->Columns(), 2);
    QVERIFY(FForm->ListBox1->Sorted());
    QVERIFY(!FForm->ListBox2->Sorted());
    QCOMPARE(FForm->FileListBox1->Mask(), QStringLiteral("*.*"));
    // Compared as QDir objects, so two spellings of the same directory count as equal.
    QCOMPARE(QDir(FForm->FileListBox1->Directory()), QDir::current());
    QCOMPARE(FForm->GoToWeb1.BrowserState(), gwMaximized);
    QVERIFY(FForm->PassiveCheckBox->isChecked());
    // The queue panel shows from the first queued file on.
    QVERIFY(FForm->QueuePanel->isHidden());

    // The engine's settings before any connection: defaults are in place, but nothing has been
    // started or connected.
    const TStarFtp& ftp = *FForm->Ftp1;
    QVERIFY(ftp.Passive());
    QVERIFY(!ftp.FtpServer().isEmpty());
    QCOMPARE(ftp.FtpPort(), 21);
    QCOMPARE(ftp.TransferMode(), BinaryTransfer);
    QCOMPARE(ftp.ServerType(), ftpstAutoDetect);
    QCOMPARE(ftp.TimeOutConnect(), 30);
    QCOMPARE(ftp.TimeOutArp(), 20);
    QVERIFY(!ftp.WinsockStarted());
    QVERIFY(!ftp.Connected());
}

void TestMainWindow::fontMenu_data() {
    QTest::addColumn<QString>("item");
    // Names the control whose current font the dialog must open with.
    QTest::addColumn<QString>("presetFrom");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QStringList>("unchanged");
    QTest::newRow("local") << "Font1"
                           << "DriveComboBox1"
                           << QStringList{"DriveComboBox1", "DirectoryListBox1", "FileListBox1"}
                           << QStringList{"ListBox1", "ListBox2", "Log", "Button2"};
    QTest::newRow("remote") << "MenuItem1"
                            << "ListBox1" << QStringList{"ListBox1", "ListBox2"}
                            << QStringList{"DriveComboBox1", "DirectoryListBox1", "FileListBox1", "Log",
                                           "Button2"};
}

void TestMainWindow::fontMenu() {
    QFETCH(QString, item);
    QFETCH(QString, presetFrom);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, unchanged);
    // Distinct fonts on the two sides show which one the dialog starts from.
    FForm->DriveComboBox1->setFont(QFont("DejaVu Sans Mono", 15));
    FForm->ListBox1->setFont(QFont("DejaVu Serif", 17));
    // Taken after the two setFont() calls above, because ListBox1 or DriveComboBox1 is in the
    // unchanged list of one row each and must keep the font it has just been given.
    QMap<QString, QFont> before;
    for (const QString& name : unchanged)
        before[name] = FForm->findChild<QWidget*>(name)->font();
    const QFont expectedPreset = FForm->findChild<QWidget*>(presetFrom)->font();

    QFont preset;
    // Has to be in place before trigger(), which does not return until the font dialog is closed.
    // The lambda runs while the dialog is open, notes the font it started from, then picks a
    // family, size and weight that neither side has.
    ModalAnswer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFontDialog*>(modal);
        QVERIFY(dialog != nullptr);
        preset = dialog->currentFont();
        dialog->setCurrentFont(QFont("DejaVu Sans", 20, QFont::Bold));
        dialog->accept();
    });
    FForm->findChild<QAction*>(item)->trigger();
    // Shows that a dialog really appeared; without one, preset would still be a default font.
    QVERIFY(answer.answered());

    QCOMPARE(preset.family(), expectedPreset.family());
    QCOMPARE(preset.pointSize(), expectedPreset.pointSize());
    for (const QString& name : changed) {
        const QFont font = FForm->findChild<QWidget*>(name)->font();
        QCOMPARE(font.family(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(font.pointSize(), 20);
        QVERIFY(font.bold());
    }
    for (const QString& name : unchanged)
        QCOMPARE(FForm->findChild<QWidget*>(name)->font(), before[name]);
}

void TestMainWindow::fontMenuCancelChangesNothing() {
    for (QAction* item : {FForm->Font1, FForm->MenuItem1}) {
        // Recorded afresh for each menu item, and for the lists of both sides, so a cancelled
        // dialog of one side may not touch the other either.
        QMap<QString, QFont> before;
        for (const char* name :
             {"DriveComboBox1", "DirectoryListBox1", "FileListBox1", "ListBox1", "ListBox2"})
            before[name] = find(name)->font();
        ModalAnswer answer([](QWidget* modal) {
            auto* dialog = qobject_cast<QFontDialog*>(modal);
            QVERIFY(dialog != nullptr);
            // A different font is chosen before the dialog is rejected. A window that took the
            // dialog's current font regardless of its result would be caught by this.
            dialog->setCurrentFont(QFont("DejaVu Sans", 25));
            dialog->reject();
        });
        item->trigger();
        QVERIFY(answer.answered());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(find(qPrintable(it.key()))->font(), it.value());
    }
}

void TestMainWindow::popupMenus_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("menu");
    QTest::newRow("drive selector") << "DriveComboBox1"
                                    << "pu1";
    QTest::newRow("directory tree") << "DirectoryListBox1"
                                    << "pu1";
    QTest::newRow("file list") << "FileListBox1"
                               << "pu1";
    QTest::newRow("remote directories") << "ListBox1"
                                        << "pu2";
    QTest::newRow("remote files") << "ListBox2"
                                  << "pu2";
}

void TestMainWindow::popupMenus() {
    QFETCH(QString, control);
    QFETCH(QString, menu);
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    QWidget* target = FForm->findChild<QWidget*>(control);
    // In a scroll area, mouse and context menu events arrive at the viewport, so the event is sent
    // where a real right click would land. The drive selector is a combo box and receives it
    // directly.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(target))
        target = area->viewport();
    // The event carries the position twice, in the target's coordinates and on the screen; the two
    // must describe the same point.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &event);
    auto* popup = FForm->findChild<QMenu*>(menu);
    QTRY_VERIFY(popup->isVisible());
    // Separators have no text, so they appear as "" in the expected lists, and their places are
    // checked along with the captions.
    QStringList items;
    for (const QAction* action : popup->actions())
        items << action->text();
    // The remote lists' menu also keeps the save dialog of a download and the remote file commands.
    const QStringList expected = menu == "pu2"
                                     ? QStringList{"Font",
                                                   "Download as...",
                                                   "Permissions...",
                                                   "Send command...",
                                                   "Edit",
                                                   "Editor...",
                                                   "",
                                                   "Show hidden files, remote",
                                                   "Compare folders"}
                                     : QStringList{"Font", "", "Show hidden files, local", "Compare folders"};
    QCOMPARE(items, expected);
    // Leaves no popup open when cleanup() destroys the window.
    popup->hide();
}

void TestMainWindow::webLink_data() {
    QTest::addColumn<QString>("clicked");
    QTest::newRow("product name") << "Label2";
    QTest::newRow("address button") << "SpeedButton3";
}

void TestMainWindow::webLink() {
    QFETCH(QString, clicked);
    UrlCatcher catcher;
    // While this is set, QDesktopServices::openUrl() calls the catcher's "open" slot for https
    // addresses and no browser starts.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    QWidget* control = FForm->findChild<QWidget*>(clicked);
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(3, 3));
    // The address is read from Edit1 at every click.
    FForm->Edit1->setText("https://ftpquay.example.org/news");
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(3, 3));
    // Done before the comparisons, since a failing QCOMPARE leaves the function at once and the
    // handler would then point to a catcher that no longer exists.
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(catcher.urls,
             (QList<QUrl>{QUrl("https://ftpquay.example.org/"), QUrl("https://ftpquay.example.org/news")}));
    // The component keeps the address of the last click, not the one it was built with.
    QCOMPARE(FForm->GoToWeb1.Address(), QStringLiteral("https://ftpquay.example.org/news"));
}

// With no browser to be found, the desktop's opener fails.
void TestMainWindow::webLinkFailureShowsErrorBox() {
    // The environment belongs to the whole process, so the old values are kept for the tests that
    // follow.
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    qputenv("PATH", "");
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    // Filled in through the pointer when the box is answered. It is declared before the answer and
    // therefore outlives it.
    BoxShown shown;
    ModalAnswer answer(answerBox(QMessageBox::Ok, &shown));
    QTest::mouseClick(FForm->SpeedButton3, Qt::LeftButton);
    // Put back before the first check, because a failed check returns from the function and would
    // leave later tests with an empty PATH.
    qputenv("PATH", path);
    // qgetenv() returns a null array for a variable that was not set. Such a variable stays unset
    // and is not turned into an empty one.
    if (!browser.isNull())
        qputenv("BROWSER", browser);
    QVERIFY(answer.answered());
    QCOMPARE(shown.title, QStringLiteral("Error"));
    QCOMPARE(shown.text, QStringLiteral("No internet connection.."));
    QCOMPARE(shown.icon, QMessageBox::Critical);
}

void TestMainWindow::helpKeyOpensHelpPage() {
    FForm->show();
    FForm->activateWindow();
    // Key presses count for the active window, so the test waits until activation has taken
    // effect.
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    // The key goes to a list, not to the window, yet the page opened is the one for the window's
    // own help context, 10.
    QTest::keyClick(FForm->ListBox2, Qt::Key_F1);
    auto* viewer = FForm->findChild<QTextBrowser*>("HelpViewer");
    QVERIFY(viewer != nullptr);
    QTRY_VERIFY(viewer->isVisible());
    QCOMPARE(viewer->source().fileName(), QStringLiteral("ftpquay.html"));
    QCOMPARE(viewer->source().fragment(), QStringLiteral("context-10"));
    // The plain text covers the whole document, not just the part scrolled into view, so the
    // topics may stand anywhere on the page.
    const QString page = viewer->toPlainText();
    for (const char* topic : {"Connect", "Hostname", "host:port", "ftp://host:port", "Passive"})
        QVERIFY2(page.contains(topic), topic);
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
