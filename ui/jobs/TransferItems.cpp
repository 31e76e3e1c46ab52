#include "ui/jobs/TransferItems.h"

#include "ui/disk/LocalDisk.h"
#include "ui/texts/EntryNames.h"

#include <QHash>
#include <algorithm>
#include <utility>

namespace {

// One entry of a folder as the walk found it: a file, a folder to go into, or a row already settled.
struct TWalkEntry {
    QByteArray Name;
    TLocalNode Node;                  // of what the entry leads to
    TTransferState State = tsWaiting; // skipped or failed when it is passed over
    QString Reason;                   // why it is passed over
    bool IsFolder() const { return State == tsWaiting && Node.Kind == lkDirectory; }
    void Settle(TTransferState Settled, const QString& Why) {
        State = Settled;
        Reason = Why;
    }
};

TTransferItem FileUpload(const QByteArray& LocalPath, const QByteArray& RemoteName, std::int64_t Size) {
    TTransferItem Item;
    Item.Direction = tdUpload;
    Item.LocalPath = LocalPath;
    Item.RemoteName = RemoteName;
    Item.Size = Size;
    // For the question about an existing target, and its "Overwrite if newer".
    Item.Modified = LocalEntryTime(LocalPath);
    return Item;
}

TTransferItem SettledUpload(const QByteArray& LocalPath, const QByteArray& RemoteName, TTransferState State,
                            const QString& Reason) {
    TTransferItem Item;
    Item.Direction = tdUpload;
    Item.LocalPath = LocalPath;
    Item.RemoteName = RemoteName;
    Item.State = State;
    Item.Reason = Reason;
    return Item;
}

// The walk of one chosen folder. Folders are known by device and inode, so that a link back up the
// tree ends there, whatever its name. Links are followed only while what they lead to stays inside the
// chosen folder: anything else is the user's disk beyond what they chose.
class TLocalUploadWalk {
public:
    TLocalUploadWalk(const std::function<void(TTransferItem&&)>& Sink, const std::function<bool()>& Stopped,
                     TLocalWalkLimits Limits)
        : FSink(Sink), FStopped(Stopped), FLimits(Limits) {}

    void Chosen(const QByteArray& Path, const QByteArray& RemoteName) {
        const TLocalNode Node = LocalNodeAt(Path, true);
        if (Node.Kind != lkDirectory) {
            const QString Refusal = UploadRefusal(Path);
            Emit(Refusal.isEmpty() ? UploadItem(Path, RemoteName)
                                   : SettledUpload(Path, RemoteName, tsSkipped, Refusal));
            return;
        }
        FRoot = ResolvedLocalPath(Path);
        Folder(Path, RemoteName, Node, 0);
    }

private:
    using TNodeKey = std::pair<std::uint64_t, std::uint64_t>;

    bool Ended() {
        FEnded = FEnded || (FStopped && FStopped());
        return FEnded;
    }

    // The row that would pass the limit says so instead, and the walk ends with it.
    void Emit(TTransferItem&& Item) {
        if (FEnded)
            return;
        if (++FRows >= FLimits.MaxRows) {
            Item = SettledUpload(Item.LocalPath, Item.RemoteName, tsFailed,
                                 QStringLiteral("not queued, nor anything after it: one upload takes at "
                                                "most %1 entries")
                                     .arg(FLimits.MaxRows));
            FEnded = true;
        }
        FSink(std::move(Item));
    }

    bool InsideRoot(const QByteArray& Resolved) const {
        return Resolved == FRoot || Resolved.startsWith(FRoot.endsWith('/') ? FRoot : FRoot + '/');
    }

    TWalkEntry Describe(const QByteArray& Directory, const QByteArray& Name) const {
        TWalkEntry Entry;
        Entry.Name = Name;
        const QByteArray Path = JoinPath(Directory, Name);
        Entry.Node = LocalNodeAt(Path, false);
        if (Entry.Node.Kind == lkLink) {
            const QByteArray Resolved = ResolvedLocalPath(Path);
            if (Resolved.isEmpty()) {
                Entry.Settle(tsSkipped, QStringLiteral("a link that leads nowhere"));
                return Entry;
            }
            if (!InsideRoot(Resolved)) {
                Entry.Settle(tsSkipped,
                             QStringLiteral("a link outside the folder (to %1)").arg(DisplayName(Resolved)));
                return Entry;
            }
            Entry.Node = LocalNodeAt(Path, true);
        }
        if (Entry.Node.Kind == lkOther)
            Entry.Settle(tsSkipped, QStringLiteral("not a regular file"));
        // Gone since the folder was read, or in a folder that may be listed but not looked into.
        if (Entry.Node.Kind == lkMissing)
            Entry.Settle(tsFailed, QStringLiteral("it could not be looked at"));
        return Entry;
    }

    void Folder(const QByteArray& Local, const QByteArray& Remote, const TLocalNode& Node, int Depth) {
        const TNodeKey Key{Node.Device, Node.Inode};
        if (const auto Above = FOpenFolders.constFind(Key); Above != FOpenFolders.cend()) {
            Emit(SettledUpload(Local, Remote, tsSkipped,
                               QStringLiteral("folder loop: it leads back to %1").arg(DisplayName(*Above))));
            return;
        }
        if (Depth > FLimits.MaxDepth) {
            Emit(SettledUpload(
                Local, Remote, tsFailed,
                QStringLiteral("not uploaded: more than %1 folders deep").arg(FLimits.MaxDepth)));
            return;
        }
        const std::optional<QList<QByteArray>> Names = LocalDirectoryNames(Local);
        if (!Names) {
            Emit(SettledUpload(Local, Remote, tsFailed, QStringLiteral("the folder could not be read")));
            return;
        }
        FOpenFolders.insert(Key, Remote);
        TTransferItem Step;
        Step.Direction = tdUpload;
        Step.Folder = true;
        Step.LocalPath = Local;
        Step.RemoteName = Remote;
        Emit(std::move(Step));

        QList<TWalkEntry> Entries;
        Entries.reserve(Names->size());
        for (const QByteArray& Name : *Names) {
            if (Ended())
                break;
            Entries.append(Describe(Local, Name));
        }
        std::sort(Entries.begin(), Entries.end(), [](const TWalkEntry& Left, const TWalkEntry& Right) {
            return Left.IsFolder() != Right.IsFolder() ? Right.IsFolder() : Left.Name < Right.Name;
        });
        for (const TWalkEntry& Entry : Entries) {
            if (Ended())
                break;
            const QByteArray EntryLocal = JoinPath(Local, Entry.Name);
            const QByteArray EntryRemote = Remote + '/' + Entry.Name;
            if (Entry.State != tsWaiting)
                Emit(SettledUpload(EntryLocal, EntryRemote, Entry.State, Entry.Reason));
            else if (Entry.IsFolder())
                Folder(EntryLocal, EntryRemote, Entry.Node, Depth + 1);
            else
                Emit(FileUpload(EntryLocal, EntryRemote, Entry.Node.Size));
        }
        FOpenFolders.remove(Key);
    }

    const std::function<void(TTransferItem&&)>& FSink;
    const std::function<bool()>& FStopped;
    const TLocalWalkLimits FLimits;
    QByteArray FRoot;
    // The folders from the chosen one down to the one being read, by device and inode, with the remote
    // name each was queued as: one of them met again is a loop. A folder reached a second way that is
    // not above itself is uploaded under each name, as its link asks.
    QHash<TNodeKey, QByteArray> FOpenFolders;
    qsizetype FRows = 0;
    bool FEnded = false;
};

} // namespace

QByteArray LocalNameFor(const QByteArray& RemoteName) {
    const QByteArray Last = FileNamePart(RemoteName);
    return Last == "." || Last == ".." ? QByteArray() : Last;
}

QDateTime ExactRemoteTime(const TTransferItem& Item) {
    return Item.Direction == tdDownload && Item.ModifiedExact ? Item.Modified : QDateTime();
}

TTransferItem DownloadItem(bool IsDir, std::int64_t Size, const QByteArray& LocalPath,
                           const QByteArray& RemoteName, const QByteArray& RemoteUnique) {
    TTransferItem Item;
    Item.Direction = tdDownload;
    Item.Folder = IsDir;
    Item.LocalPath = LocalPath;
    Item.RemoteName = RemoteName;
    Item.Size = IsDir ? -1 : Size;
    if (IsDir)
        Item.RemoteUnique = RemoteUnique;
    return Item;
}

TTransferItem UploadItem(const QByteArray& LocalPath, const QByteArray& RemoteName) {
    return FileUpload(LocalPath, RemoteName, LocalEntrySize(LocalPath).value_or(-1));
}

QString UploadRefusal(const QByteArray& LocalPath) {
    switch (LocalNodeAt(LocalPath, true).Kind) {
    case lkFile:
        return QString();
    case lkDirectory:
        // A file row that is a folder now, or a folder the walk did not go into (past a limit, or
        // unreadable) that Retry queued again: only a walk of that folder queues what it holds.
        return QStringLiteral("a folder, not a file: choose the folder itself to upload what it holds");
    case lkOther:
    case lkLink:
        return QStringLiteral("not a regular file");
    case lkMissing:
        break;
    }
    return LocalNodeAt(LocalPath, false).Kind == lkLink ? QStringLiteral("a link that leads nowhere")
                                                        : QStringLiteral("the file is not there");
}

void WalkLocalUpload(const QByteArray& Path, const QByteArray& RemoteName,
                     const std::function<void(TTransferItem&& Row)>& Sink,
                     const std::function<bool()>& Stopped, TLocalWalkLimits Limits) {
    TLocalUploadWalk(Sink, Stopped, Limits).Chosen(Path, RemoteName);
}
