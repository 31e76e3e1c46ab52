#include "ui/jobs/TransferRunner.h"

#include "ui/disk/LocalDisk.h"
#include "ui/jobs/TransferItems.h"
#include "ui/jobs/TransferRetry.h"
#include "ui/texts/EntryNames.h"

#include <QMetaObject>
#include <algorithm>
#include <optional>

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
                                          Folder.RemoteName + '/' + Entry.Name, Entry.Unique);
        Item.Modified = Entry.Modified;
        Item.ModifiedExact = Entry.ModifiedExact;
        Item.RemoteHome = Folder.RemoteHome;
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

// One session's side of the run: the row it runs, step by step, as a job on the session's engine. The
// browsing connection's slot has no session of the pool: its directory is what its engine knows.
class TTransferRunner::TSlot final : private TRemoteJob {
public:
    TSlot(TTransferRunner& Runner, TRemoteJobs& Jobs, TRunnerSession* Session)
        : FRunner(Runner), FJobs(Jobs), FSession(Session) {
        FWalk.OnFailed = [this](const QString& Message) {
            return Failed(Message);
        };
        FWalk.OnDone = [this](const TRemoteWalkResult& Result) {
            WalkEnded(Result);
        };
    }

    void Begin(TRowId Id);
    bool Holds(TRowId Id) const { return FRow != 0 && FRow == Id; }
    bool Idle() const { return FRow == 0 && FStep == ssNone; }
    TRunnerSession* Session() const { return FSession; }
    // The browsing connection goes back to the directory the remote pane lists before it is given back.
    void Return(const QByteArray& Directory) {
        FStep = ssReturn;
        if (!FJobs.ChangeDirectory(*this, Directory))
            Returned();
    }
    // Stop: a transfer is aborted; any other step ends the row once it has ended.
    void Abort() {
        if (FStep == ssTransfer)
            FJobs.AbortTransfer();
    }

private:
    enum TSlotStep : std::uint8_t {
        ssNone = 0,
        ssHome = 1,     // CWD to the row's remote home
        ssFolder = 2,   // an upload's MKD
        ssTransfer = 3, // RETR or STOR
        ssWalk = 4,     // a folder read
        ssReturn = 5,   // the browsing connection's CWD back, no row
    };

    QByteArray Directory() const {
        return FSession != nullptr ? FSession->Directory() : FJobs.CurrentDirectory();
    }
    void SetDirectory(const QByteArray& Value) {
        if (FSession != nullptr)
            FSession->SetDirectory(Value);
    }
    void Returned() {
        FStep = ssNone;
        FRunner.GiveBackBrowsing();
    }

    bool StopAsked() const {
        const int Row = FRunner.FQueue.RowOf(FRow);
        return Row >= 0 && FRunner.FQueue.Item(Row).StopRequested;
    }
    void StartRow();
    void StartWalk();
    void WalkEnded(const TRemoteWalkResult& Result);
    void UploadFolderStepEnded(bool Success);
    void Fail(const QString& Reason) {
        FRunner.FQueue.NoteFailure(FRow, Reason);
        End(false);
    }
    // The engine's own failure of the row's operation: a hiccup of the network or a busy server is
    // tried again (ui/jobs/TransferRetry.h), what the server or the disk refused is not.
    void EngineFailed(const QString& Reason) {
        if (IsTransientFailure(FJobs.LastError(), FJobs.LastReply()))
            FRunner.FQueue.NoteTransient(FRow);
        Fail(Reason);
    }
    void End(bool Success);

    void Completed(TRemoteOperation Operation, bool Success) override;
    bool Failed(const QString& Message) override {
        if (FRow != 0)
            FRunner.FQueue.NoteFailure(FRow, Message);
        return true;
    }
    // A connection that went is worth another try, on another session, unless what ended it was a
    // refusal (the engine said why before the end).
    void ConnectionLost() override {
        if (FStep == ssReturn) {
            Returned();
            return;
        }
        SetDirectory(QByteArray());
        LostConnection();
    }
    void LostConnection() {
        if (FJobs.LastError() == ftpeNone)
            FRunner.FQueue.NoteTransient(FRow);
        EngineFailed(ConnectionClosedReason());
    }
    // The engine took no operation: its connection has gone, or goes, under the row.
    void Untaken() {
        FRunner.FQueue.NoteTransient(FRow);
        Fail(ConnectionClosedReason());
    }
    // A refusal in the server's own words, where the engine said nothing of its own.
    QString ReplyReason() const {
        const QByteArray& Reply = FJobs.LastReply();
        return Reply.startsWith('4') || Reply.startsWith('5') ? DisplayName(Reply) : QString();
    }
    void Progress(std::int64_t Moved) override { FRunner.FQueue.Progress(FRow, Moved); }
    void SizeKnown(std::int64_t Size) override { FRunner.FQueue.SizeKnown(FRow, Size); }

    void SkipSeenFolder(const QByteArray& SeenAs);

    TTransferRunner& FRunner;
    TRemoteJobs& FJobs;
    TRunnerSession* FSession;
    TRemoteWalk FWalk{FJobs, &FRunner.FFoldersRead};
    TRowId FRow = 0;
    TTransferItem FItem;
    TSlotStep FStep = ssNone;
    // Set while Begin runs: a row that ends then ends from the message loop, not inside the queue's
    // OnStart.
    bool FBeginning = false;
    // The refused MKD's reply, for the folder step's reason when the folder cannot be opened either.
    QByteArray FMkdRefusal;
    // The running download's folder step made its local folder (rather than finding it there).
    bool FMadeLocalFolder = false;
};

// The session stays in the home its last row left it in, so rows from the same place need no CWD.
void TTransferRunner::TSlot::Begin(TRowId Id) {
    FRow = Id;
    FRunner.FQueue.NoteSessionTaken(Id);
    FItem = FRunner.FQueue.Item(FRunner.FQueue.RowOf(Id));
    FBeginning = true;
    if (Directory() == FItem.RemoteHome) {
        StartRow();
    } else {
        FStep = ssHome;
        if (!FJobs.ChangeDirectory(*this, FItem.RemoteHome))
            Untaken();
    }
    FBeginning = false;
}

void TTransferRunner::TSlot::StartRow() {
    if (StopAsked()) {
        End(false);
        return;
    }
    TRemoteJobs& Jobs = FJobs;
    bool Taken = true;
    if (FItem.Folder && FItem.Direction == tdUpload) {
        FStep = ssFolder;
        Taken = Jobs.MakeDirectory(*this, FItem.RemoteName);
    } else if (FItem.Folder) {
        StartWalk();
        return;
    } else if (FItem.Direction == tdDownload) {
        // The local side is looked at again now, without opening it: what was a file when it was
        // queued may be a pipe now, and opening a pipe holds the window until something opens its
        // other end.
        if (LocalNodeAt(FItem.LocalPath, true).Kind == lkOther) {
            Fail(QStringLiteral("a pipe, socket or device has the local file's name"));
            return;
        }
        FStep = ssTransfer;
        Taken = Jobs.RetrieveFile(*this, FItem.LocalPath, FItem.RemoteName, FItem.Resume, FItem.Size,
                                  ExactRemoteTime(FItem));
    } else {
        if (const QString Refusal = UploadRefusal(FItem.LocalPath); !Refusal.isEmpty()) {
            Fail(Refusal);
            return;
        }
        FStep = ssTransfer;
        Taken = Jobs.StoreFile(*this, FItem.LocalPath, FItem.RemoteName, FItem.Resume);
    }
    if (!Taken)
        Untaken();
}

void TTransferRunner::TSlot::Completed(TRemoteOperation Operation, bool Success) {
    switch (FStep) {
    case ssNone:
    case ssWalk:
        return;
    case ssReturn:
        Returned();
        return;
    case ssHome:
        if (!Success) {
            SetDirectory(QByteArray());
            EngineFailed(QStringLiteral("the server did not open %1").arg(DisplayName(FItem.RemoteHome)));
            return;
        }
        SetDirectory(FItem.RemoteHome);
        StartRow();
        return;
    case ssFolder:
        UploadFolderStepEnded(Success);
        return;
    case ssTransfer:
        if (Operation == roFileStored && Success)
            FRunner.RememberRemote(FItem.RemoteHome, FItem.RemoteName, {false, FItem.Size, FItem.Modified});
        if (Success)
            End(true);
        else
            EngineFailed(ReplyReason());
        return;
    }
}

// A new folder is empty, so nothing inside it needs looking up. One the server did not make may be
// there already: reading it tells, and tells what the files inside would meet.
void TTransferRunner::TSlot::UploadFolderStepEnded(bool Success) {
    if (Success) {
        FRunner.KnowFolder(FItem.RemoteHome, FItem.RemoteName, TRemoteFolder());
        FRunner.RememberRemote(FItem.RemoteHome, FItem.RemoteName, {true, -1});
        End(true);
        return;
    }
    FMkdRefusal = FJobs.LastReply();
    StartWalk();
}

// The walk starts from the row's home and comes back to it, so every row's remote name stays relative
// to the same place.
void TTransferRunner::TSlot::StartWalk() {
    const bool Download = FItem.Direction == tdDownload;
    if (Download && FRunner.FFoldersRead.Walks >= MaxWalkFolders) {
        Fail(QStringLiteral("not read: this run has read %1 folders, the most one run reads")
                 .arg(MaxWalkFolders));
        return;
    }
    FMadeLocalFolder = Download && CreateLocalDirectory(FItem.LocalPath);
    if (Download && !IsLocalDirectory(FItem.LocalPath)) {
        Fail(QStringLiteral("the local folder could not be made"));
        return;
    }
    FStep = ssWalk;
    if (!FWalk.Start(FItem.RemoteName, FItem.RemoteHome, Download, FItem.RemoteUnique))
        Untaken();
}

// A download's folder becomes rows right after its step; an upload's folder that was there already is
// kept as it stands, for the files that go into it. A walk that could not go back leaves the session
// where it is: its next row goes home first.
void TTransferRunner::TSlot::WalkEnded(const TRemoteWalkResult& Result) {
    const bool Upload = FItem.Direction == tdUpload;
    if (Result.Entered && !Result.Returned)
        SetDirectory(QByteArray());
    if (Result.Lost) {
        LostConnection();
        return;
    }
    if (StopAsked()) {
        End(false);
        return;
    }
    if (!Result.Entered) {
        EngineFailed(Upload ? QStringLiteral(
                                  "the server neither made the folder (%1) nor opened one of that name (%2)")
                                  .arg(DisplayName(FMkdRefusal), DisplayName(Result.Refusal))
                            : QStringLiteral("the server did not open the folder"));
        return;
    }
    if (!Upload && !Result.SeenAs.isEmpty()) {
        SkipSeenFolder(Result.SeenAs);
        return;
    }
    if (!Result.Listed) {
        EngineFailed(QStringLiteral("the server did not list the folder"));
        return;
    }
    if (Upload) {
        FRunner.KnowFolder(FItem.RemoteHome, FItem.RemoteName, FolderNames(Result.Entries));
        FRunner.FQueue.NoteAlreadyThere(FRow);
    } else {
        FRunner.FQueue.InsertAfter(FRow, FolderContents(FItem, Result.Entries));
    }
    End(true);
}

// The server named a folder read already in this run: reading it again would read the same files, and
// a folder that leads back to one it lies in would never end. The empty local folder made for it goes.
void TTransferRunner::TSlot::SkipSeenFolder(const QByteArray& SeenAs) {
    if (FMadeLocalFolder)
        RemoveLocalDirectory(FItem.LocalPath);
    const QString Seen = DisplayName(SeenAs);
    const QString Reason =
        FItem.RemoteName.startsWith(SeenAs + '/')
            ? QStringLiteral("folder loop: the server says it is %1 again").arg(Seen)
            : QStringLiteral("the same folder on the server as %1, read already").arg(Seen);
    const TRowId Id = std::exchange(FRow, 0);
    FStep = ssNone;
    FRunner.SlotFree(*this);
    const auto Skip = [Runner = &FRunner, Id, Reason] {
        Runner->FQueue.SkipRunning(Id, Reason);
        Runner->Dispatch();
    };
    if (FBeginning)
        QMetaObject::invokeMethod(&FRunner.FContext, Skip, Qt::QueuedConnection);
    else
        Skip();
}

void TTransferRunner::TSlot::End(bool Success) {
    const TRowId Id = std::exchange(FRow, 0);
    FStep = ssNone;
    if (!FBeginning) {
        FRunner.RowEnded(*this, Id, Success);
        return;
    }
    FRunner.SlotFree(*this);
    QMetaObject::invokeMethod(
        &FRunner.FContext,
        [Runner = &FRunner, Id, Success] {
            Runner->Finish(Id, Success);
            Runner->Dispatch();
        },
        Qt::QueuedConnection);
}

TTransferRunner::TTransferRunner(TTransferQueue& Queue, TRunnerSessions& Sessions)
    : FQueue(Queue), FSessions(Sessions) {
    FQueue.OnStart = [this](const TTransferItem& Item) {
        return Start(Item);
    };
    FQueue.OnTarget = [this](const TTransferItem& Item) {
        return Target(Item);
    };
    FQueue.OnIdle = [this] {
        Idle();
    };
    FQueue.OnAbort = [this](TRowId Id) {
        Abort(Id);
    };
    FSessions.OnSessionReady = [this] {
        Dispatch();
    };
    FSessions.OnOpenFailed = [this](const TOpenFailure& Failure) {
        OpenFailed(Failure);
    };
    FSessions.OnSessionClosed = [this](TRunnerSession& Session) {
        FSlots.erase(&Session);
        Dispatch();
    };
    FQueue.SetMaxRunning(FSessions.Allowed());
}

// The browsing connection goes back to its host first, so that the host's commands are not left locked.
TTransferRunner::~TTransferRunner() {
    if (FBrowsingHeld && OnBrowsingBusy)
        OnBrowsingBusy(false);
    FQueue.OnStart = nullptr;
    FQueue.OnTarget = nullptr;
    FQueue.OnIdle = nullptr;
    FQueue.OnAbort = nullptr;
    FSessions.OnSessionReady = nullptr;
    FSessions.OnOpenFailed = nullptr;
    FSessions.OnSessionClosed = nullptr;
}

void TTransferRunner::SetSessionLimit(int Count) {
    FSessions.SetLimit(Count);
    FQueue.SetMaxRunning(FSessions.Allowed());
}

// Without a login there is nowhere to run: the row waits. A row without a home cannot name its target.
bool TTransferRunner::Start(const TTransferItem& Item) {
    if (!FSessions.HasLogin())
        return false;
    if (Item.RemoteHome.isEmpty()) {
        EndLater(Item.Id, QStringLiteral("the server did not say where it is"));
        return true;
    }
    FRemoteChanged |= Item.Direction == tdUpload;
    FWaiting.push_back(Item.Id);
    FQueue.NoteAwaitingSession(Item.Id);
    Dispatch();
    return true;
}

// Sending pumps the message loop, so a session may become ready, or a row end, inside Begin: each row
// leaves the waiting list before it begins.
void TTransferRunner::Dispatch() {
    DispatchBrowsing();
    if (FOnBrowsing)
        return;
    while (!FWaiting.empty()) {
        TRunnerSession* Session = FSessions.TakeIdle();
        if (Session == nullptr)
            break;
        const TRowId Id = FWaiting.front();
        FWaiting.pop_front();
        SlotFor(*Session).Begin(Id);
    }
    while (FSessions.Opening() < static_cast<int>(FWaiting.size()) && FSessions.OpenOne()) {
    }
}

TTransferRunner::TSlot& TTransferRunner::SlotFor(TRunnerSession& Session) {
    std::unique_ptr<TSlot>& Slot = FSlots[&Session];
    if (!Slot)
        Slot = std::make_unique<TSlot>(*this, Session.Jobs(), &Session);
    return *Slot;
}

// The host's own commands go first: a row waits until the connection is free of them, and the runner
// then keeps it from row to row until nothing waits. A browsing connection that has gone takes the
// run back to the pool, whose sessions have no login then either.
void TTransferRunner::DispatchBrowsing() {
    if (FOnBrowsing && (FBrowsing == nullptr || !FBrowsing->Connected()))
        FOnBrowsing = false;
    if (FBrowsing == nullptr || (FBrowsingSlot && !FBrowsingSlot->Idle()))
        return;
    if (!FOnBrowsing || FWaiting.empty()) {
        if (!FBrowsingHeld)
            return;
        const QByteArray Listed = OnListedDirectory ? OnListedDirectory() : QByteArray();
        if (FBrowsing->Connected() && !Listed.isEmpty() && FBrowsing->CurrentDirectory() != Listed)
            FBrowsingSlot->Return(Listed);
        else
            GiveBackBrowsing();
        return;
    }
    if (!FBrowsingHeld) {
        if (!FBrowsing->Ready() || (OnBrowsingFree && !OnBrowsingFree()))
            return;
        FBrowsingHeld = true;
        if (OnBrowsingBusy)
            OnBrowsingBusy(true);
    }
    if (!FBrowsingSlot)
        FBrowsingSlot = std::make_unique<TSlot>(*this, *FBrowsing, nullptr);
    const TRowId Id = FWaiting.front();
    FWaiting.pop_front();
    FBrowsingSlot->Begin(Id);
}

void TTransferRunner::GiveBackBrowsing() {
    if (!std::exchange(FBrowsingHeld, false))
        return;
    if (OnBrowsingBusy)
        OnBrowsingBusy(false);
    // Rows may have come while the connection went back.
    if (FOnBrowsing && !FWaiting.empty())
        DispatchBrowsing();
}

void TTransferRunner::SlotFree(TSlot& Slot) {
    if (Slot.Session() != nullptr)
        FSessions.Release(*Slot.Session());
}

// Too many with sessions open or opening: the rows wait for those. With none, the rows go on the
// browsing connection, so that no row fails only because the server takes no more connections (it
// says so, refuses the login, or closes a new connection before it says a word, as a per-address limit
// kept by the system's service launcher does); without one, the failure is the oldest waiting row's,
// tried again later when the server may take one then. A login the network cut short (a reset, a
// time-out) or a certificate other than the accepted one is no sign of a limit: the oldest waiting row
// fails, and tries again later if the network was the cause.
void TTransferRunner::OpenFailed(const TOpenFailure& Failure) {
    if (FOnBrowsing)
        return;
    const bool Transient = Failure.TooMany || IsTransientFailure(Failure.Error, Failure.LastReply);
    if (FSessions.Count() > 0) {
        if (Failure.TooMany)
            FQueue.SetMaxRunning(FSessions.Allowed());
        else if (!FWaiting.empty())
            FailOldestWaiting(Failure.Reason, Transient);
        return;
    }
    const bool Silent = Failure.Error == ftpeConnectionClosed && Failure.LastReply.isEmpty();
    const bool Refused =
        !IsTransientFailure(Failure.Error, Failure.LastReply) && Failure.Error != ftpeCertificateRejected;
    if ((Failure.TooMany || Silent || Refused) && FBrowsing != nullptr && FBrowsing->Connected()) {
        FOnBrowsing = true;
        FQueue.SetMaxRunning(1);
        if (OnLog)
            OnLog(
                QStringLiteral("Queued files go one at a time on this connection: %1.").arg(Failure.Reason));
        Dispatch();
        return;
    }
    if (!FWaiting.empty())
        FailOldestWaiting(Failure.Reason, Transient);
}

void TTransferRunner::FailOldestWaiting(const QString& Reason, bool Transient) {
    const TRowId Id = FWaiting.front();
    FWaiting.pop_front();
    FQueue.NoteFailure(Id, Reason);
    if (Transient)
        FQueue.NoteTransient(Id);
    Finish(Id, false);
}

void TTransferRunner::Abort(TRowId Id) {
    const auto Waiting = std::find(FWaiting.begin(), FWaiting.end(), Id);
    if (Waiting != FWaiting.end()) {
        FWaiting.erase(Waiting);
        EndLater(Id, QString());
        return;
    }
    for (const auto& [Session, Slot] : FSlots)
        if (Slot->Holds(Id))
            Slot->Abort();
    if (FBrowsingSlot && FBrowsingSlot->Holds(Id))
        FBrowsingSlot->Abort();
}

void TTransferRunner::RowEnded(TSlot& Slot, TRowId Id, bool Success) {
    SlotFree(Slot);
    Finish(Id, Success);
    Dispatch();
}

void TTransferRunner::Finish(TRowId Id, bool Success) {
    const int Row = FQueue.RowOf(Id);
    if (Success && Row >= 0 && OnRowDone)
        OnRowDone(FQueue.Item(Row));
    FQueue.TransferEnded(Id, Success);
}

void TTransferRunner::EndLater(TRowId Id, const QString& Reason) {
    if (!Reason.isEmpty())
        FQueue.NoteFailure(Id, Reason);
    QMetaObject::invokeMethod(
        &FContext, [this, Id] { Finish(Id, false); }, Qt::QueuedConnection);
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
    const TRemoteFolder* Known = KnownRemoteFolder(Item.RemoteHome, ParentFolder(Item.RemoteName));
    if (Known == nullptr)
        return {tkUnknown};
    const auto Entry = Known->constFind(FileNamePart(Item.RemoteName));
    if (Entry == Known->cend())
        return {};
    return Entry->IsDir ? TTarget{tkFolder} : TTarget{tkFile, Entry->Size, Entry->Modified};
}

// The limit a refusal lowered holds for the rest of the run; the next tries the whole again.
void TTransferRunner::Idle() {
    FRunFolders.clear();
    FFoldersRead = TFoldersRead();
    FSessions.ResetAllowed();
    FOnBrowsing = false;
    FQueue.SetMaxRunning(FSessions.Allowed());
    const bool Changed = std::exchange(FRemoteChanged, false);
    if (OnRunEnded)
        OnRunEnded(Changed);
}

// The listed directory is known from the remote pane's listing, taken in when the run first asks; any
// other folder is not known until its folder step has read it.
const TRemoteFolder* TTransferRunner::KnownRemoteFolder(const QByteArray& Home, const QByteArray& Folder) {
    const std::pair<QByteArray, QByteArray> Key{Home, Folder};
    if (Folder.isEmpty() && !FRunFolders.contains(Key) && OnListedDirectory && OnListedDirectory() == Home)
        FRunFolders.insert(Key, OnListedEntries ? OnListedEntries() : TRemoteFolder());
    const auto Known = FRunFolders.constFind(Key);
    return Known == FRunFolders.cend() ? nullptr : &*Known;
}

void TTransferRunner::KnowFolder(const QByteArray& Home, const QByteArray& Folder,
                                 const TRemoteFolder& Names) {
    FRunFolders.insert({Home, Folder}, Names);
}

// A folder not read stays unknown, to be read when something goes into it.
void TTransferRunner::RememberRemote(const QByteArray& Home, const QByteArray& RemoteName,
                                     TRemoteEntry Entry) {
    const QByteArray Folder = ParentFolder(RemoteName);
    if (KnownRemoteFolder(Home, Folder) != nullptr)
        FRunFolders[{Home, Folder}].insert(FileNamePart(RemoteName), Entry);
}
