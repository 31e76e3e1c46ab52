#include "ftp/TransferFile.h"

#include "net/ZeroCopy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Writes below this size are gathered into one of this size: a download that arrives in small pieces
// then costs one system call per this many bytes. Larger writes go straight to the file, since copying
// them would cost more than the call it saves.
constexpr std::int64_t WriteBehindSize = 1024 * 1024;
constexpr std::int64_t WriteThroughFrom = 64 * 1024;

} // namespace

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
    return FFd >= 0 && Flush() && ::lseek(FFd, Offset, SEEK_SET) == Offset;
}

bool TTransferFile::BeginEmptying() {
    DropWriteBehind();
    struct stat st {};
    if (FFd < 0 || Emptying() || ::fstat(FFd, &st) != 0)
        return false;
    // A device or pipe has nothing to empty; its writes say whether it takes the bytes.
    if (!S_ISREG(st.st_mode))
        return true;
    if (st.st_size == 0)
        return EmptyNow();
    FEmptierEnd = std::make_unique<QObject>();
    QObject* End = FEmptierEnd.get();
    // The thread uses the descriptor alone; this thread leaves it alone until the end is handed on.
    try {
        FEmptier = std::thread([this, End, Fd = FFd] {
            const bool Emptied = ::ftruncate(Fd, 0) == 0 && ::lseek(Fd, 0, SEEK_SET) == 0;
            FEmptied = Emptied;
            QMetaObject::invokeMethod(
                End, [this, Emptied] { EmptyingEnded(Emptied); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        FEmptierEnd.reset();
        return EmptyNow();
    }
    return true;
}

bool TTransferFile::EmptyNow() {
    return ::ftruncate(FFd, 0) == 0 && Seek(0);
}

void TTransferFile::EmptyingEnded(bool Emptied) {
    FEmptier.join();
    // This runs inside the end's own event, so the end goes once the event is over.
    FEmptierEnd.release()->deleteLater();
    if (OnEmptied)
        OnEmptied(Emptied);
}

void TTransferFile::WaitUntilEmptied() {
    if (!Emptying())
        return;
    JoinEmptier();
    if (OnEmptied)
        OnEmptied(FEmptied);
}

void TTransferFile::JoinEmptier() {
    if (FEmptier.joinable())
        FEmptier.join();
    FEmptierEnd.reset();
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
    if (FWaiting + Len > WriteBehindSize && !Flush())
        return 0;
    if (Len >= WriteThroughFrom) {
        if (!Flush())
            return 0;
        return WriteThrough(Buf, Len);
    }
    if (!FWriteBehind)
        FWriteBehind = MakePageBuffer(WriteBehindSize);
    std::memcpy(FWriteBehind.get() + FWaiting, Buf, static_cast<size_t>(Len));
    FWaiting += Len;
    return Len;
}

std::int64_t TTransferFile::WriteFromPipe(int PipeFd, std::int64_t Len) {
    if (FFd < 0 || !Flush())
        return 0;
    std::int64_t done = 0;
    while (done < Len) {
        const ssize_t n = ZeroCopyCalls().Splice(PipeFd, FFd, static_cast<size_t>(Len - done), SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && done == 0 && ZeroCopyRefused(errno))
            return -1;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

bool TTransferFile::Flush() {
    if (FWaiting == 0)
        return true;
    const bool whole = WriteThrough(FWriteBehind.get(), FWaiting) == FWaiting;
    DropWriteBehind();
    return whole;
}

std::int64_t TTransferFile::WriteThrough(const char* Buf, std::int64_t Len) {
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

void TTransferFile::DropWriteBehind() {
    FWriteBehind.reset();
    FWaiting = 0;
}

void TTransferFile::Close() {
    JoinEmptier();
    if (FFd >= 0) {
        Flush();
        ::close(FFd);
        FFd = -1;
    }
    DropWriteBehind();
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
    // What waits belongs to the file about to go.
    if (created)
        DropWriteBehind();
    Close();
    if (created)
        ::unlink(FPath.constData());
}
