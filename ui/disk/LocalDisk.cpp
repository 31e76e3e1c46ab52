/*
 * Wraps the system's directory, status and file calls. Every path handed to the system first
 * passes one check, and failures come back as an empty, missing or false result or as an error
 * number. Directory handles and file descriptors are closed within the call that opened them. The
 * one state that lasts between calls is the process's current directory, which relative paths
 * depend on.
 */
#include "ui/disk/LocalDisk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The system reads a path only up to its first zero byte, so a longer name holding one would act
// on a different, shorter path.
bool IsUsablePath(const QByteArray& Path) {
    return !Path.isEmpty() && !Path.contains('\0');
}

// A link is described by what it leads to; one that leads nowhere is a file of unknown size.
TLocalEntry DescribeEntry(DIR* Directory, const dirent* Entry) {
    TLocalEntry Described;
    Described.Name = QByteArray(Entry->d_name);
    struct stat Status {};
    // Flags of 0 make the call follow links. The name is looked up in the open directory itself,
    // so no full path has to be joined.
    if (::fstatat(::dirfd(Directory), Entry->d_name, &Status, 0) != 0) {
        // A link that leads nowhere has its own type, not DT_DIR, so it counts as no directory;
        // Size stays -1 and Modified invalid.
        Described.IsDirectory = Entry->d_type == DT_DIR;
        return Described;
    }
    Described.IsDirectory = S_ISDIR(Status.st_mode);
    Described.Size = static_cast<std::int64_t>(Status.st_size);
    Described.Modified = QDateTime::fromSecsSinceEpoch(Status.st_mtim.tv_sec, Qt::UTC);
    return Described;
}

} // namespace

QList<TLocalEntry> ReadLocalDirectory(const QByteArray& Directory) {
    QList<TLocalEntry> Entries;
    if (!IsUsablePath(Directory))
        return Entries;
    DIR* Handle = ::opendir(Directory.constData());
    if (Handle == nullptr)
        return Entries;
    while (const dirent* Entry = ::readdir(Handle)) {
        const QByteArray Name(Entry->d_name);
        if (Name == "." || Name == "..")
            continue;
        Entries.append(DescribeEntry(Handle, Entry));
    }
    ::closedir(Handle);
    return Entries;
}

TLocalNode LocalNodeAt(const QByteArray& Path, bool FollowLink) {
    TLocalNode Node;
    struct stat Status {};
    // On failure the node goes back with its defaults, lkMissing and a size of -1.
    if (!IsUsablePath(Path) ||
        (FollowLink ? ::stat(Path.constData(), &Status) : ::lstat(Path.constData(), &Status)) != 0)
        return Node;
    if (S_ISREG(Status.st_mode))
        Node.Kind = lkFile;
    else if (S_ISDIR(Status.st_mode))
        Node.Kind = lkDirectory;
    else if (S_ISLNK(Status.st_mode))
        Node.Kind = lkLink;
    else
        Node.Kind = lkOther;
    Node.Size = static_cast<std::int64_t>(Status.st_size);
    Node.Device = static_cast<std::uint64_t>(Status.st_dev);
    Node.Inode = static_cast<std::uint64_t>(Status.st_ino);
    return Node;
}

std::optional<QList<QByteArray>> LocalDirectoryNames(const QByteArray& Directory) {
    // Unlike ReadLocalDirectory, this lets the caller tell an unreadable directory from an empty
    // one.
    if (!IsUsablePath(Directory))
        return std::nullopt;
    DIR* Handle = ::opendir(Directory.constData());
    if (Handle == nullptr)
        return std::nullopt;
    QList<QByteArray> Names;
    while (const dirent* Entry = ::readdir(Handle)) {
        QByteArray Name(Entry->d_name);
        if (Name != "." && Name != "..")
            Names.append(std::move(Name));
    }
    ::closedir(Handle);
    return Names;
}

QByteArray ResolvedLocalPath(const QByteArray& Path) {
    if (!IsUsablePath(Path))
        return QByteArray();
    // Given no buffer, realpath allocates the result itself, so it is copied and then released
    // with free.
    char* Resolved = ::realpath(Path.constData(), nullptr);
    if (Resolved == nullptr)
        return QByteArray();
    QByteArray Result(Resolved);
    std::free(Resolved);
    return Result;
}

QByteArray LocalCurrentDirectory() {
    QByteArray Buffer(4096, '\0');
    // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and on. Other errors,
    // such as a current directory that was deleted, give "/".
    while (::getcwd(Buffer.data(), static_cast<size_t>(Buffer.size())) == nullptr) {
        if (errno != ERANGE)
            return "/";
        Buffer.resize(Buffer.size() * 2);
    }
    // Copying from the bare pointer stops at the terminating zero and drops the unused rest of the
    // buffer.
    return QByteArray(Buffer.constData());
}

QByteArray AbsoluteLocalPath(const QByteArray& Path) {
    const QByteArray Full = Path.startsWith('/') ? Path : LocalCurrentDirectory() + '/' + Path;
    QList<QByteArray> Steps;
    // In "/home/ann", the path "../b//./c" gives the steps home and ann; ".." drops ann, the empty
    // step and "." are skipped, and the result is "/home/b/c".
    for (const QByteArray& Step : Full.split('/')) {
        if (Step.isEmpty() || Step == ".")
            continue;
        if (Step == "..") {
            // The root has no parent, so "/../x" becomes "/x".
            if (!Steps.isEmpty())
                Steps.removeLast();
            continue;
        }
        Steps.append(Step);
    }
    QByteArray Result;
    for (const QByteArray& Step : Steps)
        Result += '/' + Step;
    return Result.isEmpty() ? QByteArray("/") : Result;
}

int ChangeLocalDirectory(const QByteArray& Path) {
    // An error number is needed here, since 0 would mean success.
    if (!IsUsablePath(Path))
        return ENOENT;
    // The change holds for the whole process, so relative paths used by other threads resolve
    // differently from then on.
    return ::chdir(Path.constData()) == 0 ? 0 : errno;
}

bool IsLocalDirectory(const QByteArray& Path) {
    struct stat Status {};
    return IsUsablePath(Path) && ::stat(Path.constData(), &Status) == 0 && S_ISDIR(Status.st_mode);
}

std::optional<std::int64_t> LocalEntrySize(const QByteArray& Path) {
    struct stat Status {};
    if (!IsUsablePath(Path) || ::stat(Path.constData(), &Status) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(Status.st_size);
}

QDateTime LocalEntryTime(const QByteArray& Path) {
    struct stat Status {};
    if (!IsUsablePath(Path) || ::stat(Path.constData(), &Status) != 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(Status.st_mtim.tv_sec, Qt::UTC);
}

bool IsExecutableLocalFile(const QByteArray& Path) {
    struct stat Status {};
    // Directories carry execute permission too, so that check alone would let them through.
    return IsUsablePath(Path) && ::stat(Path.constData(), &Status) == 0 && S_ISREG(Status.st_mode) &&
           ::access(Path.constData(), X_OK) == 0;
}

// renameat2 refuses to replace in one step. File systems without that flag get a hard link to the new
// name, which fails as well when the name is taken, and then lose the old name.
bool RenameLocalFile(const QByteArray& From, const QByteArray& To) {
    if (!IsUsablePath(From) || !IsUsablePath(To))
        return false;
    if (::renameat2(AT_FDCWD, From.constData(), AT_FDCWD, To.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These errors say that the call or its flag is not supported. Others, such as EEXIST for a
    // taken name, are final.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // Directories cannot be hard-linked, so where this fallback is needed, renaming one fails
    // here.
    if (::link(From.constData(), To.constData()) != 0)
        return false;
    return ::unlink(From.constData()) == 0;
}

bool DeleteLocalFile(const QByteArray& Path) {
    // For a link this removes the link itself, not what it leads to.
    return IsUsablePath(Path) && ::unlink(Path.constData()) == 0;
}

bool CreateLocalDirectory(const QByteArray& Path) {
    // The process's umask takes its bits away from this mode.
    return IsUsablePath(Path) && ::mkdir(Path.constData(), 0777) == 0;
}

bool RemoveLocalDirectory(const QByteArray& Path) {
    // Only an empty directory can be removed this way.
    return IsUsablePath(Path) && ::rmdir(Path.constData()) == 0;
}

// Reads one byte past MaxBytes to know whether there is more; the buffer grows with what arrives, so a
// small file costs little whatever MaxBytes is.
bool ReadLocalFileStart(const QByteArray& Path, qint64 MaxBytes, QByteArray& Contents, bool& Complete) {
    constexpr qint64 Chunk = 64 * 1024;
    Contents.clear();
    Complete = false;
    if (!IsUsablePath(Path))
        return false;
    const int File = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
    if (File < 0)
        return false;
    bool Failed = false;
    while (Contents.size() <= MaxBytes) {
        const qint64 Filled = Contents.size();
        // With MaxBytes 100000 the first read asks for 65536 bytes and the second for 34465. If
        // both are filled, the size is 100001 and the loop ends.
        const qint64 Wanted = std::min(Chunk, MaxBytes + 1 - Filled);
        Contents.resize(Filled + Wanted);
        const ssize_t Count = ::read(File, Contents.data() + Filled, static_cast<size_t>(Wanted));
        // A read may deliver less than asked, so the buffer is cut back to what arrived before the
        // next round measures it.
        Contents.resize(Filled + std::max<ssize_t>(Count, 0));
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count <= 0) {
            Failed = Count < 0;
            break;
        }
    }
    ::close(File);
    // Must be worked out before the extra byte is cut off, or every file would seem complete. It
    // counts only when the function returns true.
    Complete = Contents.size() <= MaxBytes;
    Contents.truncate(MaxBytes);
    return !Failed;
}
