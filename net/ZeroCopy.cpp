/*
 * Routes splice through a swappable table and owns the pipe it can work with, whose two
 * descriptors are both open or both -1 after Open or Close.
 */
#include "net/ZeroCopy.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

ssize_t SystemSplice(int In, int Out, std::size_t Len, unsigned Flags) {
    return ::splice(In, nullptr, Out, nullptr, Len, Flags);
}

TZeroCopyCalls& CurrentCalls() {
    static TZeroCopyCalls Calls{SystemSplice};
    return Calls;
}

} // namespace

const TZeroCopyCalls& ZeroCopyCalls() {
    return CurrentCalls();
}

TZeroCopyCalls SetZeroCopyCalls(const TZeroCopyCalls& Calls) {
    // Copied by value before the assignment, because CurrentCalls returns a reference to the table
    // being overwritten.
    const TZeroCopyCalls Previous = CurrentCalls();
    CurrentCalls() = Calls;
    return Previous;
}

bool ZeroCopyRefused(int Error) {
    return Error == EINVAL || Error == ENOSYS || Error == EOPNOTSUPP || Error == ESPIPE;
}

TKernelPipe::~TKernelPipe() {
    Close();
}

bool TKernelPipe::Open(std::int32_t Capacity) {
    Close();
    int Ends[2];
    // Non-blocking ends let Drain stop with EAGAIN on an empty pipe instead of hanging while the
    // write end is open.
    if (::pipe2(Ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    FReadEnd = Ends[0];
    FWriteEnd = Ends[1];
    // A larger pipe moves more per splice; a system that allows less keeps its default.
    const int Given = ::fcntl(FWriteEnd, F_SETPIPE_SZ, Capacity);
    FCapacity = Given > 0 ? Given : static_cast<std::int32_t>(::fcntl(FWriteEnd, F_GETPIPE_SZ));
    if (FCapacity <= 0) {
        Close();
        return false;
    }
    return true;
}

std::int64_t TKernelPipe::Drain(char* Buf, std::int64_t Len) {
    std::int64_t Done = 0;
    while (Done < Len) {
        const ssize_t N = ::read(FReadEnd, Buf + Done, static_cast<std::size_t>(Len - Done));
        if (N < 0 && errno == EINTR)
            continue;
        // End of data or an error yields a short count: 100 wanted with 60 waiting returns 60.
        if (N <= 0)
            break;
        Done += N;
    }
    return Done;
}

void TKernelPipe::Close() {
    if (FReadEnd >= 0)
        ::close(FReadEnd);
    if (FWriteEnd >= 0)
        ::close(FWriteEnd);
    // The -1 makes a repeated Close harmless, as when the destructor follows one.
    FReadEnd = -1;
    FWriteEnd = -1;
    FCapacity = 0;
}
