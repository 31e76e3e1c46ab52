// TPageBuffer: bytes that start on a page boundary, for the large buffers the system copies a
// connection's or a file's bytes into and out of. A block of malloc's starts 16 bytes into a page,
// and on AMD EPYC the kernel's copy into such a block cost 2 to 4 times the CPU of the same copy into
// an aligned one (an upload's file reads into its 1 MiB buffer: 60 percent of the client's CPU).
#pragma once

#include <cstddef>
#include <memory>
#include <new>

constexpr std::size_t PageBufferAlignment = 4096;

struct TPageBufferRelease {
    void operator()(char* Bytes) const { ::operator delete[](Bytes, std::align_val_t{PageBufferAlignment}); }
};

using TPageBuffer = std::unique_ptr<char[], TPageBufferRelease>;

// Size bytes, left as they come (the caller writes before it reads).
inline TPageBuffer MakePageBuffer(std::size_t Size) {
    return TPageBuffer(static_cast<char*>(::operator new[](Size, std::align_val_t{PageBufferAlignment})));
}
