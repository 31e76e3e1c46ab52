#include "ui/desktop/DesktopLaunch.h"

#include "ui/disk/LocalDisk.h"
#include "ui/texts/EntryNames.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 TypeSniffBytes = 4096;

// Writes the error number of a failed start to the reporting pipe and ends the helper process. Only
// calls that are safe between fork and exec.
[[noreturn]] void ReportStartFailure(int Pipe) {
    const int Error = errno;
    [[maybe_unused]] const ssize_t Written = ::write(Pipe, &Error, sizeof Error);
    ::_exit(127);
}

} // namespace

QUrl LocalFileUrl(const QByteArray& Path) {
    return QUrl::fromEncoded("file://" + Path.toPercentEncoding("/"), QUrl::StrictMode);
}

bool OpenWithDesktop(const QByteArray& Path) {
    return QDesktopServices::openUrl(LocalFileUrl(Path));
}

// Two forks: the first child starts a new session and forks the program, then ends at once, so the
// program is adopted by init and never becomes a zombie of this process. A pipe closed on exec tells
// whether the program's image was loaded: it delivers an error number only when exec failed.
bool StartProgram(const QByteArray& Path) {
    if (!Path.startsWith('/') || Path.contains('\0'))
        return false;
    int Report[2];
    if (::pipe2(Report, O_CLOEXEC) != 0)
        return false;
    char* const Arguments[] = {const_cast<char*>(Path.constData()), nullptr};
    const pid_t Helper = ::fork();
    if (Helper == 0) {
        ::close(Report[0]);
        ::setsid();
        const pid_t Program = ::fork();
        if (Program == 0) {
            ::execve(Arguments[0], Arguments, environ);
            ReportStartFailure(Report[1]);
        }
        if (Program < 0)
            ReportStartFailure(Report[1]);
        ::_exit(0);
    }
    ::close(Report[1]);
    if (Helper < 0) {
        ::close(Report[0]);
        return false;
    }
    while (::waitpid(Helper, nullptr, 0) < 0 && errno == EINTR) {
    }
    int Error = 0;
    ssize_t Received = 0;
    do {
        Received = ::read(Report[0], &Error, sizeof Error);
    } while (Received < 0 && errno == EINTR);
    ::close(Report[0]);
    return Received == 0;
}

bool IsTextFile(const QByteArray& Path) {
    QByteArray Start;
    bool Complete = false;
    if (!ReadLocalFileStart(Path, TypeSniffBytes, Start, Complete))
        return false;
    const QMimeType Type = QMimeDatabase().mimeTypeForFileNameAndData(DisplayName(FileNamePart(Path)), Start);
    return Type.inherits(QStringLiteral("text/plain"));
}
