// The kernel's own copying (Linux): splice between a descriptor and a pipe, so that a plain download's
// bytes never pass through the process. The system refuses it for some descriptors at run time (a
// device or an append-only file that splice cannot write to); the callers then take the buffered way.
// Uploads do not use sendfile: measured against servers on the same host, their receive copies cost
// them more from the file's pages that sendfile hands over than from the bytes a send copies.
//
// The call is reached through a replaceable table, the seam where a test makes the system refuse it.
// TKernelPipe is the pipe a download's bytes pass through on their way into the file.
// Main thread only, like the sockets that use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct TZeroCopyCalls {
    // splice(In, nullptr, Out, nullptr, Len, Flags)
    ssize_t (*Splice)(int In, int Out, std::size_t Len, unsigned Flags);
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
