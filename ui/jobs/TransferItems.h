// The transfer queue's rows for what the user chose: a remote file or folder to download, a local file
// or a whole local folder to upload. Names from the server never steer a download out of its folder.
// A local folder's walk looks at each entry by its status alone and never opens one: pipes, sockets
// and devices would block a read, and so become skipped rows, as do links that lead out of the chosen
// folder and folders that lead back into one they lie in (a loop, known by device and inode). A limit
// the walk reaches is a failed row that says so, never a silent end. Qt Core only; the walk runs on any
// thread.
#pragma once

#include "ui/jobs/TransferQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <cstdint>
#include <functional>

// Deep enough for any real tree; a remote link that leads back up the tree, where the server's answer
// to PWD does not show it, would otherwise never end.
constexpr int MaxFolderDepth = 32;
// The most rows one chosen local folder becomes: far more than a folder one would upload by hand, and
// few enough that the queue's rows stay a few tens of megabytes.
constexpr qsizetype MaxUploadRows = 100000;

// The most remote folders one run of the queue reads for its downloads, so that a tree the server
// makes endless (links it does not resolve in its answer to PWD) ends in a few minutes.
constexpr qsizetype MaxWalkFolders = 20000;

struct TLocalWalkLimits {
    int MaxDepth = MaxFolderDepth;     // folders below the chosen one
    qsizetype MaxRows = MaxUploadRows; // rows of one chosen path, the last being the one that says so
};

// What a download of a remote name is called locally: its last component only, so a name from the
// server cannot steer the download into another directory; empty when that leaves no usable name.
QByteArray LocalNameFor(const QByteArray& RemoteName);

// A remote file, or a remote folder's step, downloaded to LocalPath; RemoteUnique is the "unique" fact
// of the listing line that named it, if any.
TTransferItem DownloadItem(bool IsDir, std::int64_t Size, const QByteArray& LocalPath,
                           const QByteArray& RemoteName, const QByteArray& RemoteUnique = {});
// A download's remote time for the engine to give the copy without asking the server: the listing's
// where it stated it exactly, else invalid (the engine then asks MDTM, never guessing from a LIST).
QDateTime ExactRemoteTime(const TTransferItem& Item);
// A local file uploaded as RemoteName, with its size from the disk.
TTransferItem UploadItem(const QByteArray& LocalPath, const QByteArray& RemoteName);

// Why LocalPath cannot be read for an upload as it stands now; empty for a regular file (or a link to
// one). Looked at without opening it.
QString UploadRefusal(const QByteArray& LocalPath);

// A chosen local path as the queue's rows, each handed to Sink in the queue's order as it is found. A
// file (a link the user chose is followed) is one row. A folder is its remote folder first (MKD with
// the path relative to the server's current directory), then its files, then its folders the same way,
// each level by name. Rows that must not run arrive settled: skipped (not a regular file, a link out of
// the folder or to nowhere, a folder loop) or failed (too deep, too many rows, unreadable). Stopped is
// asked before each entry; true ends the walk there.
void WalkLocalUpload(const QByteArray& Path, const QByteArray& RemoteName,
                     const std::function<void(TTransferItem&& Row)>& Sink,
                     const std::function<bool()>& Stopped = {}, TLocalWalkLimits Limits = {});
