// The local disk, addressed by the exact bytes of its paths: plain POSIX calls, so a name that is not
// valid in any encoding is read, renamed, deleted and entered like any other. Nothing here shows
// anything to the user; the callers decide what a failure means. A path holding a zero byte names
// nothing and fails every call.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <cstdint>
#include <optional>

struct TLocalEntry {
    QByteArray Name;
    bool IsDirectory = false; // a directory, or a symbolic link to one
    std::int64_t Size = -1;   // of what a link leads to; -1 when it leads nowhere
    QDateTime Modified;       // UTC; invalid when unknown
};

// The entries of Directory except "." and "..", in the order the system gives them, each with what a
// link leads to; empty when it cannot be read.
QList<TLocalEntry> ReadLocalDirectory(const QByteArray& Directory);

// What a path is, looked at without opening it: a pipe, socket or device read for an upload would
// block or never end, so those are told apart from regular files by their status alone.
enum TLocalKind : std::uint8_t {
    lkMissing = 0,   // nothing there, or it cannot be looked at
    lkFile = 1,      // a regular file
    lkDirectory = 2, // a directory
    lkLink = 3,      // a symbolic link (only when links are not followed)
    lkOther = 4,     // a pipe, socket or device
};

struct TLocalNode {
    TLocalKind Kind = lkMissing;
    std::int64_t Size = -1;
    // Which directory or file it is, whatever the path to it: the same pair is the same entry.
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

// Path's status; FollowLink looks at what a link leads to (stat) instead of the link itself (lstat).
TLocalNode LocalNodeAt(const QByteArray& Path, bool FollowLink);
// The names in Directory except "." and "..", in the order the system gives them, with nothing looked
// up; nothing when it cannot be read.
std::optional<QList<QByteArray>> LocalDirectoryNames(const QByteArray& Directory);
// Path with every link resolved and no "." or ".." steps; empty when it leads nowhere.
QByteArray ResolvedLocalPath(const QByteArray& Path);

// The process's current directory.
QByteArray LocalCurrentDirectory();
// Path made absolute against the current directory, with "." and ".." steps and repeated "/" removed
// by the text alone, as the directory tree shows its way down.
QByteArray AbsoluteLocalPath(const QByteArray& Path);
// Makes Path the process's current directory. Returns 0, or the system's error number.
int ChangeLocalDirectory(const QByteArray& Path);

bool IsLocalDirectory(const QByteArray& Path);
// The size of what Path names, when it exists.
std::optional<std::int64_t> LocalEntrySize(const QByteArray& Path);
// When what Path names was last changed (UTC); invalid when it does not exist.
QDateTime LocalEntryTime(const QByteArray& Path);
// A file (not a directory) that this process may execute.
bool IsExecutableLocalFile(const QByteArray& Path);

// Renames From to To, but never over an existing entry: when To exists the rename fails.
bool RenameLocalFile(const QByteArray& From, const QByteArray& To);
bool DeleteLocalFile(const QByteArray& Path);
bool CreateLocalDirectory(const QByteArray& Path);
bool RemoveLocalDirectory(const QByteArray& Path);

// At most MaxBytes from the start of the file; Complete tells whether that was the whole file.
// False when it cannot be read.
bool ReadLocalFileStart(const QByteArray& Path, qint64 MaxBytes, QByteArray& Contents, bool& Complete);
