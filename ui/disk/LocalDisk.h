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
