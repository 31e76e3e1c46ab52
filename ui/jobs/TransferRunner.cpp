#include "ui/jobs/TransferRunner.h"

#include "ui/disk/LocalDisk.h"
#include "ui/jobs/TransferItems.h"
#include "ui/texts/EntryNames.h"

#include <QMetaObject>
#include <optional>
#include <utility>

namespace {

// A download's folder listing as rows for its files and folders, in the listing's order. A name that
// is not a plain name of this folder is passed over, and so are folders past the deepest level.
QList<TTransferItem> FolderContents(const TTransferItem& Folder, const QList<TFtpListEntry>& Entries) {
    QList<TTransferItem> Items;
    for (const TFtpListEntry& Entry : Entries) {
        const QByteArray LocalName = LocalNameFor(Entry.Name);
        if (LocalName.isEmpty() || LocalName != Entry.Name)
            continue;
        if (Entry.IsDir && Folder.RemoteName.count('/') >= MaxFolderDepth)
            continue;
        Items.append(DownloadItem(Entry.IsDir, Entry.Size, JoinPath(Folder.LocalPath, LocalName),
                                  Folder.RemoteName + '/' + Entry.Name));
    }
    return Items;
}

TRemoteFolder FolderNames(const QList<TFtpListEntry>& Entries) {
    TRemoteFolder Names;
    for (const TFtpListEntry& Entry : Entries)
        if (Entry.Name != "." && Entry.Name != "..")
            Names.insert(Entry.Name, {Entry.IsDir, Entry.Size});
    return Names;
}

} // namespace

TTransferRunner::TTransferRunner(TTransferQueue& Queue, TRemoteJobs& Session)
    : FQueue(Queue), FSession(Session), FWalk(Session) {
    FQueue.OnStart = [this](const TTransferItem& Item) {
        return Start(Item);
    };
    FQueue.OnTarget = [this](const TTransferItem& Item) {
        return Target(Item);
    };
    FQueue.OnIdle = [this] {
        Idle();
    };
    FQueue.OnAbort = [this] {
        FSession.AbortTransfer();
    };
    FWalk.OnFailed = [this](const QString& Message) {
        return Failed(Message);
    };
    FWalk.OnDone = [this](const TRemoteWalkResult& Result) {
        WalkEnded(Result);
    };
}

TTransferRunner::~TTransferRunner() {
    FQueue.OnStart = nullptr;
    FQueue.OnTarget = nullptr;
    FQueue.OnIdle = nullptr;
    FQueue.OnAbort = nullptr;
}

// A session that is gone, quitting or busy with another command takes no transfer: the row waits.
bool TTransferRunner::Start(const TTransferItem& Item) {
    if (!FSession.Ready())
        return false;
    FRemoteListStale |= Item.Direction == tdUpload;
    if (OnRowStarted)
        OnRowStarted();
    if (Item.Folder && Item.Direction == tdUpload)
        return FSession.MakeDirectory(*this, Item.RemoteName);
    if (Item.Folder)
        return StartWalk(Item);
    if (Item.Direction == tdDownload)
        return FSession.RetrieveFile(*this, Item.LocalPath, Item.RemoteName, Item.Resume, Item.Size);
    return FSession.StoreFile(*this, Item.LocalPath, Item.RemoteName, Item.Resume);
}

// A local target is looked up on the disk, a remote one in what the run knows of the folder it goes
// into.
TTarget TTransferRunner::Target(const TTransferItem& Item) {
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

// The sides the run changed are listed again once the queue has run, not after each file: the session
// does one thing at a time, and a listing between two files would only delay the next.
void TTransferRunner::Idle() {
    FRunFolders.clear();
    const bool Stale = std::exchange(FRemoteListStale, false);
    if (OnRunEnded)
        OnRunEnded(Stale);
}

void TTransferRunner::Completed(TRemoteOperation Operation, bool Success) {
    if (Operation == roDirectoryCreated) {
        UploadFolderStepEnded(Success);
        return;
    }
    const TTransferItem& Item = FQueue.Item(FQueue.RunningRow());
    if (Operation == roFileStored && Success)
        RememberRemote(Item.RemoteName, {false, Item.Size});
    FQueue.TransferEnded(Success);
}

// A queued file's failure shows in its row, so that a long queue does not stop at every one.
bool TTransferRunner::Failed(const QString& Message) {
    FQueue.NoteFailure(Message);
    return true;
}

void TTransferRunner::ConnectionLost() {
    FQueue.NoteFailure(ConnectionClosedReason());
    FQueue.TransferEnded(false);
}

void TTransferRunner::Progress(std::int64_t Moved) {
    FQueue.Progress(Moved);
}

void TTransferRunner::SizeKnown(std::int64_t Size) {
    FQueue.SizeKnown(Size);
}

// A new folder is empty, so nothing inside it needs looking up. One the server did not make may be
// there already: reading it tells, and tells what the files inside would meet.
void TTransferRunner::UploadFolderStepEnded(bool Success) {
    const TTransferItem Item = FQueue.Item(FQueue.RunningRow());
    if (Success) {
        FRunFolders.insert(Item.RemoteName, TRemoteFolder());
        RememberRemote(Item.RemoteName, {true, -1});
        FQueue.TransferEnded(true);
        return;
    }
    FMkdRefusal = FSession.LastReply();
    if (!StartWalk(Item))
        FQueue.TransferEnded(false);
}

// The walk starts from the directory the remote pane lists and comes back to it, so every row's remote
// name stays relative to the same place. Without a known place there is nowhere to come back to, and
// the step fails at once.
bool TTransferRunner::StartWalk(const TTransferItem& Item) {
    const bool Download = Item.Direction == tdDownload;
    if (Download)
        CreateLocalDirectory(Item.LocalPath);
    const QByteArray Home = OnListedDirectory ? OnListedDirectory() : QByteArray();
    if (Home.isEmpty()) {
        EndLater(QStringLiteral("the server did not say where it is"));
        return true;
    }
    if (Download && !IsLocalDirectory(Item.LocalPath)) {
        EndLater(QStringLiteral("the local folder could not be made"));
        return true;
    }
    return FWalk.Start(Item.RemoteName, Home);
}

void TTransferRunner::EndLater(const QString& Reason) {
    FQueue.NoteFailure(Reason);
    QMetaObject::invokeMethod(
        &FQueue, [Queue = &FQueue] { Queue->TransferEnded(false); }, Qt::QueuedConnection);
}

// A download's folder becomes rows right after its step; an upload's folder that was there already is
// kept as it stands, for the files that go into it.
void TTransferRunner::WalkEnded(const TRemoteWalkResult& Result) {
    // A copy: the rows a download's folder adds move the running one.
    const TTransferItem Item = FQueue.Item(FQueue.RunningRow());
    const bool Upload = Item.Direction == tdUpload;
    if (Result.Lost) {
        FQueue.NoteFailure(ConnectionClosedReason());
        FQueue.TransferEnded(false);
        return;
    }
    if (!Result.Entered) {
        FQueue.NoteFailure(
            Upload
                ? QStringLiteral("the server neither made the folder (%1) nor opened one of that name (%2)")
                      .arg(DisplayName(FMkdRefusal), DisplayName(Result.Refusal))
                : QStringLiteral("the server did not open the folder"));
        FQueue.TransferEnded(false);
        return;
    }
    const bool Home = Result.Returned;
    if (Home && Result.Listed && !Upload)
        FQueue.InsertAfterRunning(FolderContents(Item, Result.Entries));
    if (Home && Result.Listed && Upload) {
        FRunFolders.insert(Item.RemoteName, FolderNames(Result.Entries));
        FQueue.NoteAlreadyThere();
    }
    if (!Result.Listed)
        FQueue.NoteFailure(QStringLiteral("the server did not list the folder"));
    if (!Home) {
        const QString Where = DisplayName(FWalk.Home());
        FQueue.NoteFailure(QStringLiteral("the server did not go back to %1").arg(Where));
        // Every later row names its target relative to the folder the walk started from: run from
        // wherever the server stayed, they would land in, or overwrite, the wrong files.
        FQueue.CancelWaiting(QStringLiteral("not started, as the server did not go back to %1").arg(Where));
        FRemoteListStale = true;
    }
    FQueue.TransferEnded(Home && Result.Listed);
}

// The listed directory is known from the remote pane's listing, taken in when the run first asks; any
// other folder is not known until its folder step has read it.
const TRemoteFolder* TTransferRunner::KnownRemoteFolder(const QByteArray& Folder) {
    if (Folder.isEmpty() && !FRunFolders.contains(Folder))
        FRunFolders.insert(Folder, OnListedEntries ? OnListedEntries() : TRemoteFolder());
    const auto Known = FRunFolders.constFind(Folder);
    return Known == FRunFolders.cend() ? nullptr : &*Known;
}

// A folder not read stays unknown, to be read when something goes into it.
void TTransferRunner::RememberRemote(const QByteArray& RemoteName, TRemoteEntry Entry) {
    const QByteArray Folder = ParentFolder(RemoteName);
    if (KnownRemoteFolder(Folder) != nullptr)
        FRunFolders[Folder].insert(FileNamePart(RemoteName), Entry);
}
