// TForm1: the program's main window. The local computer on the left (drive selector, directory tree,
// file list and their buttons), the FTP server on the right (remote directories and files and their
// buttons), the copy strip between them, the protocol log below and the bottom bar with the session
// buttons and the web link. It owns the one FTP engine instance Ftp1, created with the window from its
// stored settings and destroyed with it, and uses the application's one TInputForm for its questions.
//
// The window is built in FtpmainLayout.cpp. The window's own behaviour is in Ftpmain.cpp: closing
// (politely quitting an open session first), the web link, the two "Font" menus and the help key, and
// with it the helpers the panes share: the input dialog, the passive setting, the listings after a
// change and the queue panel. The login's questions are in FtpmainLogin.cpp and the window's side of
// FTP over TLS in FtpmainSecurity.cpp. The remote pane and the session are in FtpmainRemote.cpp, the copy
// buttons in FtpmainTransfers.cpp, the local pane's buttons in FtpmainLocal.cpp; these three call only
// down into Ftpmain.cpp and the jobs, never into each other. The one thing one of them reads of another
// pane is the remote listing (FListedDirectory, ListBox2's rows and FListedFolderUniques), which the
// queue's runner asks for through the callbacks FtpmainTransfers.cpp gives it, and which a download of
// its folders takes along. Handlers are named after component and event,
// and the handlers of every control and engine event are connected in one place, ConnectHandlers.
//
// The remote jobs are objects of their own that know no widgets (ui/jobs/): the queue's runner, which
// moves the queued files on sessions of its own (FRunnerSessions, logged in as Ftp1 is), so that Ftp1
// stays free for browsing while the queue runs, and the Delete of several entries; so is the walk of
// the local folders chosen for upload, which reads the disk on a thread of its own. Ftp1's completion
// events and its end go to TRemoteJobs, which hands each to the job that started the operation, or,
// when none did, to the window's plain handler: the listing after a command, the listing's display,
// the end of a transfer the window started itself.
//
// Names from the server and from the local disk are bytes: each list item keeps its name's exact bytes
// (TListBox::NameRole, TEntryTableModel::NameRole) and those are what go back to the engine and the
// disk; the item's text only shows the name (ui/texts/EntryNames.h). Text the user types goes out as UTF-8.
//
// The window has two looks, chosen in its View menu: Classic, its own fixed colours whatever the
// desktop's, and System colours, the desktop's palette, light or dark, followed as it changes. The look
// and the window's state (size, maximized, splitters, local folder) are remembered between runs
// (FtpmainSettings.cpp); the program loads them at start and stores them at the end.
//
// What the file lists show (FtpmainFilters.cpp): hidden entries or not on either side, each pane's
// name filter, and the comparison of the two panes' folders; the remote file commands beyond the
// buttons (permissions, a raw command line) are the remote pane's, and editing a remote file in place
// is in FtpmainEdit.cpp.
//
// The application-wide wait cursor (ui/desktop/ScreenCursor.h) is the window's lock against starting a second
// remote command on Ftp1; the queue's transfers never take it. Everything runs on the user-interface
// thread.
#pragma once

#include "ftp/FtpTypes.h"
#include "ui/desktop/GoToWeb.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/sites/Sites.h"
#include "ui/views/EntryTable.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QCheckBox;
class QFontDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QToolButton;
class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class TFileView;
class TFolderView;
class THelpViewer;
class TInputForm;
class TLabel;
class TRemoteChmod;
class TRemoteEdit;
enum TRepeatRule : std::uint8_t;
class TLocalWalk;
class TRemoteDelete;
class TQueueStore;
class TRemoteJobs;
class TSessionKeeper;
class TRunnerSessions;
class TSplitter;
class TStarFtp;
class TTransferPanel;
class TTransferQueue;
class TTransferRunner;
class QMimeData;
struct TStartAddress;
struct TTlsCertificate;

enum TWindowLook {
    wlClassic,       // the window's own fixed colours, as it always looked
    wlSystemColours, // the desktop's palette, light or dark
};

class TForm1 : public QWidget {
public:
    explicit TForm1(TInputForm& InputForm, QWidget* Parent = nullptr);
    ~TForm1() override;

    // The log starts again empty when a text would take it past this many characters: enough for a
    // long session, little enough that the log stays quick.
    static constexpr int LogCapacity = 1024 * 1024;

    // Connects to the server of the command line (ui/texts/CommandLine.h), as Connect does but with what the
    // address gives preset on the engine: what it leaves out is asked, its path opened after the login.
    void ConnectToAddress(const TStartAddress& Address);
    // Connects to a stored site: its host, port, user, passive setting and remote folder are preset on
    // the engine, so only what it leaves out (the password) is asked; its local folder, when it can be
    // entered, becomes the local pane's.
    // A remembered password is read from the secret store; Password, when given, is used instead.
    void ConnectToSite(const TSite& Site, const QByteArray& Password = QByteArray());

    // The help topic and file the help key opens; the file is looked up beside the executable.
    int HelpContext() const { return FHelpContext; }
    const QString& HelpFile() const { return FHelpFile; }

    TWindowLook Look() const { return FLook; }
    void SetLook(TWindowLook Value);
    // The look, the window's state and the last session's host and user as stored by SaveSettings.
    // What was never stored stays as the window starts, so the first start looks as it always did; a
    // stored local folder that is gone is passed over.
    void LoadSettings(const QSettings& Settings);
    void SaveSettings(QSettings& Settings) const;
    // Keeps the transfer queue in the database at Path from now on (main.cpp passes the application's
    // data folder): the rows the last run left unfinished come back first, marked as such, and run on
    // Retry once connected to their server, or at once on that connection when the setting says so.
    void KeepQueueIn(const QString& Path);

    // Shows the queue panel, with room for a few rows, when it is still hidden; the first queued file
    // does so.
    void ShowQueuePanel();
    // The queue's own sessions, logged in as Ftp1 is once it has logged in.
    TRunnerSessions& RunnerSessions() { return *FRunnerSessions; }
    // Transfers run, or rows are still coming from the walk of local folders.
    bool TransfersPending() const;

    // Outer layout.
    QFrame* Panel3;             // bottom bar: session buttons, "Passive", web link, "Exit"
    QPlainTextEdit* Log;        // protocol log below the panes
    TSplitter* Splitter4;       // panes above, log below
    QFrame* Panel2;             // remote pane's frame
    TSplitter* Splitter3;       // local side with the copy strip | remote pane
    QFrame* Panel5;             // copy strip between the panes
    QFrame* Panel1;             // local pane's frame
    TSplitter* Splitter5;       // queue panel above, log below; the log alone until a file is queued
    TTransferPanel* QueuePanel; // the transfer queue: every file to move, the running one with its progress
    QLineEdit* Edit1;           // hidden; the web link's address

    // Local pane.
    QLabel* Panel8;                       // local caption "Local computer"
    QFrame* Panel4;                       // drive selector above the directory tree
    QFrame* Panel10;                      // strip holding the drive selector
    TDriveComboBox* DriveComboBox1;       // local drive selector
    TDirectoryListBox* DirectoryListBox1; // local directory tree
    TSplitter* Splitter2;                 // directory tree | local file list
    TFileListBox* FileListBox1;           // local file list
    QFrame* Panel6;                       // local button bar
    QPushButton* Button2;                 // local "MakeDir"
    QPushButton* Button3;                 // local "Remove" (the current directory)
    QPushButton* Button7;                 // local "Run"
    QPushButton* Button6;                 // local "View"
    QPushButton* Button8;                 // local "Rename": the current entry, however many are selected
    QPushButton* Button9;                 // local "Delete": every selected entry
    QPushButton* Button14;                // local "Refresh"

    // Remote pane.
    QLabel* Panel9;           // remote caption "FTP - server"
    QLabel* RemotePath;       // the server's current directory, shown once a listing has told it
    TFolderView* ListBox1;    // remote directories
    TSplitter* Splitter1;     // remote directories above, remote files below
    TFileView* ListBox2;      // remote folders and files, with their details
    QFrame* Panel7;           // remote button bar
    QPushButton* MkDirFTPBtn; // remote "MakeDir"
    QPushButton* RmDirFTPBtn; // remote "Remove"
    QPushButton* Button12;    // remote "Rename": the current row, however many are selected
    QPushButton* Button13;    // remote "Delete": every selected row
    QPushButton* Button15;    // remote "Refresh"

    // Copy strip.
    QToolButton* SpeedButton1; // right arrow: upload
    QLabel* Label1;            // "Copy" between the arrows
    QToolButton* SpeedButton2; // left arrow: download

    // Bottom bar.
    QPushButton* ConnectBtn;    // "Connect"
    QPushButton* Button11;      // "Disconnect"
    QPushButton* Button4;       // "Stop Transfer"
    QCheckBox* PassiveCheckBox; // "Passive": passive data connections, read at every listing and transfer
    QLabel* SecurityLabel;      // beside "Passive": the session's TLS version, or "Not encrypted"
    QFrame* Panel11;            // product name and web link
    TLabel* Label2;             // product name; a click opens the web link
    QToolButton* SpeedButton3;  // web link to the product page
    QLabel* Label3;             // hidden; the maker's e-mail address
    QFrame* Panel12;            // holds "Exit"
    QPushButton* Button10;      // "Exit"

    // The View menu. Its bar lies over the left end of the local caption, which is empty, so that the
    // panes keep their places.
    QMenuBar* MenuBar;
    QMenu* ViewMenu;
    QAction* ClassicLookItem;       // "Classic"
    QAction* SystemColoursLookItem; // "System colours"
    // The Sites menu beside it: its one item opens the site list (ui/sites/SitesDialog.h), kept in the
    // program's own settings.
    QMenu* SitesMenu;
    QAction* SitesItem; // "Sites..."

    // Non-visual components.
    const std::unique_ptr<TStarFtp> Ftp1; // the FTP engine
    TTransferQueue* TransferQueue;        // the files to move, several at once (FTransferRunner)
    TGoToWeb GoToWeb1;                    // opens the web link in the browser
    QMenu* pu1;                           // local lists' popup menu
    QAction* Font1;                       // its "Font": the local lists' font
    QMenu* pu2;                           // remote lists' popup menu
    QAction* MenuItem1;                   // its "Font": the remote lists' font
    QAction* DownloadAsItem;              // its "Download as...": the current remote file, to a chosen place
    QAction* PermissionsItem;             // its "Permissions...": SITE CHMOD of the selected rows
    QAction* SendCommandItem;             // its "Send command...": a command line as typed
    QAction* EditItem;                    // its "Edit": the current remote file edited in place
    QAction* EditorItem;                  // its "Editor...": the program "Edit" opens files with

    // What the lists show (FtpmainFilters.cpp): in the View menu, and each pane's name filter at the
    // end of its button bar.
    QAction* ShowHiddenLocalItem;  // "Show hidden files" of the local pane
    QAction* ShowHiddenRemoteItem; // "Show hidden files" of the remote pane
    QAction* CompareItem;          // "Compare folders": marks in both panes
    QLineEdit* LocalFilter;
    QLineEdit* RemoteFilter;
    QFontDialog* fd1; // the font dialog of both "Font" items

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
    void CreateViewMenu();
    void CreateSitesMenu();
    void DescribeControls();
    void LoadFtp1Settings();
    // The stored size and place fitted to the available area of the screen (ui/desktop/ScreenFit.h).
    QRect FittedGeometry(QSize Size, const QVariant& Position) const;
    void ConnectHandlers();
    void ConnectEngineHandlers();
    // The keys of the panes (Enter, Backspace, F2, F5, F7, Delete) act in the pane that has the focus;
    // Ctrl+U and Ctrl+D are the copy arrows.
    void ConnectKeys();

    // The window's own handlers.
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void Button10Click(QObject* Sender);
    void SpeedButton3Click(QObject* Sender);
    void Font1Click(QAction* Sender);
    void Ftp1FtpQuit(TStarFtp* Sender);
    void ShowHelpTopic(int Context);

    // Shared by the pane files (Ftpmain.cpp).
    // Sets the input dialog up for one question (caption, prompt, empty input, masking), shows it and
    // returns its modal result; Answer gets the input's text, as UTF-8, whatever the result.
    // Suggested is the input's text at the start, empty unless the window has something to offer.
    int AskInput(const QString& Caption, const QString& PromptText, bool Masked, QByteArray& Answer,
                 const QString& Suggested = QString());
    // Whether the next data connection is passive: the check box's state, given to the engine.
    void ApplyPassive();
    // The server's current directory listed again: after the login, every remote command and an upload.
    void NeedNewFTPListing(TStarFtp* Sender);
    // Re-reads the local file list after the disk changed.
    void RefreshFileList();
    // The one question before a Delete, with Verb ("delete", "remove"): the entry's name (as shown)
    // when there is one, their count when there are several.
    bool ConfirmDeleting(const QString& Verb, const QStringList& Shown);
    // The one message after a Delete that left entries, each as "name: why".
    void ReportNotDeleted(const QStringList& Failures);

    // The login's questions (FtpmainLogin.cpp): the engine asks for what it was not given; Cancel at
    // any of them ends the attempt with nothing more sent, and a refused password is asked again.
    void StartLogin();
    void Ftp1FtpNeedInfo(TStarFtp* Sender, TFtpInfoNeeded Need, QByteArray& Value);
    void CancelLogin(const QString& Question);
    // Whether an error ends the login quietly (the user cancelled) or brings the password question
    // again; false when it is the user's to read.
    bool LoginErrorHandled(FtpError Error);
    // The session is gone: a refused password connects again to ask it; anything else ends the login.
    void LoginSessionEnded();

    // Remote pane and session (FtpmainRemote.cpp).
    void ConnectBtnClick(QObject* Sender);
    void SitesItemClick(QAction* Sender);
    // After the login: the host and user are remembered as the next questions' suggestions, and the
    // listing follows.
    void Ftp1LoggedIn(TStarFtp* Sender);
    void Button11Click(QObject* Sender);
    void ListBox1DblClick(QObject* Sender);
    // Enter or a double click on a row of the remote detail list: a folder is entered.
    void ListBox2RowActivated(QObject* Sender, int Row);
    // Backspace in the remote pane: the parent directory.
    void RemoteParentKey(QObject* Sender);
    // Delete in the remote pane: the folder list's selected folders, or the detail list's rows.
    void RemoteDeleteKey(QObject* Sender);
    // Deletes the entries of the server's current directory after one confirmation (TRemoteDelete);
    // then one listing and one message for every entry the server refused.
    void DeleteRemoteEntries(const QList<TEntryRow>& Entries);
    void RemoteDeleteDone(const QStringList& NotDeleted);
    void MkDirFTPBtnClick(QObject* Sender);
    void RmDirFTPBtnClick(QObject* Sender);
    void Button12Click(QObject* Sender);
    void Button13Click(QObject* Sender);
    void Button15Click(QObject* Sender);
    void Ftp1ListingDone(TStarFtp* Sender);
    // One remote list shows the listing; once both do, the listing's command has ended.
    void RemoteListFilled(QObject* Sender);
    void Ftp1FtpInfo(TStarFtp* Sender, FtpInfo Info, const QByteArray& AddInfo);
    void Ftp1FtpError(TStarFtp* Sender, FtpError Error, const QByteArray& AddInfo);
    void AppendToLog(const QByteArray& Text);
    void PermissionsItemClick(QAction* Sender);
    void RemoteChmodDone(const QStringList& Refused, bool CutShort);
    void SendCommandItemClick(QAction* Sender);
    void Ftp1CommandDone(TStarFtp* Sender);

    // Edit in place (FtpmainEdit.cpp).
    void ConnectRemoteEdit();
    void EditItemClick(QAction* Sender);
    void EditorItemClick(QAction* Sender);
    bool OpenEditedCopy(const QByteArray& LocalPath);

    // What the lists show (FtpmainFilters.cpp).
    void CreateFilters();
    void ConnectFilters();
    // The remote side's hidden entries follow the item: asked of the server where it can list them,
    // otherwise the log says it cannot.
    void ShowHiddenRemoteChanged();
    void SayIfHiddenUnlisted();
    void UpdateComparison();

    // The session's upkeep (FtpmainSession.cpp): reconnecting a session the server ended, and the
    // keep-alive.
    void ConnectSessionKeeper();
    // Runs a command of the window's own on the session, connecting again first when the server has
    // ended it; the command holds what the user chose, so that a repeat asks nothing again.
    void RunOnSession(const std::function<void()>& Command);
    void RunOnSession(const std::function<void()>& Command, TRepeatRule Rule);
    // The remote caption says the session is gone and why, above the lists kept on show.
    void ShowSessionLost();

    // FTP over TLS (FtpmainSecurity.cpp).
    void ConnectSecurityHandlers();
    void Ftp1TlsRefused(TStarFtp* Sender, bool& ContinuePlain);
    void Ftp1CertificateCheck(TStarFtp* Sender, const TTlsCertificate& Certificate, bool& Accept);
    void ShowSecurityState();

    // Transfers (FtpmainTransfers.cpp).
    void ConnectTransferQueue();
    void SpeedButton1Click(QObject* Sender);
    void SpeedButton2Click(QObject* Sender);
    void DownloadAsItemClick(QAction* Sender);
    // Local files and folders dropped on the remote file list, from the local pane or the desktop.
    void ListBox2Dropped(QObject* Sender, const QMimeData* Data);
    // Remote rows dropped on the local file list.
    void FileListBox1Dropped(QObject* Sender, const QMimeData* Data);
    // Queues the local files and folders (each folder with everything in it) for upload into the
    // server's current directory, and remote rows for download into the local pane's folder.
    void QueueUploads(const QList<QByteArray>& LocalPaths);
    void QueueDownloads(const QList<TEntryRow>& Entries);
    // Remote rows dragged onto the desktop's file manager: queued for download into the folder it
    // chose; false, with the reason in the log, when they cannot be.
    void ConnectDesktopDrag();
    bool QueueDesktopDrop(const QList<TEntryRow>& Entries, const QByteArray& Folder);
    // The runner's questions about the remote pane, and the end of a queue's run.
    void ConnectTransferRunner();
    void TransferRunEnded(bool RemoteStale);
    // The runner's sessions log in as Ftp1 did, with the certificate the user accepted for it.
    void StartRunnerSessions();
    void SpeedLimitChanged(bool Download, int KibPerSecond);
    // What a finished transfer changed shows again: the local lists at once, the remote listing once
    // Ftp1 is free.
    void RefreshAfterTransfers();
    // The queue's number of connections, from the panel and into the settings.
    void TransferSessionsChanged(int Count);
    // Whether the copy buttons, a drop or "Download as..." may queue now: a session is open and has
    // named the directory it lists, where the queued names start.
    bool MayQueue() const;
    // The rows start from the directory the remote pane lists.
    QList<TTransferItem> FromListedDirectory(QList<TTransferItem> Items) const;
    // The session the queue runs on: its server after the login, its directory after each listing.
    void SetQueueSite(const QByteArray& Directory);
    // Rows for a lost session wait for its new login.
    void AddToQueue(const QList<TTransferItem>& Items);
    void Button4Click(QObject* Sender);
    // A transfer the window started itself, not queued (the engine driven directly), ended.
    void Ftp1FileStored(TStarFtp* Sender);
    void Ftp1FileReceived(TStarFtp* Sender);

    // Local pane (FtpmainLocal.cpp).
    // Enter or a double click on a row of the local file list: a folder is entered.
    void FileListBox1RowActivated(QObject* Sender, int Row);
    // Backspace in the local pane: the parent directory.
    void LocalParentKey(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Button9Click(QObject* Sender);
    void Button14Click(QObject* Sender);

    TInputForm& InputForm;
    bool FClosing = false;
    TWindowLook FLook = wlClassic;
    // Every control that has colours of its own in the Classic look, with those colours: System colours
    // drops them, Classic gives them back.
    QList<std::pair<QPointer<QWidget>, QPalette>> FClassicPalettes;
    // The host and user of the last session that logged in, offered by the Hostname and User ID
    // questions; stored with the window's settings.
    TLastSession FLastSession;
    // The login under way, from Connect until the server accepts it or the attempt ends. What the user
    // allowed for this attempt only (plain FTP, a certificate for this connection) holds through its
    // password questions and is never stored.
    struct TLoginAttempt {
        bool Running = false;
        bool Cancelled = false;        // the user cancelled or refused a question: the end repeats nothing
        bool AskPasswordAgain = false; // the server refused the password: connect again and ask it
        int PasswordsRefused = 0;
        bool PlainAllowed = false;
        QByteArray AcceptedSha256;
    };
    static constexpr int PasswordTries = 3;
    TLoginAttempt FLogin;
    // The user accepted plain text for the session: a new login after the server ended it goes on
    // without asking again (as it does with FAcceptedCertificate).
    bool FPlainAccepted = false;
    // The directory of the last listing of the window's own, as the engine knew it when the listing
    // ended (its CurrentDirectory: a PWD's, or where a CWD led): shown above the remote lists, and where
    // the queue's remote names start. A job's listing (a folder walk) leaves it alone.
    QByteArray FListedDirectory;
    // The unique fact of each folder of that listing that gave one (MLSD), by name: a folder's download
    // takes it along, so that its walk knows the folder when a link inside leads back to it.
    QHash<QByteArray, QByteArray> FListedFolderUniques;
    // The certificate the user accepted for Ftp1's session although it did not verify; the runner's
    // sessions take that one and no other.
    QByteArray FAcceptedCertificate;
    // Transfers changed the local disk or the directory the remote pane lists; shown again at the
    // next tick of FPaneRefresh, so that a queue of small files does not list after each one.
    bool FLocalStale = false;
    bool FRemoteStale = false;
    QTimer FPaneRefresh;
    // A run of the queue changed the remote side, and the listing waits for the walk of local folders
    // that goes on.
    bool FRemoteStaleAfterWalk = false;
    // The remote lists still filling with the last listing.
    int FRemoteListsFilling = 0;
    // The setting: the rows left from the last run start on a connection to their server by
    // themselves; and that a login is waiting for its first listing to do so.
    bool FResumeQueueOnConnect = false;
    bool FResumeQueuePending = false;
    // Seconds of quiet before a keep-alive NOOP; 0, the default, sends none (a setting).
    int FKeepAliveSeconds = 0;
    int FHelpContext = 10;
    QString FHelpFile;
    THelpViewer* FHelpViewer = nullptr;

    // The remote jobs (ui/jobs/). Declared last, so that they go before everything they use.
    std::unique_ptr<TRemoteJobs> FRemoteJobs;
    std::unique_ptr<TRunnerSessions> FRunnerSessions;
    std::unique_ptr<TTransferRunner> FTransferRunner;
    std::unique_ptr<TRemoteDelete> FRemoteDelete;
    std::unique_ptr<TQueueStore> FQueueStore;
    std::unique_ptr<TSessionKeeper> FSessionKeeper;
    std::unique_ptr<TRemoteChmod> FRemoteChmod;
    // The remote files being edited, with their private copies, which go with the window.
    std::unique_ptr<TRemoteEdit> FRemoteEdit;
    // The program "Edit" opens copies with; empty: the desktop's default application for the type.
    QString FEditor;
    // The reply to the user's command line, gathered as it arrives; empty while none runs.
    std::optional<QByteArray> FCommandReply;
    // The walks of local folders chosen for upload, off this thread.
    std::unique_ptr<TLocalWalk> FLocalWalk;
};
