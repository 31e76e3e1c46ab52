#include "ui/jobs/TransferItems.h"

#include "ui/disk/LocalDisk.h"
#include "ui/texts/EntryNames.h"

#include <algorithm>

namespace {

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

QByteArray LocalNameFor(const QByteArray& RemoteName) {
    const QByteArray Last = FileNamePart(RemoteName);
    return Last == "." || Last == ".." ? QByteArray() : Last;
}

TTransferItem DownloadItem(bool IsDir, std::int64_t Size, const QByteArray& LocalPath,
                           const QByteArray& RemoteName) {
    TTransferItem Item;
    Item.Direction = tdDownload;
    Item.Folder = IsDir;
    Item.LocalPath = LocalPath;
    Item.RemoteName = RemoteName;
    Item.Size = IsDir ? -1 : Size;
    return Item;
}

TTransferItem UploadItem(const QByteArray& LocalPath, const QByteArray& RemoteName) {
    TTransferItem Item;
    Item.Direction = tdUpload;
    Item.LocalPath = LocalPath;
    Item.RemoteName = RemoteName;
    Item.Size = LocalEntrySize(LocalPath).value_or(-1);
    Item.Modified = LocalEntryTime(LocalPath);
    return Item;
}

QList<TTransferItem> LocalTreeItems(const QByteArray& Path, const QByteArray& RemoteName) {
    QList<TTransferItem> Items;
    AddLocalTree(Path, RemoteName, 0, Items);
    return Items;
}
