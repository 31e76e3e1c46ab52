// Transfers: the copy buttons put the selected files into the transfer queue (uploads into the server's
// current directory, downloads into the local pane's current folder), "Download as..." downloads the
// current remote file to a place chosen in a save dialog, "Stop Transfer" stops the running one. The
// queue (ui/TransferQueue.h) moves one file at a time through the engine: this file starts each one,
// tells the queue what the engine reports and, once the queue has run, lists both sides again. An
// existing target is one question (ui/TransferPanel.h); a file going into an uploaded folder is looked
// up in what the run read of that folder on the server. The passive setting and the re-reading of the
// lists are the window's shared helpers in Ftpmain.cpp. Remote rows dropped on the desktop's file
// manager download into the folder it names (ui/DesktopDrag.h).
#include "ftp/Ftp.h"
#include "ui/Controls.h"
#include "ui/DesktopDrag.h"
#include "ui/EntryNames.h"
#include "ui/FileControls.h"
#include "ui/FileView.h"
#include "ui/FtpMessages.h"
#include "ui/Ftpmain.h"
#include "ui/LocalDisk.h"
#include "ui/ScreenCursor.h"
#include "ui/TransferPanel.h"
#include "ui/TransferQueue.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMetaObject>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

// What a download of a remote name is called locally: its last component only, so a name from the
// server cannot steer the download into another directory; empty when that leaves no usable name.
QByteArray LocalNameFor(const QByteArray& RemoteName) {
    const QByteArray Last = FileNamePart(RemoteName);
    return Last == "." || Last == ".." ? QByteArray() : Last;
}

bool WaitCursorShows() {
    return ScreenCursor() == crHourGlass;
}

TTransferItem DownloadItem(const TEntryRow& Entry, const QByteArray& LocalPath,
                           const QByteArray& RemoteName) {
    TTransferItem Item;
    Item.Direction = tdDownload;
    Item.Folder = Entry.IsDir;
    Item.LocalPath = LocalPath;
    Item.RemoteName = RemoteName;
    Item.Size = Entry.IsDir ? -1 : Entry.Size;
    return Item;
}

// Each row under the last part of its name in Folder; rows with no usable local name are passed over.
QList<TTransferItem> DownloadItems(const QList<TEntryRow>& Entries, const QByteArray& Folder) {
    QList<TTransferItem> Items;
    for (const TEntryRow& Entry : Entries) {
        const QByteArray LocalName = LocalNameFor(Entry.Name);
        if (!LocalName.isEmpty())
            Items.append(DownloadItem(Entry, JoinPath(Folder, LocalName), Entry.Name));
    }
    return Items;
}

// Deep enough for any real tree; a link that leads back up the tree would otherwise never end.
constexpr int MaxFolderDepth = 32;

TTransferItem UploadItem(const QByteArray& LocalPath, const QByteArray& RemoteName) {
    TTransferItem Item;
    Item.Direction = tdUpload;
    Item.LocalPath = LocalPath;
    Item.RemoteName = RemoteName;
    Item.Size = LocalEntrySize(LocalPath).value_or(-1);
    return Item;
}

// A local folder as the queue's steps: its remote folder first (MKD with the path relative to the
// server's current directory), then its files, then its folders the same way, each level by name.
void AddLocalTree(const QByteArray& Path, const QByteArray& RemoteName, int Depth,
                  QList<TTransferItem>& Items) {
    TTransferItem Folder;
    Folder.Direction = tdUpload;
    Folder.Folder = true;
    Folder.LocalPath = Path;
    Folder.RemoteName = RemoteName;
    Items.append(Folder);
    if (Depth >= MaxFolderDepth)
        return;
    QList<TLocalEntry> Entries = ReadLocalDirectory(Path);
    std::sort(Entries.begin(), Entries.end(), [](const TLocalEntry& Left, const TLocalEntry& Right) {
        return Left.IsDirectory != Right.IsDirectory ? Right.IsDirectory : Left.Name < Right.Name;
    });
    for (const TLocalEntry& Entry : Entries) {
        const QByteArray Local = JoinPath(Path, Entry.Name);
        const QByteArray Remote = RemoteName + '/' + Entry.Name;
        if (Entry.IsDirectory)
            AddLocalTree(Local, Remote, Depth + 1, Items);
        else
            Items.append(UploadItem(Local, Remote));
    }
}

} // namespace

void TForm1::ConnectTransferQueue() {
    TransferQueue->OnStart = [this](const TTransferItem& Item) {
        return TransferQueueStart(Item);
    };
    TransferQueue->OnTarget = [this](const TTransferItem& Item) {
        return TransferQueueTarget(Item);
    };
    TransferQueue->OnConflict = [this](const TTransferItem& Item, std::int64_t TargetSize, bool CanResume,
                                       bool& ApplyToAll) {
        return AskTransferConflict(this, Item, TargetSize, CanResume, ApplyToAll);
    };
    TransferQueue->OnIdle = [this] {
        TransferQueueIdle();
    };
    TransferQueue->OnAbort = [this] {
        Ftp1->AbortTransfer();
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

// Files join a queue that is running; another command running first makes them wait.
void TForm1::QueueUploads(const QList<QByteArray>& LocalPaths) {
    if (!Ftp1->Connected() || (WaitCursorShows() && !TransferQueue->Active()))
        return;
    QList<TTransferItem> Items;
    for (const QByteArray& Path : LocalPaths) {
        const QByteArray Name = FileNamePart(Path);
        if (Name.isEmpty())
            continue;
        if (IsLocalDirectory(Path))
            AddLocalTree(Path, Name, 0, Items);
        else
            Items.append(UploadItem(Path, Name));
    }
    if (Items.isEmpty())
        return;
    ShowQueuePanel();
    TransferQueue->Add(Items);
}

void TForm1::QueueDownloads(const QList<TEntryRow>& Entries) {
    if (!Ftp1->Connected() || (WaitCursorShows() && !TransferQueue->Active()))
        return;
    const QList<TTransferItem> Items = DownloadItems(Entries, FileListBox1->Directory());
    if (Items.isEmpty())
        return;
    ShowQueuePanel();
    TransferQueue->Add(Items);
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
    if (WaitCursorShows() && !TransferQueue->Active()) {
        Log->appendPlainText(NotDownloaded.arg(QStringLiteral("another command is running")));
        return false;
    }
    const QList<TTransferItem> Items = DownloadItems(Entries, Folder);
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
    if (!Ftp1->Connected() || !ListBox2->HasSelection() || (WaitCursorShows() && !TransferQueue->Active()))
        return;
    const TEntryRow Entry = ListBox2->Entries()->Row(ListBox2->currentRow());
    if (Entry.IsDir)
        return;
    TTransferItem Item;
    Item.Direction = tdDownload;
    Item.RemoteName = Entry.Name;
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
    ShowQueuePanel();
    TransferQueue->Add({Item});
}

// Works at any time; the engine ends the transfer with its usual completion event.
void TForm1::Button4Click(QObject*) {
    if (TransferQueue->Active())
        TransferQueue->StopRunning();
    else
        Ftp1->AbortTransfer();
}

// A session that is gone, quitting or busy with another command takes no transfer: the row waits.
bool TForm1::TransferQueueStart(const TTransferItem& Item) {
    if (!Ftp1->Connected() || Ftp1->Busy())
        return false;
    FRemoteListStale |= Item.Direction == tdUpload;
    SetScreenCursor(crHourGlass);
    FEngineRefused = false;
    if (Item.Folder && Item.Direction == tdUpload) {
        Ftp1->MakeDirectory(Item.RemoteName);
    } else if (Item.Folder) {
        StartRemoteWalk(Item);
    } else {
        Ftp1->SetLocalFile(Item.LocalPath);
        Ftp1->SetRemoteFile(Item.RemoteName);
        ApplyPassive();
        if (Item.Direction == tdDownload)
            Ftp1->RetrieveFile(Item.Resume);
        else
            Ftp1->StoreFile(Item.Resume);
    }
    if (FEngineRefused)
        FWalk = rwNone;
    return !FEngineRefused;
}

// A local target is looked up on the disk, a remote one in what the run knows of the folder it goes
// into.
TTarget TForm1::TransferQueueTarget(const TTransferItem& Item) {
    if (Item.Direction == tdDownload) {
        if (IsLocalDirectory(Item.LocalPath))
            return {tkFolder};
        const std::optional<std::int64_t> Size = LocalEntrySize(Item.LocalPath);
        return Size ? TTarget{tkFile, *Size} : TTarget{};
    }
    const TRemoteFolder* Known = KnownRemoteFolder(ParentFolder(Item.RemoteName));
    if (Known == nullptr)
        return {tkUnknown};
    const auto Entry = Known->constFind(FileNamePart(Item.RemoteName));
    if (Entry == Known->cend())
        return {};
    return Entry->IsDir ? TTarget{tkFolder} : TTarget{tkFile, Entry->Size};
}

// The current directory is known from its listing, taken in when the run first asks; any other folder
// is not known until its folder step has read it.
const TForm1::TRemoteFolder* TForm1::KnownRemoteFolder(const QByteArray& Folder) {
    if (Folder.isEmpty() && !FRunFolders.contains(Folder)) {
        TRemoteFolder& Current = FRunFolders[Folder];
        const TEntryTableModel& Listed = *ListBox2->Entries();
        for (int Row = 0; Row < Listed.rowCount(); ++Row)
            Current.insert(Listed.Row(Row).Name, {Listed.Row(Row).IsDir, Listed.Row(Row).Size});
    }
    const auto Known = FRunFolders.constFind(Folder);
    return Known == FRunFolders.cend() ? nullptr : &*Known;
}

// A folder not read stays unknown, to be read when something goes into it.
void TForm1::RememberRemote(const QByteArray& RemoteName, TRemoteEntry Entry) {
    const QByteArray Folder = ParentFolder(RemoteName);
    if (KnownRemoteFolder(Folder) != nullptr)
        FRunFolders[Folder].insert(FileNamePart(RemoteName), Entry);
}

// The sides the run changed are listed again once the queue has run, not after each file: the engine
// does one thing at a time, and a listing between two files would only delay the next.
void TForm1::TransferQueueIdle() {
    FRunFolders.clear();
    RefreshFileList();
    const bool Stale = std::exchange(FRemoteListStale, false);
    if (Stale && Ftp1->Connected() && !Ftp1->Busy()) {
        SetScreenCursor(crHourGlass);
        NeedNewFTPListing(Ftp1.get());
    } else {
        SetScreenCursor(crDefault);
    }
}

// A folder the queue made is its step's end; any other ends as every remote command does.
void TForm1::Ftp1DirectoryCreated(TStarFtp* Sender) {
    if (TransferQueue->Active())
        UploadFolderStepEnded();
    else
        NeedNewFTPListing(Sender);
}

// A new folder is empty, so nothing inside it needs looking up. One the server did not make may be
// there already: reading it tells, and tells what the files inside would meet.
void TForm1::UploadFolderStepEnded() {
    const TTransferItem Item = TransferQueue->Item(TransferQueue->RunningRow());
    if (Ftp1->Success()) {
        FRunFolders.insert(Item.RemoteName, TRemoteFolder());
        RememberRemote(Item.RemoteName, {true, -1});
        TransferQueue->TransferEnded(true);
        return;
    }
    FMkdRefusal = FLastReply;
    FEngineRefused = false;
    StartRemoteWalk(Item);
    if (FEngineRefused) {
        FWalk = rwNone;
        TransferQueue->TransferEnded(false);
    }
}

// The walk starts from the directory the last listing showed and comes back to it, so every step's
// remote name stays relative to the same place. Without a known place there is nowhere to come back
// to, and the step fails at once.
void TForm1::StartRemoteWalk(const TTransferItem& Item) {
    const bool Download = Item.Direction == tdDownload;
    if (Download)
        CreateLocalDirectory(Item.LocalPath);
    FWalkHome = FListedDirectory;
    FWalkFound.clear();
    FWalkEntries.clear();
    FWalkListed = false;
    if (FWalkHome.isEmpty() || (Download && !IsLocalDirectory(Item.LocalPath))) {
        TransferQueue->NoteFailure(FWalkHome.isEmpty()
                                       ? QStringLiteral("the server did not say where it is")
                                       : QStringLiteral("the local folder could not be made"));
        QMetaObject::invokeMethod(
            this, [this] { TransferQueue->TransferEnded(false); }, Qt::QueuedConnection);
        return;
    }
    FWalk = rwEntering;
    Ftp1->ChangeDirectory(Item.RemoteName);
}

// During a walk the directory changes are its steps; otherwise the listing follows, as after every
// remote command.
void TForm1::Ftp1DirectoryChanged(TStarFtp* Sender) {
    switch (FWalk) {
    case rwNone:
        NeedNewFTPListing(Sender);
        return;
    case rwEntering:
        if (!Ftp1->Success()) {
            FWalk = rwNone;
            const bool Upload = TransferQueue->Item(TransferQueue->RunningRow()).Direction == tdUpload;
            TransferQueue->NoteFailure(
                Upload ? QStringLiteral(
                             "the server neither made the folder (%1) nor opened one of that name (%2)")
                             .arg(DisplayName(FMkdRefusal), DisplayName(FLastReply))
                       : QStringLiteral("the server did not open the folder"));
            TransferQueue->TransferEnded(false);
            return;
        }
        FWalk = rwListing;
        ApplyPassive();
        Ftp1->GetListing();
        return;
    case rwListing:
        return;
    case rwReturning: {
        FWalk = rwNone;
        FListedDirectory = FWalkHome;
        const bool Home = Ftp1->Success();
        // A copy: the rows a download's folder adds move the running one.
        const TTransferItem Item = TransferQueue->Item(TransferQueue->RunningRow());
        if (Home && FWalkListed && Item.Direction == tdDownload)
            TransferQueue->InsertAfterRunning(FWalkFound);
        if (Home && FWalkListed && Item.Direction == tdUpload) {
            FRunFolders.insert(Item.RemoteName, FWalkEntries);
            TransferQueue->NoteAlreadyThere();
        }
        if (!FWalkListed)
            TransferQueue->NoteFailure(QStringLiteral("the server did not list the folder"));
        if (!Home) {
            TransferQueue->NoteFailure(
                QStringLiteral("the server did not go back to %1").arg(DisplayName(FWalkHome)));
            // Every later row names its target relative to the folder the walk started from: run from
            // wherever the server stayed, they would land in, or overwrite, the wrong files.
            TransferQueue->CancelWaiting(QStringLiteral("not started, as the server did not go back to %1")
                                             .arg(DisplayName(FWalkHome)));
            FRemoteListStale = true;
        }
        TransferQueue->TransferEnded(Home && FWalkListed);
        return;
    }
    }
}

// A download's folder listing becomes rows for its files and folders, in the listing's order; an
// upload's is kept as it stands. Then back.
bool TForm1::WalkListingDone() {
    if (FWalk != rwListing)
        return false;
    const int Running = TransferQueue->RunningRow();
    const TTransferItem& Parent = TransferQueue->Item(Running);
    FWalkListed = Ftp1->Success();
    for (const TFtpListEntry& Entry : Ftp1->Entries()) {
        if (Parent.Direction == tdUpload) {
            if (Entry.Name != "." && Entry.Name != "..")
                FWalkEntries.insert(Entry.Name, {Entry.IsDir, Entry.Size});
            continue;
        }
        const QByteArray LocalName = LocalNameFor(Entry.Name);
        if (LocalName.isEmpty() || LocalName != Entry.Name)
            continue;
        if (Entry.IsDir && Parent.RemoteName.count('/') >= MaxFolderDepth)
            continue;
        FWalkFound.append(
            DownloadItem({Entry.Name, Entry.IsDir, Entry.Size, Entry.Modified, Entry.Permissions},
                         JoinPath(Parent.LocalPath, LocalName), Parent.RemoteName + '/' + Entry.Name));
    }
    FWalk = rwReturning;
    Ftp1->ChangeDirectory(FWalkHome);
    return true;
}

// An upload the window did not queue (the engine driven directly) ends as it always did.
void TForm1::Ftp1FileStored(TStarFtp* Sender) {
    const QString Report = UploadReport(Ftp1->BytesTransferred(), Ftp1->TransferTime());
    if (!Report.isEmpty())
        Log->appendPlainText(Report);
    if (TransferQueue->Active()) {
        const TTransferItem& Item = TransferQueue->Item(TransferQueue->RunningRow());
        if (Ftp1->Success())
            RememberRemote(Item.RemoteName, {false, Item.Size});
        TransferQueue->TransferEnded(Ftp1->Success());
        return;
    }
    RefreshFileList();
    NeedNewFTPListing(Sender);
}

void TForm1::Ftp1FileReceived(TStarFtp*) {
    if (TransferQueue->Active()) {
        TransferQueue->TransferEnded(Ftp1->Success());
        return;
    }
    RefreshFileList();
    SetScreenCursor(crDefault);
}
