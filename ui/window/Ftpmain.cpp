// TForm1's handlers: which control and engine event calls which, the window's own behaviour (closing,
// the web link, the "Font" menus, the help key) and the helpers the three pane files share: the input
// dialog, the passive setting, the listings after a change, and the queue panel. The pane files call
// only down into these, never into each other; what a remote job does is in ui/jobs/.
#include "ui/window/Ftpmain.h"

#include "ftp/Ftp.h"
#include "net/MessageLoop.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/MessageBoxes.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/jobs/RemoteChmod.h"
#include "ui/jobs/RemoteDelete.h"
#include "ui/jobs/RemoteEdit.h"
#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/SessionKeeper.h"
#include "ui/texts/EntryNames.h"
#include "ui/views/Controls.h"
#include "ui/views/FileControls.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"
#include "ui/views/HelpViewer.h"
#include "ui/views/TransferPanel.h"
#include "ui/window/Ftpinput.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

void TForm1::ConnectHandlers() {
    const auto OnClick = [this](QAbstractButton* Button, void (TForm1::*Handler)(QObject*)) {
        connect(Button, &QAbstractButton::clicked, this,
                [this, Button, Handler] { (this->*Handler)(Button); });
    };
    OnClick(Button10, &TForm1::Button10Click);
    connect(Label2, &TLabel::clicked, this, [this] { SpeedButton3Click(Label2); });
    OnClick(SpeedButton3, &TForm1::SpeedButton3Click);
    for (QAction* Item : {Font1, MenuItem1})
        connect(Item, &QAction::triggered, this, [this, Item] { Font1Click(Item); });

    OnClick(ConnectBtn, &TForm1::ConnectBtnClick);
    connect(SitesItem, &QAction::triggered, this, [this] { SitesItemClick(SitesItem); });
    OnClick(Button11, &TForm1::Button11Click);
    // Activation is a double click, or Enter, or a single click where the desktop is set up so.
    connect(ListBox1, &QAbstractItemView::activated, this, [this] { ListBox1DblClick(ListBox1); });
    connect(ListBox2, &TFileView::RowActivated, this,
            [this](int Row) { ListBox2RowActivated(ListBox2, Row); });
    connect(FileListBox1, &TFileView::RowActivated, this,
            [this](int Row) { FileListBox1RowActivated(FileListBox1, Row); });
    OnClick(MkDirFTPBtn, &TForm1::MkDirFTPBtnClick);
    OnClick(RmDirFTPBtn, &TForm1::RmDirFTPBtnClick);
    OnClick(Button12, &TForm1::Button12Click);
    OnClick(Button13, &TForm1::Button13Click);
    OnClick(Button15, &TForm1::Button15Click);
    connect(ListBox1->Entries(), &TEntryTableModel::Filled, this, [this] { RemoteListFilled(ListBox1); });
    connect(ListBox2->Entries(), &TEntryTableModel::Filled, this, [this] { RemoteListFilled(ListBox2); });

    OnClick(SpeedButton1, &TForm1::SpeedButton1Click);
    OnClick(SpeedButton2, &TForm1::SpeedButton2Click);
    OnClick(Button4, &TForm1::Button4Click);
    connect(ListBox2, &TFileView::Dropped, this,
            [this](const QMimeData* Data) { ListBox2Dropped(ListBox2, Data); });
    connect(FileListBox1, &TFileView::Dropped, this,
            [this](const QMimeData* Data) { FileListBox1Dropped(FileListBox1, Data); });
    connect(DownloadAsItem, &QAction::triggered, this, [this] { DownloadAsItemClick(DownloadAsItem); });
    connect(PermissionsItem, &QAction::triggered, this, [this] { PermissionsItemClick(PermissionsItem); });
    connect(SendCommandItem, &QAction::triggered, this, [this] { SendCommandItemClick(SendCommandItem); });
    ConnectFilters();
    ConnectRemoteEdit();
    ConnectTransferQueue();
    ConnectDesktopDrag();

    OnClick(Button2, &TForm1::Button2Click);
    OnClick(Button3, &TForm1::Button3Click);
    OnClick(Button6, &TForm1::Button6Click);
    OnClick(Button7, &TForm1::Button7Click);
    OnClick(Button8, &TForm1::Button8Click);
    OnClick(Button9, &TForm1::Button9Click);
    OnClick(Button14, &TForm1::Button14Click);

    ConnectEngineHandlers();
    ConnectKeys();
}

void TForm1::ConnectKeys() {
    const auto PaneKey = [this](QWidget* Pane, QKeySequence Key, auto Handler) {
        auto* Shortcut = new QShortcut(Key, Pane, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(Shortcut, &QShortcut::activated, this, [this, Pane, Handler] { (this->*Handler)(Pane); });
    };
    PaneKey(Panel2, Qt::Key_Backspace, &TForm1::RemoteParentKey);
    PaneKey(Panel2, Qt::Key_F5, &TForm1::Button15Click);
    PaneKey(Panel2, Qt::Key_Delete, &TForm1::RemoteDeleteKey);
    PaneKey(Panel2, Qt::Key_F2, &TForm1::Button12Click);
    PaneKey(Panel2, Qt::Key_F7, &TForm1::MkDirFTPBtnClick);
    PaneKey(Panel1, Qt::Key_Backspace, &TForm1::LocalParentKey);
    PaneKey(Panel1, Qt::Key_F5, &TForm1::Button14Click);
    PaneKey(Panel1, Qt::Key_Delete, &TForm1::Button9Click);
    PaneKey(Panel1, Qt::Key_F2, &TForm1::Button8Click);
    PaneKey(Panel1, Qt::Key_F7, &TForm1::Button2Click);
    PaneKey(this, QKeySequence(Qt::CTRL | Qt::Key_U), &TForm1::SpeedButton1Click);
    PaneKey(this, QKeySequence(Qt::CTRL | Qt::Key_D), &TForm1::SpeedButton2Click);
}

// OnFtpReady stays unassigned: the completion events say everything the window needs. They, and the
// session's end, reach the window through FRemoteJobs, which first gives them to a running job.
void TForm1::ConnectEngineHandlers() {
    Ftp1->OnFtpInfo = [this](TStarFtp* Sender, FtpInfo Info, const QByteArray& AddInfo) {
        Ftp1FtpInfo(Sender, Info, AddInfo);
    };
    Ftp1->OnFtpNeedInfo = [this](TStarFtp* Sender, TFtpInfoNeeded Need, QByteArray& Value) {
        Ftp1FtpNeedInfo(Sender, Need, Value);
    };
    Ftp1->OnFtpError = [this](TStarFtp* Sender, FtpError Error, const QByteArray& AddInfo) {
        Ftp1FtpError(Sender, Error, AddInfo);
    };
    Ftp1->OnLoggedIn = [this](TStarFtp* Sender) {
        Ftp1LoggedIn(Sender);
    };
    for (TNotifyEvent* Event : {&FRemoteJobs->OnDirectoryCreated, &FRemoteJobs->OnDirectoryChanged,
                                &FRemoteJobs->OnEntryDeleted, &FRemoteJobs->OnFileRenamed}) {
        *Event = [this](TStarFtp* Sender) {
            NeedNewFTPListing(Sender);
        };
    }
    FRemoteJobs->OnListingDone = [this](TStarFtp* Sender) {
        Ftp1ListingDone(Sender);
    };
    FRemoteJobs->OnFileStored = [this](TStarFtp* Sender) {
        Ftp1FileStored(Sender);
    };
    FRemoteJobs->OnFileReceived = [this](TStarFtp* Sender) {
        Ftp1FileReceived(Sender);
    };
    FRemoteJobs->OnFtpQuit = [this](TStarFtp* Sender) {
        Ftp1FtpQuit(Sender);
    };
    FRemoteJobs->OnPassive = [this] {
        return PassiveCheckBox->isChecked();
    };
    FRemoteJobs->OnLog = [this](const QString& Line) {
        Log->appendPlainText(Line);
    };
    FRemoteDelete->OnDone = [this](const QStringList& NotDeleted) {
        RemoteDeleteDone(NotDeleted);
    };
    FRemoteChmod->OnDone = [this](const QStringList& Refused, bool CutShort) {
        RemoteChmodDone(Refused, CutShort);
    };
    FRemoteJobs->OnCommandDone = [this](TStarFtp* Sender) {
        Ftp1CommandDone(Sender);
    };
    ConnectSecurityHandlers();
    ConnectSessionKeeper();
}

void TForm1::closeEvent(QCloseEvent* Event) {
    bool CanClose = true;
    FormCloseQuery(this, CanClose);
    if (CanClose)
        Event->accept();
    else
        Event->ignore();
}

// An open session is ended politely: the window stays until the engine reports that the connection
// is gone (Ftp1FtpQuit), which Quit guarantees within a short grace period whatever the server does.
// Edited copies whose changes have not reached the server stay on the disk, and the user hears where.
void TForm1::FormCloseQuery(QObject*, bool& CanClose) {
    if (const QList<QByteArray> Unsent = FRemoteEdit->UnsentCopies(); !Unsent.isEmpty() && !FClosing) {
        QStringList Shown;
        for (const QByteArray& Copy : Unsent)
            Shown << DisplayName(Copy);
        ShowMessage(this, QStringLiteral("These edited copies hold changes that have not reached the server; "
                                         "they stay where they are:\n%1")
                              .arg(Shown.join(QLatin1Char('\n'))));
    }
    FSessionKeeper->UserEnded();
    if (!Ftp1->Connected())
        return;
    Ftp1->Quit();
    CanClose = false;
    FClosing = true;
}

void TForm1::Button10Click(QObject*) {
    close();
}

// The session is gone, and with it the directory it was in. A job that was running heard of it first.
// A session the server ended keeps its lists on show under a line that says so; the next command
// connects again (ui/jobs/SessionKeeper.h).
void TForm1::Ftp1FtpQuit(TStarFtp*) {
    FListedDirectory.clear();
    FCommandReply.reset();
    RemotePath->hide();
    SetScreenCursor(crDefault);
    // A lost session's new login takes the certificate accepted for it.
    if (FSessionKeeper->SessionEnded())
        ShowSessionLost();
    else
        FAcceptedCertificate.clear();
    FRemoteEdit->SessionEnded();
    ShowSecurityState();
    if (FClosing)
        PostQuitMessage(0);
    else
        LoginSessionEnded();
}

void TForm1::SpeedButton3Click(QObject*) {
    GoToWeb1.SetAddress(Edit1->text());
    if (!GoToWeb1.Execute())
        ShowErrorBox(this, QStringLiteral("No internet connection.."));
}

// The item's data is its tag: 1 for the local lists, 2 for the remote lists.
void TForm1::Font1Click(QAction* Sender) {
    const int Tag = Sender->data().toInt();
    if (Tag == 1)
        fd1->setCurrentFont(DriveComboBox1->font());
    else if (Tag == 2)
        fd1->setCurrentFont(ListBox1->font());
    {
        TModalCursor Arrow;
        if (fd1->exec() != QDialog::Accepted)
            return;
    }
    const QFont Chosen = fd1->selectedFont();
    if (Tag == 1) {
        DriveComboBox1->setFont(Chosen);
        DirectoryListBox1->setFont(Chosen);
        FileListBox1->setFont(Chosen);
    } else if (Tag == 2) {
        ListBox1->setFont(Chosen);
        ListBox2->setFont(Chosen);
    }
}

void TForm1::ShowHelpTopic(int Context) {
    const QString File = FHelpFile.isEmpty() ? ApplicationHelpFile() : FHelpFile;
    if (FHelpViewer == nullptr)
        FHelpViewer = new THelpViewer(this);
    if (!FHelpViewer->ShowTopic(File, Context))
        ShowMessage(this,
                    QStringLiteral("The help file %1 was not found.").arg(THelpViewer::HelpFilePath(File)));
}

int TForm1::AskInput(const QString& Caption, const QString& PromptText, bool Masked, QByteArray& Answer,
                     const QString& Suggested) {
    InputForm.Input->setEchoMode(Masked ? QLineEdit::Password : QLineEdit::Normal);
    InputForm.CheckBox1->setChecked(Masked);
    InputForm.CheckBox1->setVisible(Masked);
    InputForm.setWindowTitle(Caption);
    InputForm.Prompt->setText(PromptText);
    InputForm.Input->setText(Suggested);
    InputForm.Input->selectAll();
    const int Result = InputForm.ShowModal();
    Answer = InputForm.Input->text().toUtf8();
    return Result;
}

void TForm1::ApplyPassive() {
    Ftp1->SetPassive(PassiveCheckBox->isChecked());
}

// After every command, whether the server accepted it or not: the listing shows what is there now.
void TForm1::NeedNewFTPListing(TStarFtp*) {
    ApplyPassive();
    Ftp1->GetListing();
}

// Each change of the mask re-reads the directory.
void TForm1::RefreshFileList() {
    FileListBox1->SetMask(QString());
    FileListBox1->SetMask(QStringLiteral("*.*"));
}

bool TForm1::ConfirmDeleting(const QString& Verb, const QStringList& Shown) {
    const QString What =
        Shown.size() == 1 ? Shown.constFirst() : QStringLiteral("these %1 entries").arg(Shown.size());
    return Confirm(this, QStringLiteral("Are you sure you want to %1 %2 ?").arg(Verb, What));
}

void TForm1::ReportNotDeleted(const QStringList& Failures) {
    if (Failures.isEmpty())
        return;
    ShowErrorBox(this, Failures.size() == 1 ? QStringLiteral("Could not delete %1").arg(Failures.constFirst())
                                            : QStringLiteral("Could not delete these %1 entries:\n%2")
                                                  .arg(Failures.size())
                                                  .arg(Failures.join(QLatin1Char('\n'))));
}

// The room below the panes is made high enough for the queue's rows and the log's lines, and the
// panel takes a little more than half of it, so that the log keeps its six lines at 1080p.
void TForm1::ShowQueuePanel() {
    if (!QueuePanel->isHidden())
        return;
    QueuePanel->show();
    // On a small screen, or a large scale factor, the room is what a little less than half the height
    // gives, so that the panel never opens as a sliver.
    const QList<int> Outer = Splitter4->sizes();
    const int Total = Outer.value(0) + Outer.value(1);
    const int Wanted = std::min(320, Total * 45 / 100);
    if (Outer.value(1) < Wanted)
        Splitter4->setSizes({Total - Wanted, Wanted});
    const int Below = Splitter4->sizes().value(1);
    Splitter5->setSizes({Below * 55 / 100, Below - Below * 55 / 100});
}
