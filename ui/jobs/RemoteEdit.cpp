#include "ui/jobs/RemoteEdit.h"

#include "ui/disk/LocalDisk.h"
#include "ui/jobs/TransferItems.h"
#include "ui/texts/EntryNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>

namespace {

// Quiet this long after the last change, a copy counts as written.
constexpr int SettleMs = 300;
// A look at the server that found the session busy (a listing after the queue's run) tries again
// after this long; it waits only while there is a look to take.
constexpr int RetryMs = 200;

bool Ended(TTransferState State) {
    return State != tsWaiting && State != tsRunning;
}

QString ChangesKept(const QByteArray& Local) {
    return QStringLiteral("Your changes stay in %1; save the file again to send them.")
        .arg(DisplayName(Local));
}

} // namespace

TRemoteEdit::TRemoteEdit(TTransferQueue& Queue, TRemoteJobs& Session) : FQueue(Queue), FSession(Session) {
    FSettle.setSingleShot(true);
    FSettle.setInterval(SettleMs);
    connect(&FSettle, &QTimer::timeout, this, [this] { CopyChanged(); });
    connect(&FWatcher, &QFileSystemWatcher::fileChanged, &FSettle, qOverload<>(&QTimer::start));
    connect(&FWatcher, &QFileSystemWatcher::directoryChanged, &FSettle, qOverload<>(&QTimer::start));
    connect(&FQueue, &QAbstractItemModel::dataChanged, this, [this] { QueueChanged(); });
}

// A copy whose changes the user chose to send, and which never reached the server, is the only place
// those changes are: it stays, and the others go.
TRemoteEdit::~TRemoteEdit() {
    if (!FFolder || std::none_of(FFiles.cbegin(), FFiles.cend(), KeepsChanges))
        return;
    FFolder->setAutoRemove(false);
    for (const TEditedFile& File : std::as_const(FFiles))
        if (!KeepsChanges(File))
            QDir(QFile::decodeName(DirectoryPart(File.Local))).removeRecursively();
}

bool TRemoteEdit::KeepsChanges(const TEditedFile& File) {
    return File.Unsent || File.State == esChecking || File.State == esUploading;
}

QList<QByteArray> TRemoteEdit::UnsentCopies() const {
    QList<QByteArray> Copies;
    for (const TEditedFile& File : FFiles)
        if (KeepsChanges(File))
            Copies.append(File.Local);
    return Copies;
}

TRemoteEdit::TEditedFile* TRemoteEdit::Find(const QByteArray& Remote) {
    for (TEditedFile& File : FFiles)
        if (File.Remote == Remote)
            return &File;
    return nullptr;
}

QByteArray TRemoteEdit::CopyOf(const QByteArray& RemotePath) const {
    for (const TEditedFile& File : FFiles)
        if (File.Remote == RemotePath)
            return File.Local;
    return QByteArray();
}

bool TRemoteEdit::Edit(const QByteArray& RemotePath, std::int64_t Size) {
    if (TEditedFile* Open = Find(RemotePath)) {
        if (Open->State == esWatching && OnOpen && !OnOpen(Open->Local) && OnFailed)
            OnFailed(QStringLiteral("%1 could not be opened.").arg(DisplayName(Open->Local)));
        return true;
    }
    const QByteArray Name = LocalNameFor(RemotePath);
    if (!FFolder) {
        FFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ftpquay-edit-XXXXXX"));
        // The copies are the user's files: no one else on the machine reads them (Qt leaves the mode
        // to the umask).
        if (FFolder->isValid() &&
            !QFile::setPermissions(FFolder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            FFolder->remove();
        if (!FFolder->isValid() || !QFileInfo::exists(FFolder->path())) {
            const QString Why = FFolder->errorString();
            FFolder.reset();
            if (OnFailed)
                OnFailed(QStringLiteral("No private folder for the copies could be made: %1").arg(Why));
            return false;
        }
    }
    const QByteArray Subfolder =
        QFile::encodeName(FFolder->path()) + '/' + QByteArray::number(++FNextSubfolder);
    if (Name.isEmpty() || !CreateLocalDirectory(Subfolder)) {
        if (OnFailed)
            OnFailed(QStringLiteral("No copy of %1 could be made.").arg(DisplayName(RemotePath)));
        return false;
    }
    TEditedFile File;
    File.Remote = RemotePath;
    File.Local = Subfolder + '/' + Name;
    FFiles.append(File);
    TTransferItem Item = DownloadItem(false, Size, File.Local, RemotePath);
    // The path is whole: the folder it lies in is as good a place as any for the session to be.
    Item.RemoteHome = ParentFolder(RemotePath);
    Item.TargetChosen = true;
    FQueue.Add({Item});
    return true;
}

// A transfer of an edited file ended: a download opens the copy, either is followed by a look at the
// server's time, which the next upload compares.
void TRemoteEdit::QueueChanged() {
    for (TEditedFile& File : FFiles) {
        if (File.State != esDownloading && File.State != esUploading)
            continue;
        const TTransferDirection Direction = File.State == esDownloading ? tdDownload : tdUpload;
        for (int Row = FQueue.rowCount() - 1; Row >= 0; --Row) {
            const TTransferItem& Item = FQueue.Item(Row);
            if (Item.Direction != Direction || Item.LocalPath != File.Local || Item.RemoteName != File.Remote)
                continue;
            if (!Ended(Item.State))
                break;
            const bool Done = Item.State == tsDone;
            if (Direction == tdUpload)
                File.Unsent = !Done;
            if (!Done && OnFailed)
                OnFailed(
                    QStringLiteral("%1 of %2 did not complete: %3.%4")
                        .arg(Direction == tdDownload ? QStringLiteral("The download")
                                                     : QStringLiteral("The upload"),
                             DisplayName(File.Remote),
                             Item.Reason.isEmpty() ? QStringLiteral("it was stopped") : Item.Reason,
                             Direction == tdUpload ? QLatin1Char(' ') + ChangesKept(File.Local) : QString()));
            if (Direction == tdDownload && !Done) {
                // Nothing to edit: the copy goes, and a second Edit starts afresh.
                const QByteArray Remote = File.Remote;
                FFiles.removeIf([&Remote](const TEditedFile& Edited) { return Edited.Remote == Remote; });
                return;
            }
            File.State = Done ? esStamping : esWatching;
            if (Direction == tdDownload) {
                Remember(File);
                FWatcher.addPath(QFile::decodeName(File.Local));
                FWatcher.addPath(QFile::decodeName(DirectoryPart(File.Local)));
                if (OnOpen && !OnOpen(File.Local) && OnFailed)
                    OnFailed(QStringLiteral("%1 could not be opened.").arg(DisplayName(File.Local)));
            } else if (Done) {
                Remember(File);
            }
            break;
        }
    }
    QTimer::singleShot(0, this, [this] { NextLook(); });
}

void TRemoteEdit::Remember(TEditedFile& File) {
    File.SeenTime = LocalEntryTime(File.Local);
    File.SeenSize = LocalEntrySize(File.Local).value_or(-1);
}

// One MDTM at a time, once the queue and the session have nothing else to do. A session that has
// ended is asked back from the host once for the looks waiting; they fail when it does not come.
void TRemoteEdit::NextLook() {
    const auto Waiting = [](const TEditedFile& File) {
        return File.State == esStamping || File.State == esChecking;
    };
    if (!FLooking.isEmpty() || FAwaitingSession || std::none_of(FFiles.cbegin(), FFiles.cend(), Waiting))
        return;
    if (!FSession.Connected()) {
        // The engine has closed, and the host's report of the end (SessionEnded) looks again.
        if (!FSessionGone)
            return;
        if (!FSessionAsked && OnSessionNeeded) {
            FSessionAsked = FAwaitingSession = true;
            if (OnSessionNeeded())
                return;
        }
        FSessionAsked = FAwaitingSession = false;
        LooksFailed(QStringLiteral("there is no session with the server"));
        return;
    }
    if (FQueue.Active() || !FSession.Ready() || (OnHostBusy && OnHostBusy())) {
        QTimer::singleShot(RetryMs, this, [this] { NextLook(); });
        return;
    }
    for (TEditedFile& File : FFiles) {
        if (!Waiting(File))
            continue;
        FLooking = File.Remote;
        FLookError.clear();
        if (OnBusy)
            OnBusy(true);
        if (!FSession.SendCommandLine(*this, "MDTM " + File.Remote)) {
            FLooking.clear();
            if (OnBusy)
                OnBusy(false);
        }
        return;
    }
}

// A change waiting to go is not sent, and the user hears where it is; a time not taken is unknown.
void TRemoteEdit::LooksFailed(const QString& Why) {
    const QString Reason = FLookError.isEmpty() ? Why : Why + QStringLiteral(" (") + FLookError + ')';
    FLookError.clear();
    for (TEditedFile& File : FFiles) {
        if (File.State == esStamping) {
            File.State = esWatching;
        } else if (File.State == esChecking) {
            File.State = esWatching;
            File.Unsent = true;
            if (OnFailed)
                OnFailed(QStringLiteral("The changes to %1 were not uploaded: %2. %3")
                             .arg(DisplayName(File.Remote), Reason, ChangesKept(File.Local)));
        }
    }
}

void TRemoteEdit::SessionEnded() {
    FSessionGone = true;
    FAwaitingSession = false;
    QTimer::singleShot(0, this, [this] { NextLook(); });
}

void TRemoteEdit::SessionReady() {
    FSessionGone = false;
    FAwaitingSession = false;
    QTimer::singleShot(0, this, [this] { NextLook(); });
}

void TRemoteEdit::Completed(TRemoteOperation, bool Success) {
    // The session's end cut the look short: it is taken again on the new login.
    if (!Success && !FSession.Connected()) {
        ConnectionLost();
        return;
    }
    const QByteArray Remote = std::exchange(FLooking, QByteArray());
    FSessionAsked = false;
    FLookError.clear();
    if (OnBusy)
        OnBusy(false);
    if (TEditedFile* File = Find(Remote))
        StampTaken(*File, Success ? FSession.LastReply() : QByteArray());
    // A row added while the look ran found the session busy and waits.
    QTimer::singleShot(0, this, [this] {
        FQueue.StartNext();
        NextLook();
    });
}

// A look that fails only leaves the time unknown; one the session's end cut short is taken again on a
// new login, and the error is for the message when that cannot be.
bool TRemoteEdit::Failed(const QString& Message) {
    FLookError = Message;
    return true;
}

// The host's report of the session's end (SessionEnded) follows, and the look is taken again then.
void TRemoteEdit::ConnectionLost() {
    FLooking.clear();
    if (OnBusy)
        OnBusy(false);
}

// After a transfer the time is what the next upload is compared with; before an upload, a time that
// differs from it is a change on the server that the host decides on.
void TRemoteEdit::StampTaken(TEditedFile& File, const QByteArray& Stamp) {
    if (File.State == esStamping) {
        File.Stamp = Stamp;
        File.State = esWatching;
        return;
    }
    if (File.State != esChecking)
        return;
    const bool ChangedThere = !File.Stamp.isEmpty() && !Stamp.isEmpty() && Stamp != File.Stamp;
    if (ChangedThere && !(OnChangedOnServer && OnChangedOnServer(File.Remote))) {
        File.State = esWatching;
        return;
    }
    Upload(File);
}

void TRemoteEdit::Upload(TEditedFile& File) {
    File.State = esUploading;
    TTransferItem Item = UploadItem(File.Local, File.Remote);
    Item.RemoteHome = ParentFolder(File.Remote);
    Item.TargetChosen = true;
    FQueue.Add({Item});
}

// A copy whose size or time moved since it was last looked at is offered for upload, one question at
// a time.
void TRemoteEdit::CopyChanged() {
    if (FAsking)
        return;
    for (TEditedFile& File : FFiles) {
        if (File.State != esWatching)
            continue;
        // An editor that saves by renaming a new file over the old one takes the watch with it.
        const QString Path = QFile::decodeName(File.Local);
        if (!FWatcher.files().contains(Path) && QFile::exists(Path))
            FWatcher.addPath(Path);
        const QDateTime Time = LocalEntryTime(File.Local);
        const std::int64_t Size = LocalEntrySize(File.Local).value_or(-1);
        if (!Time.isValid() || (Time == File.SeenTime && Size == File.SeenSize))
            continue;
        File.SeenTime = Time;
        File.SeenSize = Size;
        const QByteArray Remote = File.Remote;
        bool Always = File.Always;
        FAsking = true;
        const bool Yes = Always || (OnUploadQuestion && OnUploadQuestion(Remote, Always));
        FAsking = false;
        // The question's own loop may have changed the files.
        TEditedFile* Asked = Find(Remote);
        if (Asked == nullptr || Asked->State != esWatching)
            continue;
        Asked->Always = Always;
        if (Yes)
            Asked->State = esChecking;
    }
    NextLook();
}
