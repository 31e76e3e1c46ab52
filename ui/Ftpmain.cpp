// TForm1's handlers: which control and engine event calls which, and the window's own behaviour
// (closing, the web link, the "Font" menus, the help key).
#include "ui/Ftpmain.h"

#include "ftp/Ftp.h"
#include "net/MessageLoop.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/FileControls.h"
#include "ui/HelpViewer.h"
#include "ui/MessageBoxes.h"
#include "ui/ScreenCursor.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

void TForm1::ConnectHandlers() {
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(Button10); });
    connect(Label2, &TLabel::clicked, this, [this] { SpeedButton3Click(Label2); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(SpeedButton3); });
    for (QAction* Item : {Font1, MenuItem1})
        connect(Item, &QAction::triggered, this, [this, Item] { Font1Click(Item); });

    Ftp1->OnFtpQuit = [this](TStarFtp* Sender) {
        Ftp1FtpQuit(Sender);
    };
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
// is gone (Ftp1FtpQuit). A Quit refused because a command is running leaves FClosing set, so the
// program still ends when that connection goes.
void TForm1::FormCloseQuery(QObject*, bool& CanClose) {
    if (!Ftp1->Connected())
        return;
    Ftp1->Quit();
    CanClose = false;
    FClosing = true;
}

void TForm1::Button10Click(QObject*) {
    close();
}

void TForm1::Ftp1FtpQuit(TStarFtp*) {
    SetScreenCursor(crDefault);
    if (FClosing)
        PostQuitMessage(0);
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
