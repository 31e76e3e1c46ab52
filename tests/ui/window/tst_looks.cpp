// The window's two looks under a dark and a light desktop: every caption, label and list text reads
// against the ground it is painted on, and the look chosen in the View menu comes back the next run.
#include "ShowWindow.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/Settings.h"
#include "ui/views/Controls.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <memory>

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& colour) {
    // Undoes the sRGB curve on a channel in 0 to 1: near black it is a straight line, above that a
    // power. A desktop grey of 53 is 53/255 = 0.208 and comes out as about 0.036.
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so a grey's luminance is just its channel value: about 0.036 for 53
    // and 0.855 for 238.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // Lighter over darker, so the order of the arguments does not matter and the result runs from
    // 1 to 21. The 0.05 also keeps black from dividing by zero. Text of 238 on a ground of 53
    // gives 0.905 / 0.086, about 10.6.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a control without a ground of its own is painted on: the nearest parent that fills its own.
QColor groundOf(const QWidget* control) {
    const QWidget* painter = control;
    // The control itself counts if it fills its ground. The walk cannot run past the top, because
    // a widget without a parent is a window and ends the loop.
    while (!painter->autoFillBackground() && !painter->isWindow())
        painter = painter->parentWidget();
    return painter->palette().color(QPalette::Window);
}

QPalette darkDesktop() {
    QPalette colours;
    // setColor() without a colour group sets the active, inactive and disabled colours alike, so
    // the readings under this palette do not depend on which window has the focus.
    colours.setColor(QPalette::Window, QColor(53, 53, 53));
    colours.setColor(QPalette::WindowText, QColor(238, 238, 238));
    colours.setColor(QPalette::Base, QColor(35, 35, 35));
    colours.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    colours.setColor(QPalette::Text, QColor(238, 238, 238));
    colours.setColor(QPalette::Button, QColor(60, 60, 60));
    colours.setColor(QPalette::ButtonText, QColor(238, 238, 238));
    colours.setColor(QPalette::Light, QColor(90, 90, 90));
    colours.setColor(QPalette::Mid, QColor(45, 45, 45));
    colours.setColor(QPalette::Dark, QColor(30, 30, 30));
    colours.setColor(QPalette::Highlight, QColor(61, 174, 233));
    colours.setColor(QPalette::HighlightedText, Qt::black);
    return colours;
}

QPalette lightDesktop() {
    // Qt works out the other roles from this one button colour, which also becomes the window
    // colour.
    return QPalette(QColor(239, 239, 239));
}

// One control's colours, with its object name, which serves both the failure message and the check
// that the expected controls were read at all.
struct Reading {
    QString name;
    QColor text;
    QColor ground;
};

// The text and ground colour of every visible control that shows text, as its kind paints them.
QList<Reading> readings(const QWidget& window) {
    QList<Reading> found;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        // Menus and dialogs are children of the window too, but windows of their own, so they are
        // left out. So is whatever would stay hidden with the window shown.
        if (!control->isVisibleTo(&window) || control->isWindow())
            continue;
        // The palette answers for the control's present state, so a disabled control is read in
        // its disabled colours.
        const QPalette& colours = control->palette();
        const QString name = control->objectName();
        if (qobject_cast<const QAbstractItemView*>(control) != nullptr ||
            qobject_cast<const QPlainTextEdit*>(control) != nullptr ||
            qobject_cast<const QComboBox*>(control) != nullptr) {
            found.append({name, colours.color(QPalette::Text), colours.color(QPalette::Base)});
        } else if (qobject_cast<const QPushButton*>(control) != nullptr) {
            found.append({name, colours.color(QPalette::ButtonText), colours.color(QPalette::Button)});
        } else if (const auto* tool = qobject_cast<const QToolButton*>(control)) {
            // A tool button with an icon, or without text, adds no reading. An auto-raised one has
            // no face at rest, so its text is held against the parent's ground instead of the
            // Button colour.
            if (!tool->text().isEmpty() && tool->icon().isNull())
                found.append({name, colours.color(QPalette::ButtonText),
                              tool->autoRaise() ? groundOf(tool) : colours.color(QPalette::Button)});
        } else if (qobject_cast<const QCheckBox*>(control) != nullptr) {
            found.append({name, colours.color(QPalette::WindowText), groundOf(control)});
        } else if (const auto* label = qobject_cast<const QLabel*>(control)) {
            const auto* own = qobject_cast<const TLabel*>(label);
            // Only a TLabel that is not transparent is read against its own Window colour; a plain
            // QLabel or a transparent TLabel shows what lies behind it.
            const bool fillsItself = own != nullptr && !own->Transparent();
            found.append({name, colours.color(QPalette::WindowText),
                          fillsItself ? colours.color(QPalette::Window) : groundOf(label)});
        } else if (qobject_cast<const QMenuBar*>(control) != nullptr) {
            found.append({name, colours.color(QPalette::ButtonText), groundOf(control)});
        }
    }
    return found;
}

} // namespace

// Lets the enum travel through the data tables' columns and QFETCH; it has to stand outside any
// namespace.
Q_DECLARE_METATYPE(TWindowLook)

class TestLooks : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void textsReadable_data();
    void textsReadable();
    void viewMenuChoosesTheLook();
    void lookIsRemembered_data();
    void lookIsRemembered();
    void classicIsTheFirstStartsLook();

private:
    // Needs the FInput that init() makes. Each test holds its window in a local, so the window is
    // gone before cleanup() destroys FInput.
    std::unique_ptr<TForm1> newWindow() { return std::make_unique<TForm1>(*FInput); }

    std::unique_ptr<TInputForm> FInput;
    QPalette FDesktop;
};

void TestLooks::init() {
    // The settings of this test's own home, never those of whoever runs it.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!config.isEmpty());
    QCOMPARE(OpenSettings()->fileName(), config + QStringLiteral("/ftpquay/ftpquay.conf"));
    OpenSettings()->clear();
    // Kept before a test sets its own palette, for cleanup() to put back.
    FDesktop = QApplication::palette();
    FInput = std::make_unique<TInputForm>();
}

void TestLooks::cleanup() {
    FInput.reset();
    // The palette belongs to the whole application and would otherwise carry over into the next
    // row.
    QApplication::setPalette(FDesktop);
    OpenSettings()->clear();
}

void TestLooks::textsReadable_data() {
    QTest::addColumn<QPalette>("desktop");
    QTest::addColumn<TWindowLook>("look");
    QTest::newRow("dark desktop, classic") << darkDesktop() << wlClassic;
    QTest::newRow("dark desktop, system colours") << darkDesktop() << wlSystemColours;
    QTest::newRow("light desktop, classic") << lightDesktop() << wlClassic;
    QTest::newRow("light desktop, system colours") << lightDesktop() << wlSystemColours;
}

// 4.5 is the WCAG AA level for text of normal size.
void TestLooks::textsReadable() {
    QFETCH(QPalette, desktop);
    QFETCH(TWindowLook, look);
    // Set before the window is made, so that the window is built under this desktop, as in a real
    // start.
    QApplication::setPalette(desktop);
    const auto form = newWindow();
    form->SetLook(look);
    QVERIFY(ShowAtSize(*form, QSize(639, 436)));

    const QList<Reading> found = readings(*form);
    QStringList names;
    for (const Reading& reading : found) {
        names << reading.name;
        const double ratio = contrast(reading.text, reading.ground);
        // An example that fails: the dark desktop's text of 238 on Classic's grey of 192 reaches
        // only about 1.6.
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3, contrast %4")
                                              .arg(reading.name, reading.text.name(), reading.ground.name())
                                              .arg(ratio, 0, 'f', 2)));
    }
    // The reading saw the controls the dark desktop used to hide.
    for (const char* name :
         {"ConnectBtn", "Button2", "MkDirFTPBtn", "Button10", "PassiveCheckBox", "Label1", "Label2", "Panel8",
          "SpeedButton3", "ListBox1", "FileListBox1", "DriveComboBox1", "Log", "MenuBar"})
        QVERIFY2(names.contains(QLatin1String(name)), name);

    // Readable text alone does not show which look is on. System colours must match the desktop's
    // palette, while Classic keeps its blue lists and grey panels under either desktop.
    if (look == wlSystemColours) {
        QCOMPARE(form->ListBox1->palette().color(QPalette::Base), desktop.color(QPalette::Base));
        QCOMPARE(form->Panel8->palette().color(QPalette::Window), desktop.color(QPalette::Window));
    } else {
        QCOMPARE(form->ListBox1->palette().color(QPalette::Base), QColor(0, 0, 160));
        QCOMPARE(form->Panel8->palette().color(QPalette::Window), QColor(192, 192, 192));
    }
}

// The menu's items are exclusive, and Classic brings back every colour System colours took away.
void TestLooks::viewMenuChoosesTheLook() {
    const auto form = newWindow();
    QCOMPARE(form->ViewMenu->title(), QStringLiteral("&View"));
    // Only the first two entries and their order are fixed here; the menu may hold more after
    // them.
    QCOMPARE(form->ViewMenu->actions().mid(0, 2),
             (QList<QAction*>{form->ClassicLookItem, form->SystemColoursLookItem}));
    QCOMPARE(form->ClassicLookItem->text(), QStringLiteral("Classic"));
    QCOMPARE(form->SystemColoursLookItem->text(), QStringLiteral("System colours"));
    QVERIFY(form->ClassicLookItem->isChecked());

    QApplication::setPalette(darkDesktop());
    // The window's own controls; its menus and dialogs are windows of their own and follow the desktop.
    QList<const QWidget*> controls;
    for (const QWidget* control : form->findChildren<QWidget*>())
        if (control->window() == form.get())
            controls << control;
    // Copies of the palettes, taken while Classic is on and the desktop dark. They are keyed by
    // pointer, so changing the look must recolour the controls, not replace them.
    QHash<const QWidget*, QPalette> classic;
    for (const QWidget* control : controls)
        classic[control] = control->palette();

    form->SystemColoursLookItem->trigger();
    QCOMPARE(form->Look(), wlSystemColours);
    QVERIFY(!form->ClassicLookItem->isChecked());
    QCOMPARE(form->Log->palette().color(QPalette::Base), darkDesktop().color(QPalette::Base));
    // The desktop changing its palette while the window is open is followed.
    QApplication::setPalette(lightDesktop());
    // The new palette may reach the controls only through events, so this runs the event loop
    // until the colours match or the wait times out.
    QTRY_COMPARE(form->Log->palette().color(QPalette::Base), lightDesktop().color(QPalette::Base));

    form->ClassicLookItem->trigger();
    QCOMPARE(form->Look(), wlClassic);
    QVERIFY(!form->SystemColoursLookItem->isChecked());
    // The copies were taken under the dark desktop and are compared under the light one, so
    // Classic may not take any of these roles from the desktop. They are the same six that
    // readings() uses.
    for (const QWidget* control : controls)
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base,
                                         QPalette::Text, QPalette::Button, QPalette::ButtonText})
            QVERIFY2(control->palette().color(role) == classic[control].color(role),
                     qPrintable(control->objectName()));
}

void TestLooks::lookIsRemembered_data() {
    // The action's object name, by which findChild() looks it up in each window.
    QTest::addColumn<QString>("item");
    QTest::addColumn<TWindowLook>("look");
    QTest::newRow("system colours") << "SystemColoursLookItem" << wlSystemColours;
    QTest::newRow("classic") << "ClassicLookItem" << wlClassic;
}

void TestLooks::lookIsRemembered() {
    QFETCH(QString, item);
    QFETCH(TWindowLook, look);
    {
        // The inner block destroys the first window before the second is made, so the choice can
        // pass between them only through the settings.
        const auto form = newWindow();
        // The other look first, so that the choice is a change.
        form->SetLook(look == wlClassic ? wlSystemColours : wlClassic);
        form->findChild<QAction*>(item)->trigger();
        form->SaveSettings(*OpenSettings());
    }
    const auto next = newWindow();
    next->LoadSettings(*OpenSettings());
    QCOMPARE(next->Look(), look);
    // Loading must also move the menu's check mark, not just the colours.
    QVERIFY(next->findChild<QAction*>(item)->isChecked());
}

void TestLooks::classicIsTheFirstStartsLook() {
    const auto form = newWindow();
    // init() has cleared the settings, so this loads from an empty store, as on a first start.
    form->LoadSettings(*OpenSettings());
    QCOMPARE(form->Look(), wlClassic);
    QCOMPARE(form->ListBox2->palette().color(QPalette::Base), QColor(0, 0, 160));
}

QTEST_MAIN(TestLooks)
#include "tst_looks.moc"
