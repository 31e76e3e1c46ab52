// Building TForm1: its controls with their names, captions, hints, colours, fonts and sizes, the panes
// and splitters that arrange them, its non-visual components and the engine's stored settings.
#include "ftp/Ftp.h"
#include "ui/Version.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/jobs/LocalWalk.h"
#include "ui/jobs/QueueStore.h"
#include "ui/jobs/RemoteChmod.h"
#include "ui/jobs/RemoteDelete.h"
#include "ui/jobs/RemoteEdit.h"
#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/RunnerSessions.h"
#include "ui/jobs/SessionKeeper.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/jobs/TransferRunner.h"
#include "ui/views/Controls.h"
#include "ui/views/EntryTable.h"
#include "ui/views/FileControls.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"
#include "ui/views/TransferPanel.h"
#include "ui/window/Ftpmain.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFontDialog>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <initializer_list>

namespace {

// Silver is the ground of the caption panels, the button bars and the copy strip, and also the
// colour of the log's text, so a change here shows in all of these places.
const QColor Silver(192, 192, 192);
const QColor Navy(0, 0, 128);
const QColor ListBackground(0, 0, 160);
const QColor Aqua(0, 255, 255);
// The ground of the Classic look: a light grey, with the roles Qt derives from it. The window sets it
// itself, so that its black captions stay on a light ground under a dark desktop as well.
const QColor ClassicGround(240, 240, 240);

// Label2 in the bottom bar shows this text. WindowCaption is put together separately from the same
// version constant, so a new name has to be entered in both.
const QString ProductName = QStringLiteral("FTP -  Quayrell ") + QLatin1String(FtpquayShortVersion);
const QString WindowCaption = QStringLiteral(" FTP- Quayrell ") + QLatin1String(FtpquayShortVersion) +
                              QStringLiteral("                    by the ftpquay developers");
// Goes to three places that must agree: the text of SpeedButton3, the hidden Edit1 and the address
// held by GoToWeb1.
const QString ProductPage = QStringLiteral("https://ftpquay.example.org/");
const QString MakerEMail = QStringLiteral("ftpquay@example.org");
const QByteArray DefaultFtpServer = "ftp.example.org";

// Sizes are in pixels because the controls that use these fonts have fixed pixel sizes as well:
// 11-pixel text has to fit a button of 48 by 24. A size in points would grow with the screen's
// logical resolution while the button stayed as it is.
QFont MakeFont(const QString& Family, int PixelSize, bool Bold) {
    QFont Font(Family);
    Font.setPixelSize(PixelSize);
    // The weight is set even when Bold is false. The form's own font is bold, and a child whose
    // font leaves the weight open would inherit that as soon as it gets the form as an ancestor.
    Font.setBold(Bold);
    return Font;
}

QFont SansSerif(int PixelSize, bool Bold = false) {
    return MakeFont(QStringLiteral("MS Sans Serif"), PixelSize, Bold);
}

QFont Arial(int PixelSize) {
    return MakeFont(QStringLiteral("Arial"), PixelSize, false);
}

// Hands back the pointer it was given, with its own type, so that a control, menu or action can be
// created, named and assigned in one expression. It takes no ownership; that comes from the parent
// or from the layout the object is added to later.
template <typename TControl> TControl* Named(TControl* Control, const char* Name) {
    Control->setObjectName(QLatin1String(Name));
    return Control;
}

// Changes the Window role alone, on a copy of the control's current palette, so other colours set
// earlier stay. Plain frames and labels let the parent's ground show through, so without the
// automatic fill the new colour would not appear.
void SetColours(QWidget* Control, const QColor& Background) {
    QPalette Colours = Control->palette();
    Colours.setColor(QPalette::Window, Background);
    Control->setPalette(Colours);
    Control->setAutoFillBackground(true);
}

// Sets three roles because Qt's controls read different ones: labels draw with WindowText, buttons
// with ButtonText, and edits and item views with Text. Called on the form itself, it also reaches
// those children that set no text colour of their own.
void SetTextColour(QWidget* Control, const QColor& Text) {
    QPalette Colours = Control->palette();
    Colours.setColor(QPalette::WindowText, Text);
    Colours.setColor(QPalette::ButtonText, Text);
    Colours.setColor(QPalette::Text, Text);
    Control->setPalette(Colours);
}

// Dark blue ground and aqua text, for the list controls of both panes.
void SetListColours(QWidget* Control) {
    QPalette Colours = Control->palette();
    // Item views fill their ground from Base, while a combo box may take it from Button, depending
    // on the style. Setting these roles together lets one function serve the drive box as well as
    // the lists.
    for (QPalette::ColorRole Role : {QPalette::Base, QPalette::Button, QPalette::Window})
        Colours.setColor(Role, ListBackground);
    for (QPalette::ColorRole Role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        Colours.setColor(Role, Aqua);
    Control->setPalette(Colours);
}

// A panel with a raised inner and a lowered outer bevel.
QFrame* BevelledPanel(const char* Name) {
    // The panel has no parent yet. ArrangePanes gives it one, through a layout for Panel1 and
    // through Splitter3 for Panel2, and from then on Qt deletes it together with the window.
    auto* Panel = Named(new QFrame, Name);
    Panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel->setLineWidth(1);
    return Panel;
}

// A flat panel showing a centred caption.
QLabel* CaptionPanel(const char* Name, const QString& Caption, int Height) {
    auto* Panel = Named(new QLabel(Caption), Name);
    Panel->setAlignment(Qt::AlignCenter);
    Panel->setFixedHeight(Height);
    SetColours(Panel, Silver);
    return Panel;
}

// Giving Owner to the constructor installs the layout on it at once, so widgets added later become
// Owner's children. A widget holds one layout, so call this once for each Owner. Margins and
// spacing are cleared because the style's defaults would open gaps between the panels.
QBoxLayout* PlainLayout(QBoxLayout::Direction Direction, QWidget* Owner) {
    auto* Layout = new QBoxLayout(Direction, Owner);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    return Layout;
}

// Sides cannot be collapsed, so dragging stops at the minimum extent SplitInto gives them instead
// of making a pane vanish.
TSplitter* MakeSplitter(const char* Name, Qt::Orientation Orientation, int HandleWidth) {
    auto* Splitter = Named(new TSplitter(Orientation), Name);
    Splitter->setHandleWidth(HandleWidth);
    Splitter->setChildrenCollapsible(false);
    Splitter->setOpaqueResize(true);
    return Splitter;
}

// Puts First and Second into Splitter with their sizes at the window's design size. When the splitter grows
// or shrinks, both sides follow in proportion to their sizes, so the design's ratio holds at every window
// size and whatever the user dragged it to. Dragging leaves each side at least 30 pixels.
void SplitInto(TSplitter* Splitter, QWidget* First, int FirstSize, QWidget* Second, int SecondSize) {
    constexpr int MinimumExtent = 30;
    for (QWidget* Side : {First, Second}) {
        // The minimum applies along the splitter's own direction. Being explicit, it also replaces
        // the minimum that a side's content would ask for, so a pane can be dragged narrower than
        // its row of buttons.
        if (Splitter->orientation() == Qt::Horizontal)
            Side->setMinimumWidth(MinimumExtent);
        else
            Side->setMinimumHeight(MinimumExtent);
        // Adding a side makes it the splitter's child, and the order of adding decides its place:
        // First ends up left or on top.
        Splitter->addWidget(Side);
    }
    // Set once both sides are in, since sizes are matched to the widgets by position. They work as
    // a ratio: 165 and 175 in a splitter with 680 pixels to share become 330 and 350.
    Splitter->setSizes({FirstSize, SecondSize});
}

// The button starts without a parent: ButtonBar's layout adopts those of the panes, and
// CreateBottomBar calls setParent for its own. An empty Hint means no tooltip.
QPushButton* MakeButton(const char* Name, const QString& Caption, const QString& Hint = {}) {
    auto* Button = Named(new QPushButton(Caption), Name);
    Button->setToolTip(Hint);
    Button->setAutoDefault(false);
    return Button;
}

// A silver bar of 30 pixels with a row of equally sized buttons, left to right.
QFrame* ButtonBar(const char* Name, std::initializer_list<QPushButton*> Buttons, QSize ButtonSize) {
    auto* Bar = Named(new QFrame, Name);
    Bar->setFixedHeight(30);
    SetColours(Bar, Silver);
    auto* Row = PlainLayout(QBoxLayout::LeftToRight, Bar);
    // Three pixels above and below leave 24 of the bar's 30, which is the height of the buttons
    // passed in. In width, the seven buttons of Panel6 take 1 + 7 * 48 + 6 * 1 = 343 pixels.
    Row->setContentsMargins(1, 3, 0, 3);
    Row->setSpacing(1);
    for (QPushButton* Button : Buttons) {
        Button->setFixedSize(ButtonSize);
        Button->setFont(Arial(11));
        SetTextColour(Button, Qt::black);
        Row->addWidget(Button);
    }
    // The stretch keeps the buttons at the left and pushes whatever is added later to the right
    // end. FilterField relies on this when it appends the name filter through the bar's layout.
    Row->addStretch(1);
    return Bar;
}

// Takes no keyboard focus, so clicking an arrow leaves the focus in the list the user was working
// in. Parent is needed at once because these buttons are placed by coordinates and not by a
// layout.
QToolButton* SpeedButton(const char* Name, QWidget* Parent) {
    auto* Button = Named(new QToolButton(Parent), Name);
    Button->setFocusPolicy(Qt::NoFocus);
    return Button;
}

// Menu is the context object of the connection, so the handler goes away if the menu is deleted
// first. The menu is opened with popup, which returns at once and does not wait for a choice.
void AttachPopupMenu(QWidget* Control, QMenu* Menu) {
    Control->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(Control, &QWidget::customContextMenuRequested, Menu,
                     [Control, Menu](const QPoint& Position) {
                         // For a scroll area Qt reports the position in the coordinates of its
                         // viewport, not of the whole control. Mapping it from the control would
                         // shift the menu by the frame and by any header above the rows.
                         const auto* Area = qobject_cast<QAbstractScrollArea*>(Control);
                         Menu->popup((Area != nullptr ? Area->viewport() : Control)->mapToGlobal(Position));
                     });
}

} // namespace

// Builds the window in three stages: the engine with its jobs, then the controls, then settings
// and handlers. The later stages use pointers the earlier ones set, so the calls in the body
// cannot be reordered freely.
TForm1::TForm1(TInputForm& InputForm, QWidget* Parent)
    : QWidget(Parent), Ftp1(std::make_unique<TStarFtp>()), InputForm(InputForm),
      FHelpFile(QStringLiteral("ftpquay.html")) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(WindowCaption);
    setFont(SansSerif(11, true));
    setPalette(QPalette(ClassicGround));
    // Has to follow setPalette: it changes roles of the palette the form has at that moment, and a
    // later setPalette would replace them.
    SetTextColour(this, Qt::black);
    // The queue is a child of the form, and Qt deletes children after the form's own members are
    // gone. The runner and the edit job, which are handed a reference to it, are therefore
    // destroyed before it.
    TransferQueue = new TTransferQueue(this);
    // From here on, each job is created after the objects it is handed: the remote jobs need Ftp1,
    // the runner needs the queue and the runner sessions, and delete, permissions and edit need
    // the remote jobs.
    FRemoteJobs = std::make_unique<TRemoteJobs>(*Ftp1);
    FRunnerSessions = std::make_unique<TRunnerSessions>();
    // Ftp1 is given the limiters owned by FRunnerSessions, so the window's session and the
    // runner's sessions draw on the same budget. The destructor takes these pointers back.
    Ftp1->SetDownloadLimiter(&FRunnerSessions->DownloadLimiter());
    Ftp1->SetUploadLimiter(&FRunnerSessions->UploadLimiter());
    FTransferRunner = std::make_unique<TTransferRunner>(*TransferQueue, *FRunnerSessions);
    FRemoteDelete = std::make_unique<TRemoteDelete>(*FRemoteJobs);
    FSessionKeeper = std::make_unique<TSessionKeeper>(*Ftp1);
    FRemoteChmod = std::make_unique<TRemoteChmod>(*FRemoteJobs);
    FRemoteEdit = std::make_unique<TRemoteEdit>(*TransferQueue, *FRemoteJobs);
    FLocalWalk = std::make_unique<TLocalWalk>();

    CreateLocalPane();
    CreateRemotePane();
    CreateCopyStrip();
    CreateBottomBar();
    CreateLog();
    // Needs the panels, the strip and the log made by the calls above, because it puts them into
    // the splitters.
    ArrangePanes();
    CreateNonVisualComponents();
    CreateViewMenu();
    // Comes after the panes and menus: it appends to the button bars Panel6 and Panel7, to
    // ViewMenu and to the popup menus pu1 and pu2. DescribeControls follows because its table
    // includes the two filter fields made here.
    CreateFilters();
    DescribeControls();
    LoadFtp1Settings();
    ConnectHandlers();

    auto* HelpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    // FHelpContext is read when the key is pressed, not when the connection is made, so F1 opens
    // the topic that is current at that moment.
    connect(HelpKey, &QShortcut::activated, this, [this] { ShowHelpTopic(FHelpContext); });

    // This is the size the window returns to when the user leaves the maximized state set next.
    resize(639, 436);
    setWindowState(Qt::WindowMaximized);
}

// The runner's rows may still wait for the window's lock, and Ftp1 outlives the budgets it shares.
TForm1::~TForm1() {
    // The destructor's body runs before the members are destroyed, so the cursor callback and both
    // limiter pointers are cleared while everything they refer to still exists.
    SetOnScreenCursorReleased({});
    Ftp1->SetDownloadLimiter(nullptr);
    Ftp1->SetUploadLimiter(nullptr);
}

// Builds Panel1 from the inside out: the drive box above the folder list on the left, the files on
// the right, a splitter between them, then caption, splitter and button bar in one column. The
// panel itself is placed later by ArrangePanes.
void TForm1::CreateLocalPane() {
    Panel1 = BevelledPanel("Panel1");
    Panel8 = CaptionPanel("Panel8", QStringLiteral("Local computer"), 15);

    Panel10 = Named(new QFrame, "Panel10");
    Panel10->setFixedHeight(28);
    DriveComboBox1 = Named(new TDriveComboBox(Panel10), "DriveComboBox1");
    DriveComboBox1->setToolTip(QStringLiteral("Select drive"));
    DriveComboBox1->setFont(SansSerif(11));
    SetListColours(DriveComboBox1);
    // The height comes from the size hint, which depends on the font, so the font has to be set
    // before this line.
    DriveComboBox1->setGeometry(2, 5, 161, DriveComboBox1->sizeHint().height());

    DirectoryListBox1 = Named(new TDirectoryListBox, "DirectoryListBox1");
    DirectoryListBox1->setToolTip(QStringLiteral("Directory on local computer"));
    DirectoryListBox1->setFont(SansSerif(11));
    DirectoryListBox1->SetColumns(2);
    DirectoryListBox1->SetItemHeight(16);
    DirectoryListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SetListColours(DirectoryListBox1);

    Panel4 = Named(new QFrame, "Panel4");
    auto* TreeColumn = PlainLayout(QBoxLayout::TopToBottom, Panel4);
    TreeColumn->addWidget(Panel10);
    TreeColumn->addWidget(DirectoryListBox1, 1);

    FileListBox1 = Named(new TFileListBox, "FileListBox1");
    FileListBox1->setToolTip(QStringLiteral("Files on local computer"));
    FileListBox1->setFont(SansSerif(11));
    FileListBox1->SetItemHeight(16);
    FileListBox1->SetAcceptedFormat(QString::fromLatin1(RemoteEntriesMime));
    SetListColours(FileListBox1);

    // Links the three controls in a chain, from drive box to folder list to file list, so all of
    // them must exist by now.
    DriveComboBox1->SetDirList(DirectoryListBox1);
    DirectoryListBox1->SetFileList(FileListBox1);

    Splitter2 = MakeSplitter("Splitter2", Qt::Horizontal, 3);
    SplitInto(Splitter2, Panel4, 165, FileListBox1, 175);

    Button2 = MakeButton("Button2", QStringLiteral("MakeDir"), QStringLiteral("Make Directory"));
    Button3 = MakeButton("Button3", QStringLiteral("Remove"), QStringLiteral("Remove Directory"));
    Button7 = MakeButton("Button7", QStringLiteral("Run"), QStringLiteral("Run application"));
    Button6 = MakeButton("Button6", QStringLiteral("View"), QStringLiteral("View text"));
    Button6->setCursor(Qt::DragMoveCursor);
    Button8 = MakeButton("Button8", QStringLiteral("Rename"), QStringLiteral("Rename file"));
    Button9 = MakeButton("Button9", QStringLiteral("Delete"), QStringLiteral("Delete file"));
    Button14 = MakeButton("Button14", QStringLiteral("Refresh"), QStringLiteral("Refresh window"));
    Panel6 = ButtonBar("Panel6", {Button2, Button3, Button7, Button6, Button8, Button9, Button14}, {48, 24});

    auto* Column = PlainLayout(QBoxLayout::TopToBottom, Panel1);
    Column->addWidget(Panel8);
    // The splitter alone has a stretch factor, so it takes up any extra height while the caption
    // and the button bar keep theirs.
    Column->addWidget(Splitter2, 1);
    Column->addWidget(Panel6);
}

void TForm1::CreateRemotePane() {
    Panel2 = BevelledPanel("Panel2");
    Panel9 = CaptionPanel("Panel9", QStringLiteral("FTP - server"), 15);

    ListBox1 = Named(new TFolderView, "ListBox1");
    ListBox1->setToolTip(QStringLiteral("Directory on FTP-server"));
    ListBox1->setFont(Arial(13));
    ListBox1->SetItemHeight(16);
    ListBox1->SetColumns(1);
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SetListColours(ListBox1);

    ListBox2 = Named(new TFileView(true, false), "ListBox2");
    ListBox2->setToolTip(QStringLiteral("Files on the FTP - server"));
    ListBox2->setFont(Arial(11));
    ListBox2->SetItemHeight(16);
    SetListColours(ListBox2);
    // This is the standard format in which desktops pass files around. The local list is set to
    // RemoteEntriesMime instead, so each side names the kind of data that comes from elsewhere.
    ListBox2->SetAcceptedFormat(QStringLiteral("text/uri-list"));

    Splitter1 = MakeSplitter("Splitter1", Qt::Vertical, 3);
    SplitInto(Splitter1, ListBox1, 86, ListBox2, 205);

    MkDirFTPBtn = MakeButton("MkDirFTPBtn", QStringLiteral("MakeDir"));
    RmDirFTPBtn = MakeButton("RmDirFTPBtn", QStringLiteral("Remove"));
    Button12 = MakeButton("Button12", QStringLiteral("Rename"));
    Button13 = MakeButton("Button13", QStringLiteral("Delete"));
    Button15 = MakeButton("Button15", QStringLiteral("Refresh"));
    Panel7 = ButtonBar("Panel7", {MkDirFTPBtn, RmDirFTPBtn, Button12, Button13, Button15}, {49, 24});

    // Hidden until a listing has told where the session is, so that the pane keeps its design before
    // a connection.
    RemotePath = Named(new QLabel, "RemotePath");
    RemotePath->setToolTip(QStringLiteral("Current directory on the FTP server"));
    RemotePath->setFont(Arial(11));
    RemotePath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    RemotePath->setContentsMargins(3, 1, 3, 1);
    RemotePath->hide();

    auto* Column = PlainLayout(QBoxLayout::TopToBottom, Panel2);
    Column->addWidget(Panel9);
    // While hidden, the label takes no room in the column, so the folder list begins directly
    // under the caption.
    Column->addWidget(RemotePath);
    Column->addWidget(Splitter1, 1);
    Column->addWidget(Panel7);
}

void TForm1::CreateCopyStrip() {
    Panel5 = Named(new QFrame, "Panel5");
    Panel5->setFixedWidth(30);
    SetColours(Panel5, Silver);

    SpeedButton1 = SpeedButton("SpeedButton1", Panel5);
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    SpeedButton2 = SpeedButton("SpeedButton2", Panel5);
    SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
    // The arrows and the word between them are placed by hand: the first button covers 177 to 202,
    // Label1 starts at 206 and the second button at 225. Moving one of them means moving the
    // others too.
    int Top = 177;
    for (QToolButton* Button : {SpeedButton1, SpeedButton2}) {
        Button->setIconSize({16, 16});
        Button->setGeometry(2, Top, 25, 25);
        Top = 225;
    }

    Label1 = Named(new QLabel(QStringLiteral("Copy"), Panel5), "Label1");
    Label1->setFont(SansSerif(11));
    // The label has to take the size of its text before the next line centres it by its width. A
    // text 24 pixels wide lands at (30 - 24) / 2 = 3.
    Label1->adjustSize();
    Label1->move((Panel5->width() - Label1->width()) / 2, 206);
}

void TForm1::CreateBottomBar() {
    Panel3 = Named(new QFrame, "Panel3");
    Panel3->setFixedHeight(35);

    ConnectBtn =
        MakeButton("ConnectBtn", QStringLiteral("&Connect"), QStringLiteral("Connect to FTP-server"));
    // A button made without a parent is moved into the bar here, before its geometry is set,
    // because the coordinates are the bar's. It appears together with the bar, which is not on
    // screen yet; adding a button this way later would also need a call to show.
    ConnectBtn->setParent(Panel3);
    ConnectBtn->setGeometry(0, 1, 89, 16);
    Button11 = MakeButton("Button11", QStringLiteral("&Disconnect"),
                          QStringLiteral("Disconnect from the FTP server"));
    Button11->setParent(Panel3);
    Button11->setGeometry(0, 17, 89, 15);
    Button4 = MakeButton("Button4", QStringLiteral("&Stop Transfer"), QStringLiteral("Stop file transfer"));
    Button4->setParent(Panel3);
    Button4->setGeometry(90, 1, 93, 31);
    PassiveCheckBox = Named(new QCheckBox(QStringLiteral("Passive"), Panel3), "PassiveCheckBox");
    PassiveCheckBox->setToolTip(QStringLiteral("Passive data connections"));
    PassiveCheckBox->setGeometry(188, 9, 66, 17);
    // Checked at start: active data connections fail behind the NAT routers most users sit behind.
    PassiveCheckBox->setChecked(true);
    SecurityLabel = Named(new QLabel(QStringLiteral("Not encrypted"), Panel3), "SecurityLabel");
    SecurityLabel->setToolTip(QStringLiteral("Whether the session is encrypted, and with which TLS version"));
    SecurityLabel->setGeometry(256, 9, 90, 17);

    Panel11 = Named(new QFrame, "Panel11");
    Panel11->setFixedWidth(333);
    Label2 = Named(new TLabel(ProductName, Panel11), "Label2");
    Label2->setFont(SansSerif(16, true));
    SetTextColour(Label2, Navy);
    Label2->adjustSize();
    Label2->move(64, 1);
    SpeedButton3 = SpeedButton("SpeedButton3", Panel11);
    SpeedButton3->setAutoRaise(true);
    SpeedButton3->setText(ProductPage);
    SpeedButton3->setFont(SansSerif(11));
    SetTextColour(SpeedButton3, Navy);
    SpeedButton3->setGeometry(66, 20, 186, 14);
    Label3 = Named(new QLabel(MakerEMail, Panel11), "Label3");
    Label3->hide();

    Panel12 = Named(new QFrame, "Panel12");
    Panel12->setFixedWidth(102);
    Button10 = MakeButton("Button10", QStringLiteral(" E&xit"));
    Button10->setParent(Panel12);
    Button10->setGeometry(9, 2, 92, 30);

    auto* Row = PlainLayout(QBoxLayout::LeftToRight, Panel3);
    // The layout manages just the two right-hand panels, 333 + 102 = 435 pixels wide; the controls
    // on the left keep their fixed coordinates. In a window 639 wide, Panel11 begins at 204 and
    // its first 64 pixels are empty, so the passive box, which ends at 254, lies over that part.
    Row->addStretch(1);
    Row->addWidget(Panel11);
    Row->addWidget(Panel12);
    // In a narrow window the web link's panel reaches over the box's place; its left part is empty and
    // paints nothing, so the box stays on top.
    PassiveCheckBox->raise();
    // Raising must come after Panel11 has been added to the row, since a widget that gets its
    // parent later is stacked above its siblings.
    SecurityLabel->raise();
}

void TForm1::CreateLog() {
    Log = Named(new QPlainTextEdit, "Log");
    Log->setReadOnly(true);
    // With the scroll bar there from the start, the width for text stays the same, and the lines
    // are not wrapped anew when the log first outgrows its height.
    Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Log->setFont(SansSerif(11, true));
    QPalette Colours = Log->palette();
    // Base is the role a text edit fills its ground with; Window would not colour the area behind
    // the text.
    Colours.setColor(QPalette::Base, Qt::black);
    Colours.setColor(QPalette::Text, Silver);
    Log->setPalette(Colours);
}

// Nests the splitters from the inside out: local and remote side in Splitter3, queue above log in
// Splitter5, and these two in Splitter4 above the bottom bar. Adding the panels here gives them
// their parents.
void TForm1::ArrangePanes() {
    auto* LocalSide = new QWidget;
    auto* Row = PlainLayout(QBoxLayout::LeftToRight, LocalSide);
    Row->addWidget(Panel1, 1);
    // The copy strip belongs to the local side, so dragging Splitter3 moves the strip along with
    // the edge of the local pane.
    Row->addWidget(Panel5);

    Splitter3 = MakeSplitter("Splitter3", Qt::Horizontal, 7);
    SplitInto(Splitter3, LocalSide, 377, Panel2, 255);
    QueuePanel = Named(new TTransferPanel(TransferQueue), "QueuePanel");
    // A splitter gives no room to a hidden child, so the log fills the whole of Splitter5 until
    // the queue is shown.
    QueuePanel->hide();
    Splitter5 = MakeSplitter("Splitter5", Qt::Vertical, 3);
    SplitInto(Splitter5, QueuePanel, 160, Log, 100);
    Splitter4 = MakeSplitter("Splitter4", Qt::Vertical, 3);
    // At a height of 796 pixels to share, the ratio of 343 to 55 gives the panes 686 and the queue
    // and log together 110.
    SplitInto(Splitter4, Splitter3, 343, Splitter5, 55);

    auto* Column = PlainLayout(QBoxLayout::TopToBottom, this);
    Column->addWidget(Splitter4, 1);
    Column->addWidget(Panel3);

    Edit1 = Named(new QLineEdit(ProductPage, this), "Edit1");
    Edit1->hide();
}

// What a screen reader says of each control: the local and the remote pane have buttons of the same
// caption, and the copy arrows none at all, so each says which side it acts on and what it does.
void TForm1::DescribeControls() {
    // The table is a local one filled on every call, because it copies the control pointers as
    // they are now. Each control named in it must therefore have been created already, the queue
    // panel with its buttons and the filter fields included.
    const struct {
        QWidget* Control;
        const char* Name;
        const char* Description;
    } Controls[] = {
        {Button2, "Make local folder", "Makes a new folder in the local folder shown"},
        {Button3, "Remove local folder", "Removes the local folder shown, when it is empty"},
        {Button7, "Run local file", "Runs the chosen local program, or opens the file with its application"},
        {Button6, "View local file", "Shows the chosen local file as text"},
        {Button8, "Rename local entry", "Renames the chosen local file or folder"},
        {Button9, "Delete local entries", "Deletes the chosen local files and folders"},
        {Button14, "Refresh local lists", "Reads the local folder again"},
        {MkDirFTPBtn, "Make remote folder", "Makes a new folder in the server's current folder"},
        {RmDirFTPBtn, "Remove remote folder", "Removes the folder chosen in the remote folder list"},
        {Button12, "Rename remote entry", "Renames the chosen remote file or folder"},
        {Button13, "Delete remote entries", "Deletes the chosen remote files and folders"},
        {Button15, "Refresh remote lists", "Lists the server's current folder again"},
        {SpeedButton1, "Upload", "Copies the chosen local files and folders to the server's current folder"},
        {SpeedButton2, "Download", "Copies the chosen remote files and folders to the local folder shown"},
        {ConnectBtn, "Connect", "Connects to an FTP server, asking for the host, user and password"},
        {Button11, "Disconnect", "Ends the session with the server"},
        {Button4, "Stop transfer", "Cancels the running transfer; the queue goes on with the next file"},
        {PassiveCheckBox, "Passive", "Passive data connections, for servers and clients behind firewalls"},
        {SpeedButton3, "Product page", "Opens the product's web page in the browser"},
        {Button10, "Exit", "Ends the session and closes the window"},
        {LocalFilter, "Local name filter",
         "Shows only the local entries whose names match; Escape clears it"},
        {RemoteFilter, "Remote name filter",
         "Shows only the remote entries whose names match; Escape clears it"},
        {QueuePanel->CancelAllBtn, "Cancel all transfers",
         "Cancels the running transfer and every queued one"},
        {QueuePanel->RetryBtn, "Retry transfers", "Queues the failed and cancelled transfers again"},
        {QueuePanel->ClearBtn, "Clear finished transfers",
         "Takes the done and skipped transfers off the list"},
    };
    for (const auto& [Control, Name, Description] : Controls) {
        Control->setAccessibleName(QLatin1String(Name));
        Control->setAccessibleDescription(QLatin1String(Description));
    }
    SpeedButton1->setToolTip(QStringLiteral("Upload (Ctrl+U)"));
    SpeedButton2->setToolTip(QStringLiteral("Download (Ctrl+D)"));
}

void TForm1::CreateNonVisualComponents() {
    GoToWeb1.SetAddress(ProductPage);
    GoToWeb1.SetEMail(MakerEMail);
    GoToWeb1.SetBrowserState(gwMaximized);

    pu1 = Named(new QMenu(this), "pu1");
    Font1 = Named(pu1->addAction(QStringLiteral("Font")), "Font1");
    // The Font items of the two menus carry different data, 1 here and 2 in the remote menu, which
    // tells them apart although their captions are the same.
    Font1->setData(1);
    // The element type is written out because the three pointers are of different classes, and a
    // plain braced list could not be given one common type.
    for (QWidget* Control : std::initializer_list<QWidget*>{DriveComboBox1, DirectoryListBox1, FileListBox1})
        AttachPopupMenu(Control, pu1);

    pu2 = Named(new QMenu(this), "pu2");
    MenuItem1 = Named(pu2->addAction(QStringLiteral("Font")), "MenuItem1");
    MenuItem1->setData(2);
    DownloadAsItem = Named(pu2->addAction(QStringLiteral("Download as...")), "DownloadAsItem");
    PermissionsItem = Named(pu2->addAction(QStringLiteral("Permissions...")), "PermissionsItem");
    PermissionsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    SendCommandItem = Named(pu2->addAction(QStringLiteral("Send command...")), "SendCommandItem");
    SendCommandItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    EditItem = Named(pu2->addAction(QStringLiteral("Edit")), "EditItem");
    EditItem->setShortcut(QKeySequence(Qt::Key_F4));
    EditorItem = Named(pu2->addAction(QStringLiteral("Editor...")), "EditorItem");
    // The keys work in the remote pane without the menu open.
    for (QAction* Item : {PermissionsItem, SendCommandItem, EditItem}) {
        // With this context and the action added to Panel2, the key works while the focus is
        // somewhere inside the remote pane. F4 pressed in the local pane does not start an edit.
        Item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        Panel2->addAction(Item);
    }
    for (QWidget* Control : std::initializer_list<QWidget*>{ListBox1, ListBox2})
        AttachPopupMenu(Control, pu2);

    fd1 = Named(new QFontDialog(this), "fd1");
    fd1->setOption(QFontDialog::DontUseNativeDialog);
    fd1->setCurrentFont(SansSerif(11));
}

void TForm1::LoadFtp1Settings() {
    // Has to agree with PassiveCheckBox, which CreateBottomBar checks before ConnectHandlers has
    // run. If one default changes, the other must change with it, or the box would show a mode the
    // engine is not in.
    Ftp1->SetPassive(true);
    Ftp1->SetFtpServer(DefaultFtpServer);
    // 21 is the standard port of the FTP control connection.
    Ftp1->SetFtpPort(21);
    Ftp1->SetTransferMode(BinaryTransfer);
    Ftp1->SetServerType(ftpstAutoDetect);
    Ftp1->SetTimeOutConnect(30);
    Ftp1->SetTimeOutArp(20);
    Ftp1->SetWinsockStarted(false);
    Ftp1->SetVersion("TFtp 1.4.2");
}
