// Transfers: the copy buttons put the selected files into the transfer queue (uploads into the server's
// current directory, downloads into the local pane's current folder), "Download as..." downloads the
// current remote file to a place chosen in a save dialog, "Stop Transfer" stops the running ones. The
// queue (ui/jobs/TransferQueue.h) moves several files at once, each row started by its runner
// (ui/jobs/TransferRunner.h) on sessions of its own (ui/jobs/RunnerSessions.h), logged in as Ftp1 is:
// Ftp1 stays free for browsing meanwhile. This file gives the runner its login, answers its questions
// about the remote pane and shows again what the transfers changed. An existing target is one question
// (ui/views/TransferPanel.h). The passive setting and the re-reading of the lists are the window's
// shared helpers in Ftpmain.cpp. Remote rows dropped on the desktop's file manager download into the
// folder it names (ui/desktop/DesktopDrag.h).
#include "ftp/Ftp.h"
#include "ui/desktop/DesktopDrag.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/desktop/Settings.h"
#include "ui/disk/LocalDisk.h"
#include "ui/jobs/LocalWalk.h"
#include "ui/jobs/QueueStore.h"
#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/RunnerSessions.h"
#include "ui/jobs/SessionKeeper.h"
#include "ui/jobs/TransferItems.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/jobs/TransferRunner.h"
#include "ui/texts/EntryNames.h"
#include "ui/views/Controls.h"
#include "ui/views/FileControls.h"
#include "ui/views/FileView.h"
#include "ui/views/TransferPanel.h"
#include "ui/window/Ftpmain.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QMetaObject>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QSpinBox>
#include <utility>

namespace {

// Often enough that the panes follow a queue, seldom enough that listing costs it nothing.
constexpr int PaneRefreshMs = 1000;

// Each row under the last part of its name in Folder, a folder with its unique fact; rows with no
// usable local name are passed over.
QList<TTransferItem> DownloadItems(const QList<TEntryRow>& Entries, const QByteArray& Folder,
                                   const QHash<QByteArray, QByteArray>& FolderUniques) {
    QList<TTransferItem> Items;
    for (const TEntryRow& Entry : Entries) {
        const QByteArray LocalName = LocalNameFor(Entry.Name);
        if (!LocalName.isEmpty()) {
            Items.append(DownloadItem(Entry.IsDir, Entry.Size, JoinPath(Folder, LocalName), Entry.Name,
                                      FolderUniques.value(Entry.Name)));
            Items.last().Modified = Entry.Modified;
            Items.last().ModifiedExact = Entry.ModifiedExact;
        }
    }
    return Items;
}

} // namespace

void TForm1::KeepQueueIn(const QString& Path) {
    FQueueStore = std::make_unique<TQueueStore>(Path);
    FQueueStore->OnError = [this](const QString& Message) {
        AppendToLog(Message.toUtf8());
    };
    if (!FQueueStore->IsOpen()) {
        AppendToLog(FQueueStore->Error().toUtf8());
        return;
    }
    const QList<TTransferItem> Kept = FQueueStore->Load();
    TransferQueue->Restore(Kept);
    FQueueStore->Watch(*TransferQueue);
    if (Kept.isEmpty())
        return;
    ShowQueuePanel();
    AppendToLog(
        QStringLiteral("Transfers left unfinished last time are back in the queue (%1); Retry goes on "
                       "with them once connected to their server.")
            .arg(Kept.size())
            .toUtf8());
}

// The server and login as the engine has them after the login, the password left out.
void TForm1::SetQueueSite(const QByteArray& Directory) {
    TransferQueue->SetSite(
        {Ftp1->FtpServer(), Ftp1->FtpPort(), Ftp1->UserName(), int(Ftp1->Security()), Directory});
}

void TForm1::ConnectTransferQueue() {
    FLocalWalk->OnRows = [this](const QList<TTransferItem>& Rows) {
        TransferQueue->Add(Rows);
    };
    // Rows that all arrived settled (a pipe chosen alone) start no run, and a run that ended while
    // the walk went on waited for it.
    FLocalWalk->OnIdle = [this] {
        if (!TransferQueue->Active() && !TransferQueue->Retrying())
            TransferRunEnded(false);
    };
    TransferQueue->OnConflict = [this](const TTransferItem& Item, std::int64_t TargetSize, bool CanResume,
                                       bool& ApplyToAll) {
        return AskTransferConflict(this, Item, TargetSize, CanResume, ApplyToAll);
    };
    ConnectTransferRunner();
    const std::unique_ptr<QSettings> Settings = OpenSettings();
    TRetryPolicy Retries;
    Retries.Count = LoadRetryCount(*Settings);
    Retries.FirstDelay = LoadRetryDelaySeconds(*Settings);
    TransferQueue->SetRetryPolicy(Retries);
    const int Sessions = LoadTransferSessions(*Settings);
    FTransferRunner->SetSessionLimit(Sessions);
    QueuePanel->SessionsBox->setValue(Sessions);
    connect(QueuePanel->SessionsBox, &QSpinBox::valueChanged, this,
            [this](int Count) { TransferSessionsChanged(Count); });
    for (const bool Download : {true, false}) {
        QSpinBox* Box = Download ? QueuePanel->DownloadLimitBox : QueuePanel->UploadLimitBox;
        Box->setValue(LoadSpeedLimit(*Settings, Download));
        SpeedLimitChanged(Download, Box->value());
        connect(Box, &QSpinBox::valueChanged, this, [this, Download](int KibPerSecond) {
            SpeedLimitChanged(Download, KibPerSecond);
            const std::unique_ptr<QSettings> Settings = OpenSettings();
            SaveSpeedLimit(*Settings, Download, KibPerSecond);
        });
    }
    FPaneRefresh.setSingleShot(true);
    FPaneRefresh.setInterval(PaneRefreshMs);
    connect(&FPaneRefresh, &QTimer::timeout, this, [this] { RefreshAfterTransfers(); });
}

void TForm1::TransferSessionsChanged(int Count) {
    FTransferRunner->SetSessionLimit(Count);
    const std::unique_ptr<QSettings> Settings = OpenSettings();
    SaveTransferSessions(*Settings, Count);
}

// One budget for all the queue's connections, the browsing connection too when the rows go on it.
void TForm1::SpeedLimitChanged(bool Download, int KibPerSecond) {
    TRateLimiter& Limiter = Download ? FRunnerSessions->DownloadLimiter() : FRunnerSessions->UploadLimiter();
    Limiter.SetBytesPerSecond(std::int64_t{KibPerSecond} * 1024);
}

// A session that went on in plain text after the user allowed it runs its transfers so too; one that
// was encrypted requires it.
void TForm1::StartRunnerSessions() {
    TSessionLogin Login;
    Login.Host = Ftp1->FtpServer();
    Login.Port = Ftp1->FtpPort();
    if (Ftp1->Security() == ftpsecImplicitTls)
        Login.Security = ftpsecImplicitTls;
    else
        Login.Security = Ftp1->TlsProtocol().isEmpty() ? ftpsecPlain : ftpsecTlsRequired;
    Login.TlsVersion = Ftp1->TlsVersion();
    Login.User = Ftp1->UserName();
    Login.Password = Ftp1->UserPassword();
    Login.Account = Ftp1->UserAccount();
    Login.TrustedCertificates = Ftp1->TrustedCertificates();
    Login.AcceptedCertificate = FAcceptedCertificate;
    Login.TimeOutReply = Ftp1->TimeOutReply();
    if (!(FRunnerSessions->Login() == Login))
        FRunnerSessions->SetLogin(Login);
}

// The queue's remote names start in the directory the remote pane listed when they were queued, and
// that listing tells what is there. The queue takes the wait cursor only when its rows go on Ftp1 (a
// server that takes no second connection): Ftp1 is busy with them then, and the window's commands wait.
void TForm1::ConnectTransferRunner() {
    FTransferRunner->SetBrowsingConnection(FRemoteJobs.get());
    FTransferRunner->OnBrowsingFree = [] {
        return !RemoteCommandRunning();
    };
    FTransferRunner->OnBrowsingBusy = [](bool Busy) {
        SetScreenCursor(Busy ? crHourGlass : crDefault);
    };
    FTransferRunner->OnLog = [this](const QString& Line) {
        Log->appendPlainText(Line);
    };
    SetOnScreenCursorReleased([this] { FTransferRunner->BrowsingFreed(); });
    FRunnerSessions->OnPassive = [this] {
        return PassiveCheckBox->isChecked();
    };
    FRunnerSessions->OnLog = [this](int Session, const QByteArray& Text) {
        // The engine reports some replies with no text; the browsing session's log leaves those out too.
        if (!Text.trimmed().isEmpty())
            AppendToLog('[' + QByteArray::number(Session) + "] " + Text);
    };
    FTransferRunner->OnListedDirectory = [this] {
        return FListedDirectory;
    };
    FTransferRunner->OnListedEntries = [this] {
        // Every row, those that hidden entries and the name filter leave out too: what is not shown
        // is there all the same, and must not be overwritten unasked.
        TRemoteFolder Listed;
        for (const TEntryRow& Row : ListBox2->Entries()->AllRows())
            Listed.insert(Row.Name, {Row.IsDir, Row.Size, Row.Modified});
        return Listed;
    };
    FTransferRunner->OnRowDone = [this](const TTransferItem& Item) {
        if (Item.Direction == tdDownload)
            FLocalStale = true;
        else if (Item.RemoteHome == FListedDirectory && !Item.RemoteName.contains('/'))
            FRemoteStale = true;
        if ((FLocalStale || FRemoteStale) && !FPaneRefresh.isActive())
            FPaneRefresh.start();
    };
    FTransferRunner->OnRunEnded = [this](bool RemoteStale) {
        TransferRunEnded(RemoteStale);
    };
}

// Each selected file keeps its own name, without any of its local directory, in the server's current
// directory; a selected folder goes with everything in it.
void TForm1::SpeedButton1Click(QObject*) {
    QList<QByteArray> Paths;
    for (const TEntryRow& Entry : FileListBox1->SelectedEntries())
        Paths.append(JoinPath(FileListBox1->Directory(), Entry.Name));
    QueueUploads(Paths);
}

// Each selected file goes into the local pane's current folder under the last part of its name.
void TForm1::SpeedButton2Click(QObject*) {
    QueueDownloads(ListBox2->SelectedEntries());
}

void TForm1::ListBox2Dropped(QObject*, const QMimeData* Data) {
    QList<QByteArray> Paths;
    for (const QUrl& Url : Data->urls())
        if (const QByteArray Path = UrlLocalPath(Url); !Path.isEmpty())
            Paths.append(Path);
    QueueUploads(Paths);
}

void TForm1::FileListBox1Dropped(QObject*, const QMimeData* Data) {
    QueueDownloads(RemoteEntriesFromData(Data->data(QString::fromLatin1(RemoteEntriesMime))));
}

QList<TTransferItem> TForm1::FromListedDirectory(QList<TTransferItem> Items) const {
    for (TTransferItem& Item : Items)
        Item.RemoteHome = FListedDirectory;
    return Items;
}

// Files join a queue that is running. The local disk is looked at by the walk's own thread
// (ui/jobs/LocalWalk.h), and the rows join the queue as it finds them, from the directory listed now.
void TForm1::QueueUploads(const QList<QByteArray>& LocalPaths) {
    if (!MayQueue())
        return;
    QList<TUploadChoice> Choices;
    for (const QByteArray& Path : LocalPaths)
        if (const QByteArray Name = FileNamePart(Path); !Name.isEmpty())
            Choices.append({Path, Name, FListedDirectory});
    if (Choices.isEmpty())
        return;
    const auto Walk = [this, Choices] {
        ShowQueuePanel();
        FLocalWalk->Walk(Choices);
    };
    if (Ftp1->Connected()) {
        Walk();
        return;
    }
    RunOnSession([this, Walk] {
        Walk();
        FSessionKeeper->Ended();
    });
}

void TForm1::QueueDownloads(const QList<TEntryRow>& Entries) {
    if (!MayQueue())
        return;
    const QList<TTransferItem> Items =
        DownloadItems(Entries, FileListBox1->Directory(), FListedFolderUniques);
    if (Items.isEmpty())
        return;
    AddToQueue(Items);
}

// The drag data of remote rows also offers them to the desktop's file manager. The drag may end after
// the window has gone, so the data holds the window by a guarded pointer.
void TForm1::ConnectDesktopDrag() {
    ListBox2->Entries()->OnNewRemoteDragData = [this](const QList<TEntryRow>& Rows) {
        TDesktopDrop Drop;
        Drop.OnSave = [Form = QPointer<TForm1>(this), Rows](const QByteArray& Folder) {
            return Form != nullptr && Form->QueueDesktopDrop(Rows, Folder);
        };
        Drop.OnRefused = [Form = QPointer<TForm1>(this)](const QString& Message) {
            if (Form != nullptr)
                Form->Log->appendPlainText(Message);
        };
        return NewDesktopDragData(FileNamePart(Rows.constFirst().Name), std::move(Drop));
    };
}

// The file manager waits for the answer while the queue may first ask about an existing file, so the
// rows join the queue right after the answer; what could refuse them is settled before it.
bool TForm1::QueueDesktopDrop(const QList<TEntryRow>& Entries, const QByteArray& Folder) {
    const QString NotDownloaded =
        QStringLiteral("The files dropped on the file manager were not downloaded: %1.");
    if (!Ftp1->Connected()) {
        Log->appendPlainText(NotDownloaded.arg(QStringLiteral("there is no connection")));
        return false;
    }
    if (!MayQueue()) {
        Log->appendPlainText(NotDownloaded.arg(QStringLiteral("the server did not say where it is")));
        return false;
    }
    const QList<TTransferItem> Items =
        FromListedDirectory(DownloadItems(Entries, Folder, FListedFolderUniques));
    if (Items.isEmpty()) {
        Log->appendPlainText(NotDownloaded.arg(QStringLiteral("none of their names can be a local file's")));
        return false;
    }
    QMetaObject::invokeMethod(
        this,
        [this, Items] {
            ShowQueuePanel();
            TransferQueue->Add(Items);
        },
        Qt::QueuedConnection);
    return true;
}

// The save dialog asks before it replaces an existing file, so the queue asks nothing more; cancelling
// it starts nothing.
void TForm1::DownloadAsItemClick(QAction*) {
    if (!MayQueue() || !ListBox2->HasSelection())
        return;
    const TEntryRow Entry = ListBox2->Entries()->Row(ListBox2->currentRow());
    if (Entry.IsDir)
        return;
    TTransferItem Item;
    Item.Direction = tdDownload;
    Item.RemoteName = Entry.Name;
    Item.RemoteHome = FListedDirectory;
    Item.Size = Entry.Size;
    Item.TargetChosen = true;
    {
        QFileDialog SaveDialog(this);
        SaveDialog.setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog.setFileMode(QFileDialog::AnyFile);
        SaveDialog.selectFile(DisplayName(LocalNameFor(Entry.Name)));
        TModalCursor Arrow;
        if (SaveDialog.exec() != QDialog::Accepted || SaveDialog.selectedFiles().isEmpty())
            return;
        Item.LocalPath = QFile::encodeName(SaveDialog.selectedFiles().constFirst());
    }
    AddToQueue({Item});
}

// Works at any time; each engine ends its transfer with its usual completion event, and the rows
// waiting for their retry end too.
void TForm1::Button4Click(QObject*) {
    if (TransferQueue->Active() || TransferQueue->Retrying())
        TransferQueue->StopRunning();
    else
        Ftp1->AbortTransfer();
}

// Rows for a session the server ended wait for the new login, which goes back into the directory
// their names start in; once they are queued, the queue itself deals with what happens to them.
void TForm1::AddToQueue(const QList<TTransferItem>& Items) {
    const auto Add = [this, Items] {
        ShowQueuePanel();
        TransferQueue->Add(FromListedDirectory(Items));
    };
    if (Ftp1->Connected()) {
        Add();
        return;
    }
    RunOnSession([this, Add] {
        Add();
        FSessionKeeper->Ended();
    });
}

bool TForm1::TransfersPending() const {
    return TransferQueue->Active() || TransferQueue->Retrying() || FLocalWalk->Walking();
}

bool TForm1::MayQueue() const {
    return (Ftp1->Connected() && !FListedDirectory.isEmpty()) || FSessionKeeper->Lost();
}

// The run may have changed more than its rows tell (a folder made inside the listed directory, a
// failed upload that left part of a file): both sides are shown again. A walk still bringing rows
// starts them on a run of its own: the listing waits for its end.
void TForm1::TransferRunEnded(bool RemoteStale) {
    FRemoteStaleAfterWalk |= RemoteStale;
    if (FLocalWalk->Walking())
        return;
    FLocalStale = true;
    FRemoteStale |= std::exchange(FRemoteStaleAfterWalk, false);
    RefreshAfterTransfers();
}

// A listing waits for Ftp1 to be free: the user's own commands come first, and the next tick tries
// again. The local folder tree is read again too, for the folders a download made.
void TForm1::RefreshAfterTransfers() {
    if (std::exchange(FLocalStale, false)) {
        DirectoryListBox1->BuildList();
        RefreshFileList();
    }
    if (!FRemoteStale)
        return;
    if (!Ftp1->Connected()) {
        FRemoteStale = false;
        return;
    }
    if (RemoteCommandRunning() || !FRemoteJobs->Ready()) {
        FPaneRefresh.start();
        return;
    }
    FRemoteStale = false;
    SetScreenCursor(crHourGlass);
    NeedNewFTPListing(Ftp1.get());
}

void TForm1::Ftp1FileStored(TStarFtp* Sender) {
    RefreshFileList();
    NeedNewFTPListing(Sender);
}

void TForm1::Ftp1FileReceived(TStarFtp*) {
    RefreshFileList();
    SetScreenCursor(crDefault);
}
