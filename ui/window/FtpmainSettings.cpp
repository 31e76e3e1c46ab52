// TForm1's View menu with its two looks and its Sites menu, and what the window remembers between
// runs: the look, its size and place (fitted to the screen it opens on), whether it is maximized, where its
// splitters stand, the local folder it showed last, whether each pane shows hidden files, the editor of
// "Edit" and the last session's host and user.
#include "ui/desktop/ScreenFit.h"
#include "ui/jobs/SessionKeeper.h"
#include "ui/sites/Sites.h"
#include "ui/views/Controls.h"
#include "ui/views/FileControls.h"
#include "ui/window/Ftpmain.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <algorithm>
#include <optional>

namespace {

// The desktop's style, with the menu bar's margins taken away and its items no taller than Height: the
// style's own would leave the "View" item no room on the 15 pixel caption strip and hide it behind an
// extension arrow. A style, unlike a style sheet, keeps the colours the bar inherits from the strip.
class TCompactMenuBarStyle : public QProxyStyle {
public:
    explicit TCompactMenuBarStyle(int Height) : FHeight(Height) {}

    int pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const override {
        switch (Metric) {
        case PM_MenuBarVMargin:
        case PM_MenuBarHMargin:
        case PM_MenuBarPanelWidth:
            return 0;
        default:
            return QProxyStyle::pixelMetric(Metric, Option, Widget);
        }
    }

    QSize sizeFromContents(ContentsType Type, const QStyleOption* Option, const QSize& Size,
                           const QWidget* Widget) const override {
        QSize Result = QProxyStyle::sizeFromContents(Type, Option, Size, Widget);
        if (Type == CT_MenuBarItem)
            Result.setHeight(std::min(Result.height(), FHeight));
        return Result;
    }

private:
    const int FHeight;
};

const QString LookKey = QStringLiteral("View/Look");
const QString SizeKey = QStringLiteral("Window/Size");
const QString MaximizedKey = QStringLiteral("Window/Maximized");
const QString PositionKey = QStringLiteral("Window/Position");
const QString LocalFolderKey = QStringLiteral("Local/Folder");
// Off unless asked for: a queue that starts by itself on a connection should be the user's choice.
const QString ResumeQueueKey = QStringLiteral("Connection/ResumeQueueOnConnect");
// Seconds; 0 sends no keep-alive, as most servers' idle time-outs are what their owners want.
const QString KeepAliveKey = QStringLiteral("Connection/KeepAliveSeconds");
const QString ShowHiddenLocalKey = QStringLiteral("View/ShowHiddenLocal");
const QString ShowHiddenRemoteKey = QStringLiteral("View/ShowHiddenRemote");
const QString EditorKey = QStringLiteral("Edit/Editor");
const QString ClassicLookName = QStringLiteral("classic");
const QString SystemColoursLookName = QStringLiteral("system");

// Sizes as a list of numbers, so that the settings file stays readable.
QStringList SizesText(const QSplitter* Splitter) {
    QStringList Text;
    for (int Size : Splitter->sizes())
        Text << QString::number(Size);
    return Text;
}

void RestoreSizes(TSplitter* Splitter, const QStringList& Text) {
    if (Text.size() != Splitter->count())
        return;
    QList<int> Sizes;
    for (const QString& Size : Text) {
        bool Ok = false;
        const int Value = Size.toInt(&Ok);
        if (!Ok || Value <= 0)
            return;
        Sizes << Value;
    }
    Splitter->setSizes(Sizes);
}

// A folder the tree can enter without an error box at start.
bool IsEnterableFolder(const QByteArray& Path) {
    const QFileInfo Folder(QFile::decodeName(Path));
    return !Path.isEmpty() && Folder.isDir() && Folder.isExecutable();
}

} // namespace

void TForm1::CreateViewMenu() {
    MenuBar = new QMenuBar(Panel8);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    // It stays on the caption strip, in the window its Alt+V shortcut belongs to, rather than moving
    // to a global menu of the desktop.
    MenuBar->setNativeMenuBar(false);
    ViewMenu = MenuBar->addMenu(QStringLiteral("&View"));
    ViewMenu->setObjectName(QStringLiteral("ViewMenu"));
    auto* Looks = new QActionGroup(ViewMenu);
    ClassicLookItem = ViewMenu->addAction(QStringLiteral("Classic"));
    ClassicLookItem->setObjectName(QStringLiteral("ClassicLookItem"));
    SystemColoursLookItem = ViewMenu->addAction(QStringLiteral("System colours"));
    SystemColoursLookItem->setObjectName(QStringLiteral("SystemColoursLookItem"));
    for (QAction* Item : {ClassicLookItem, SystemColoursLookItem}) {
        Item->setCheckable(true);
        Looks->addAction(Item);
    }
    ClassicLookItem->setChecked(true);
    connect(ClassicLookItem, &QAction::triggered, this, [this] { SetLook(wlClassic); });
    connect(SystemColoursLookItem, &QAction::triggered, this, [this] { SetLook(wlSystemColours); });
    CreateSitesMenu();
    auto* Compact = new TCompactMenuBarStyle(Panel8->height());
    // The bar only borrows its style; the window, which goes after its controls, owns it.
    Compact->setParent(this);
    MenuBar->setStyle(Compact);
    MenuBar->setGeometry(0, 0, MenuBar->sizeHint().width(), Panel8->height());

    // The window is complete: every control with colours of its own now has its Classic ones.
    FClassicPalettes.append({this, palette()});
    for (QWidget* Control : findChildren<QWidget*>())
        if (Control->testAttribute(Qt::WA_SetPalette))
            FClassicPalettes.append({Control, Control->palette()});
}

// Alt+S is already "Stop Transfer"'s, so the menu goes by its T.
void TForm1::CreateSitesMenu() {
    SitesMenu = MenuBar->addMenu(QStringLiteral("Si&tes"));
    SitesMenu->setObjectName(QStringLiteral("SitesMenu"));
    SitesItem = SitesMenu->addAction(QStringLiteral("Sites..."));
    SitesItem->setObjectName(QStringLiteral("SitesItem"));
}

// An empty palette sets no role, so a control given one takes every colour from its parent and, at the
// top, from the desktop.
void TForm1::SetLook(TWindowLook Value) {
    FLook = Value;
    for (const auto& [Control, Colours] : FClassicPalettes)
        if (Control)
            Control->setPalette(Value == wlClassic ? Colours : QPalette());
    (Value == wlClassic ? ClassicLookItem : SystemColoursLookItem)->setChecked(true);
}

// The screen the window was on when it was stored, when it is still there, and otherwise the one it
// opens on now. Before the window is first shown the window manager has put no frame around it yet, so
// its title bar is reckoned at the style's height.
QRect TForm1::FittedGeometry(QSize Size, const QVariant& Position) const {
    const std::optional<QPoint> At = Position.canConvert<QPoint>() && Position.isValid()
                                         ? std::optional<QPoint>(Position.toPoint())
                                         : std::nullopt;
    const QScreen* Screen = At ? QGuiApplication::screenAt(*At) : nullptr;
    if (Screen == nullptr)
        Screen = screen();
    if (Screen == nullptr)
        return QRect(At.value_or(QPoint()), Size);
    const QRect Inner = geometry();
    const QRect Outer = frameGeometry();
    QMargins Frame(Inner.left() - Outer.left(), Inner.top() - Outer.top(), Outer.right() - Inner.right(),
                   Outer.bottom() - Inner.bottom());
    if (Frame.isNull())
        Frame.setTop(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    return FitToScreen(Size, At, Screen->availableGeometry(), Frame, minimumSizeHint());
}

void TForm1::LoadSettings(const QSettings& Settings) {
    const QString Look = Settings.value(LookKey).toString();
    if (Look == SystemColoursLookName)
        SetLook(wlSystemColours);
    else if (Look == ClassicLookName)
        SetLook(wlClassic);

    const QSize Size = Settings.value(SizeKey).toSize();
    if (Size.isValid() && !Size.isEmpty()) {
        // The size is given to the normal window, where it stays as the size to come back to from
        // maximized; leaving maximized afterwards would put back the window's first size instead.
        setWindowState(Qt::WindowNoState);
        setGeometry(FittedGeometry(Size, Settings.value(PositionKey)));
        if (Settings.value(MaximizedKey).toBool())
            setWindowState(Qt::WindowMaximized);
    }
    for (TSplitter* Splitter : {Splitter1, Splitter2, Splitter3, Splitter4})
        RestoreSizes(Splitter,
                     Settings.value(QStringLiteral("Window/") + Splitter->objectName()).toStringList());

    ShowHiddenLocalItem->setChecked(Settings.value(ShowHiddenLocalKey, false).toBool());
    ShowHiddenRemoteItem->setChecked(Settings.value(ShowHiddenRemoteKey, false).toBool());
    FEditor = Settings.value(EditorKey).toString();
    const QByteArray Folder = Settings.value(LocalFolderKey).toByteArray();
    if (IsEnterableFolder(Folder))
        DirectoryListBox1->SetDirectory(Folder);
    FLastSession = LoadLastSession(Settings);
    FResumeQueueOnConnect = Settings.value(ResumeQueueKey, false).toBool();
    FKeepAliveSeconds = std::max(0, Settings.value(KeepAliveKey, 0).toInt());
    FSessionKeeper->SetKeepAlive(FKeepAliveSeconds);
}

void TForm1::SaveSettings(QSettings& Settings) const {
    Settings.setValue(LookKey, FLook == wlSystemColours ? SystemColoursLookName : ClassicLookName);
    // The size to come back to from maximized; a window maximized before it was ever shown has none
    // of its own yet and keeps the one it was given.
    const QRect Normal = normalGeometry();
    Settings.setValue(SizeKey, Normal.isEmpty() ? size() : Normal.size());
    Settings.setValue(PositionKey, Normal.isEmpty() ? geometry().topLeft() : Normal.topLeft());
    Settings.setValue(MaximizedKey, isMaximized());
    for (const QSplitter* Splitter : {Splitter1, Splitter2, Splitter3, Splitter4})
        Settings.setValue(QStringLiteral("Window/") + Splitter->objectName(), SizesText(Splitter));
    Settings.setValue(LocalFolderKey, DirectoryListBox1->Directory());
    Settings.setValue(ResumeQueueKey, FResumeQueueOnConnect);
    Settings.setValue(KeepAliveKey, FKeepAliveSeconds);
    Settings.setValue(ShowHiddenLocalKey, ShowHiddenLocalItem->isChecked());
    Settings.setValue(ShowHiddenRemoteKey, ShowHiddenRemoteItem->isChecked());
    Settings.setValue(EditorKey, FEditor);
    // Nothing to offer until a session has logged in, and nothing is written for it.
    if (!FLastSession.Host.isEmpty())
        SaveLastSession(Settings, FLastSession);
}
