#include "ui/jobs/TransferRunner.h"

#include "ui/disk/LocalDisk.h"
#include "ui/jobs/TransferItems.h"
#include "ui/texts/EntryNames.h"

#include <QMetaObject>
#include <optional>
#include <utility>

namespace {

// A download's folder listing as rows for its files and folders, in the listing's order. A name that
// is not a plain name of this folder is passed over; a folder past the deepest level is a failed row
// that says so, since the user would otherwise never learn what is missing.
QList<TTransferItem> FolderContents(const TTransferItem& Folder, const QList<TFtpListEntry>& Entries) {
    QList<TTransferItem> Items;
    const bool Deepest = Folder.RemoteName.count('/') >= MaxFolderDepth;
    for (const TFtpListEntry& Entry : Entries) {
        const QByteArray LocalName = LocalNameFor(Entry.Name);
        if (LocalName.isEmpty() || LocalName != Entry.Name)
            continue;
        TTransferItem Item = DownloadItem(Entry.IsDir, Entry.Size, JoinPath(Folder.LocalPath, LocalName),
                                          Folder.RemoteName + '/' + Entry.Name);
        Item.Modified = Entry.Modified;
        if (Entry.IsDir && Deepest) {
            Item.State = tsFailed;
            Item.Reason = QStringLiteral("not downloaded: more than %1 folders deep").arg(MaxFolderDepth);
        }
        Items.append(std::move(Item));
    }
    return Items;
}

TRemoteFolder FolderNames(const QList<TFtpListEntry>& Entries) {
    TRemoteFolder Names;
    for (const TFtpListEntry& Entry : Entries)
        if (Entry.Name != "." && Entry.Name != "..")
            Names.insert(Entry.Name, {Entry.IsDir, Entry.Size, Entry.Modified});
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
    // The local side is looked at again now, without opening it: what was a file when it was queued
    // may be a pipe now, and opening a pipe holds the window until something opens its other end.
    if (Item.Direction == tdDownload) {
        if (LocalNodeAt(Item.LocalPath, true).Kind == lkOther) {
            EndLater(QStringLiteral("a pipe, socket or device has the local file's name"));
            return true;
        }
        return FSession.RetrieveFile(*this, Item.LocalPath, Item.RemoteName, Item.Resume, Item.Size);
    }
    if (const QString Refusal = UploadRefusal(Item.LocalPath); !Refusal.isEmpty()) {
        EndLater(Refusal);
        return true;
    }
    return FSession.StoreFile(*this, Item.LocalPath, Item.RemoteName, Item.Resume);
}

// A local target is looked up on the disk, a remote one in what the run knows of the folder it goes
// into.
TTarget TTransferRunner::Target(const TTransferItem& Item) {
    if (Item.Direction == tdDownload) {
        const TLocalKind Kind = LocalNodeAt(Item.LocalPath, true).Kind;
        if (Kind == lkDirectory)
            return {tkFolder};
        // Nothing to overwrite or resume: the row fails as it starts.
        if (Kind == lkOther)
            return {};
        const std::optional<std::int64_t> Size = LocalEntrySize(Item.LocalPath);
        return Size ? TTarget{tkFile, *Size, LocalEntryTime(Item.LocalPath)} : TTarget{};
    }
    const TRemoteFolder* Known = KnownRemoteFolder(ParentFolder(Item.RemoteName));
    if (Known == nullptr)
        return {tkUnknown};
    const auto Entry = Known->constFind(FileNamePart(Item.RemoteName));
    if (Entry == Known->cend())
        return {};
    return Entry->IsDir ? TTarget{tkFolder} : TTarget{tkFile, Entry->Size, Entry->Modified};
}

// The sides the run changed are listed again once the queue has run, not after each file: the session
// does one thing at a time, and a listing between two files would only delay the next.
void TTransferRunner::Idle() {
    FRunFolders.clear();
    FWalk.ForgetFolders();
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
        RememberRemote(Item.RemoteName, {false, Item.Size, Item.Modified});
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
    if (Download && FWalk.FoldersRead() >= MaxWalkFolders) {
        EndLater(QStringLiteral("not read: this run has read %1 folders, the most one run reads")
                     .arg(MaxWalkFolders));
        return true;
    }
    FMadeLocalFolder = Download && CreateLocalDirectory(Item.LocalPath);
    const QByteArray Home = OnListedDirectory ? OnListedDirectory() : QByteArray();
    if (Home.isEmpty()) {
        EndLater(QStringLiteral("the server did not say where it is"));
        return true;
    }
    if (Download && !IsLocalDirectory(Item.LocalPath)) {
        EndLater(QStringLiteral("the local folder could not be made"));
        return true;
    }
    return FWalk.Start(Item.RemoteName, Home, Download);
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
    if (Home && !Upload && !Result.SeenAs.isEmpty()) {
        SkipSeenFolder(Item, Result.SeenAs);
        return;
    }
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

// The server named a folder read already in this run: reading it again would read the same files, and
// a folder that leads back to one it lies in would never end. The empty local folder made for it goes.
void TTransferRunner::SkipSeenFolder(const TTransferItem& Item, const QByteArray& SeenAs) {
    if (FMadeLocalFolder)
        RemoveLocalDirectory(Item.LocalPath);
    const QString Seen = DisplayName(SeenAs);
    FQueue.SkipRunning(Item.RemoteName.startsWith(SeenAs + '/')
                           ? QStringLiteral("folder loop: the server says it is %1 again").arg(Seen)
                           : QStringLiteral("the same folder on the server as %1, read already").arg(Seen));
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
