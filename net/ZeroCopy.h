// The kernel's own copying (Linux): splice between a descriptor and a pipe, and sendfile from a file to
// a socket, so that a plain transfer's bytes never pass through the process. The system refuses these
// for some descriptors at run time (a device or an append-only file that splice cannot write to, a
// file that cannot be mapped for sendfile); the callers then take the buffered way.
//
// The two calls are reached through one replaceable table, the seam where a test makes the system
// refuse them. TKernelPipe is the pipe a download's bytes pass through on their way into the file.
// Main thread only, like the sockets that use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct TZeroCopyCalls {
    // splice(In, nullptr, Out, nullptr, Len, Flags)
    ssize_t (*Splice)(int In, int Out, std::size_t Len, unsigned Flags);
    // sendfile(Out, In, Offset, Count)
    ssize_t (*SendFile)(int Out, int In, off_t* Offset, std::size_t Count);
};

const TZeroCopyCalls& ZeroCopyCalls();
// Replaces the table (the system's calls by default) and returns the one it replaced.
TZeroCopyCalls SetZeroCopyCalls(const TZeroCopyCalls& Calls);

// True for the errors by which the system says a zero-copy call cannot be used for these descriptors,
// as opposed to a failure of the copy itself.
bool ZeroCopyRefused(int Error);

class TKernelPipe {
public:
    TKernelPipe() = default;
    ~TKernelPipe();

    TKernelPipe(const TKernelPipe&) = delete;
    TKernelPipe& operator=(const TKernelPipe&) = delete;

    // Opens the pipe, asking for Capacity bytes of room (the system may give less); false when no
    // pipe can be had.
    bool Open(std::int32_t Capacity);
    bool IsOpen() const { return FReadEnd >= 0; }
    int ReadEnd() const { return FReadEnd; }
    int WriteEnd() const { return FWriteEnd; }
    std::int32_t Capacity() const { return FCapacity; }
    // Reads Len bytes that are known to wait in the pipe into Buf; returns how many came.
    std::int64_t Drain(char* Buf, std::int64_t Len);
    void Close();

private:
    int FReadEnd = -1;
    int FWriteEnd = -1;
    std::int32_t FCapacity = 0;
};
