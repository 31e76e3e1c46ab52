#include "ftp/TransferFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TTransferFile::~TTransferFile() {
    Close();
}

bool TTransferFile::Open(const QByteArray& Path, int Flags) {
    Close();
    if (Path.isEmpty() || Path.contains('\0'))
        return false;
    do {
        FFd = ::open(Path.constData(), Flags | O_CLOEXEC, 0666);
    } while (FFd < 0 && errno == EINTR);
    FPath = Path;
    return FFd >= 0;
}

bool TTransferFile::OpenWrite(const QByteArray& Path) {
    // Exclusive creation first, so that Created() is only ever true for a file nobody else had made.
    if (Open(Path, O_WRONLY | O_CREAT | O_EXCL)) {
        FCreated = true;
        return true;
    }
    return errno == EEXIST && Open(Path, O_WRONLY);
}

bool TTransferFile::OpenReadWrite(const QByteArray& Path) {
    return Open(Path, O_RDWR);
}

bool TTransferFile::OpenRead(const QByteArray& Path) {
    return Open(Path, O_RDONLY);
}

std::int64_t TTransferFile::Size() const {
    struct stat st {};
    if (FFd < 0 || ::fstat(FFd, &st) != 0)
        return -1;
    return st.st_size;
}

bool TTransferFile::Seek(std::int64_t Offset) {
    return FFd >= 0 && ::lseek(FFd, Offset, SEEK_SET) == Offset;
}

bool TTransferFile::Truncate() {
    struct stat st {};
    if (FFd < 0 || ::fstat(FFd, &st) != 0)
        return false;
    // A device or pipe has nothing to empty; its writes say whether it takes the bytes.
    return !S_ISREG(st.st_mode) || (::ftruncate(FFd, 0) == 0 && Seek(0));
}

std::int64_t TTransferFile::Read(char* Buf, std::int64_t Len) {
    if (FFd < 0)
        return -1;
    std::int64_t done = 0;
    while (done < Len) {
        const ssize_t n = ::read(FFd, Buf + done, static_cast<size_t>(Len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? done : -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t TTransferFile::Write(const char* Buf, std::int64_t Len) {
    if (FFd < 0)
        return 0;
    std::int64_t done = 0;
    while (done < Len) {
        const ssize_t n = ::write(FFd, Buf + done, static_cast<size_t>(Len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

void TTransferFile::Close() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    FCreated = false;
}

QDateTime TTransferFile::ModificationTime(const QByteArray& Path) {
    struct stat st {};
    if (Path.isEmpty() || Path.contains('\0') || ::stat(Path.constData(), &st) != 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
}

bool TTransferFile::SetModificationTime(const QByteArray& Path, const QDateTime& Utc) {
    if (Path.isEmpty() || Path.contains('\0') || !Utc.isValid())
        return false;
    // The access time is left as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(Utc.toSecsSinceEpoch()), 0}};
    return ::utimensat(AT_FDCWD, Path.constData(), times, 0) == 0;
}

void TTransferFile::CloseAndRemoveCreated() {
    const bool created = FCreated && FFd >= 0;
    Close();
    if (created)
        ::unlink(FPath.constData());
}
