// TForm1: the program's main window. The local computer on the left (drive selector, directory tree,
// file list and their buttons), the FTP server on the right (remote directories and files and their
// buttons), the copy strip between them, the protocol log below and the bottom bar with the session
// buttons and the web link. It owns the one FTP engine instance Ftp1, created with the window from its
// stored settings and destroyed with it, and uses the application's one TInputForm for its questions.
//
// The window's own behaviour lives here: closing (politely quitting an open session first), the web
// link, the two "Font" menus and the help key. Handlers are named after component and event, and the
// handlers of every control and engine event are connected in one place, ConnectHandlers.
//
// The application-wide wait cursor (ui/ScreenCursor.h) is the window's lock against starting a second
// remote command. Everything runs on the user-interface thread.
#pragma once

#include "ui/GoToWeb.h"

#include <QWidget>
#include <memory>

class QAction;
class QFontDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QToolButton;
class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class THelpViewer;
class TInputForm;
class TLabel;
class TListBox;
class TStarFtp;

class TForm1 : public QWidget {
public:
    explicit TForm1(TInputForm& InputForm, QWidget* Parent = nullptr);
    ~TForm1() override;

    // The help topic and file the help key opens; the file is looked up beside the executable.
    int HelpContext() const { return FHelpContext; }
    const QString& HelpFile() const { return FHelpFile; }

    // Outer layout.
    QFrame* Panel3;
    QPlainTextEdit* Log;
    QSplitter* Splitter4;
    QFrame* Panel2;
    QSplitter* Splitter3;
    QFrame* Panel5;
    QFrame* Panel1;
    TLabel* ByteCounter;
    QLineEdit* Edit1;

    // Local pane.
    QLabel* Panel8;
    QFrame* Panel4;
    QFrame* Panel10;
    TDriveComboBox* DriveComboBox1;
    TDirectoryListBox* DirectoryListBox1;
    QSplitter* Splitter2;
    TFileListBox* FileListBox1;
    QFrame* Panel6;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button7;
    QPushButton* Button6;
    QPushButton* Button8;
    QPushButton* Button9;
    QPushButton* Button14;

    // Remote pane.
    QLabel* Panel9;
    TListBox* ListBox1;
    QSplitter* Splitter1;
    TListBox* ListBox2;
    QFrame* Panel7;
    QPushButton* MkDirFTPBtn;
    QPushButton* RmDirFTPBtn;
    QPushButton* Button12;
    QPushButton* Button13;
    QPushButton* Button15;

    // Copy strip.
    QToolButton* SpeedButton1;
    QLabel* Label1;
    QToolButton* SpeedButton2;

    // Bottom bar.
    QPushButton* ConnectBtn;
    QPushButton* Button11;
    QPushButton* Button4;
    QFrame* Panel11;
    TLabel* Label2;
    QToolButton* SpeedButton3;
    QLabel* Label3;
    QFrame* Panel12;
    QPushButton* Button10;

    // Non-visual components.
    const std::unique_ptr<TStarFtp> Ftp1;
    TGoToWeb GoToWeb1;
    QMenu* pu1;
    QAction* Font1;
    QMenu* pu2;
    QAction* MenuItem1;
    QFontDialog* fd1;

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    // Building the window (FtpmainLayout.cpp).
    void CreateLocalPane();
    void CreateRemotePane();
    void CreateCopyStrip();
    void CreateBottomBar();
    void CreateLog();
    void ArrangePanes();
    void CreateNonVisualComponents();
    void LoadFtp1Settings();
    void ConnectHandlers();

    // The window's own handlers.
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void Button10Click(QObject* Sender);
    void SpeedButton3Click(QObject* Sender);
    void Font1Click(QAction* Sender);
    void Ftp1FtpQuit(TStarFtp* Sender);
    void ShowHelpTopic(int Context);

    TInputForm& InputForm;
    bool FClosing = false;
    int FHelpContext = 10;
    QString FHelpFile;
    THelpViewer* FHelpViewer = nullptr;
};
