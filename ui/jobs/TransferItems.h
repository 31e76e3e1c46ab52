// The transfer queue's rows for what the user chose: a remote file or folder to download, a local file
// or a whole local folder to upload. Names from the server never steer a download out of its folder.
// Qt Core only.
#pragma once

#include "ui/jobs/TransferQueue.h"

#include <QByteArray>
#include <QList>
#include <cstdint>

// Deep enough for any real tree; a link that leads back up the tree would otherwise never end.
constexpr int MaxFolderDepth = 32;

// What a download of a remote name is called locally: its last component only, so a name from the
// server cannot steer the download into another directory; empty when that leaves no usable name.
QByteArray LocalNameFor(const QByteArray& RemoteName);

// A remote file, or a remote folder's step, downloaded to LocalPath.
TTransferItem DownloadItem(bool IsDir, std::int64_t Size, const QByteArray& LocalPath,
                           const QByteArray& RemoteName);
// A local file uploaded as RemoteName, with its size from the disk.
TTransferItem UploadItem(const QByteArray& LocalPath, const QByteArray& RemoteName);
// A local folder as the queue's steps: its remote folder first (MKD with the path relative to the
// server's current directory), then its files, then its folders the same way, each level by name.
QList<TTransferItem> LocalTreeItems(const QByteArray& Path, const QByteArray& RemoteName);
