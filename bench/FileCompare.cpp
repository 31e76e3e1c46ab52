/*
 * Compares two local files chunk by chunk after their sizes, so files of different length are told
 * apart unread and memory use does not grow with the file.
 */
#include "FileCompare.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr qint64 ChunkSize = 1 << 20;

} // namespace

bool SameFileContents(const QByteArray& PathA, const QByteArray& PathB, QByteArray& Why) {
    QFile a(QFile::decodeName(PathA));
    QFile b(QFile::decodeName(PathB));
    if (!a.open(QIODevice::ReadOnly)) {
        Why = "cannot open " + PathA;
        return false;
    }
    if (!b.open(QIODevice::ReadOnly)) {
        Why = "cannot open " + PathB;
        return false;
    }
    if (a.size() != b.size()) {
        Why = "sizes differ: " + QByteArray::number(a.size()) + " and " + QByteArray::number(b.size());
        return false;
    }
    const auto bufA = std::make_unique<char[]>(ChunkSize);
    const auto bufB = std::make_unique<char[]>(ChunkSize);
    for (qint64 offset = 0;;) {
        const qint64 gotA = a.read(bufA.get(), ChunkSize);
        const qint64 gotB = b.read(bufB.get(), ChunkSize);
        // The sizes matched, so unequal counts mean a failed read or a file that changed
        // meanwhile; the offset is that of the chunk's start.
        if (gotA < 0 || gotB < 0 || gotA != gotB) {
            Why = "read failed at offset " + QByteArray::number(offset);
            return false;
        }
        // Both counts are equal here, so both files ended together; two empty files count as the
        // same.
        if (gotA == 0)
            return true;
        if (std::memcmp(bufA.get(), bufB.get(), static_cast<std::size_t>(gotA)) != 0) {
            // memcmp only tells that the chunks differ; mismatch finds where. Index 5 of the
            // second chunk gives 1048576 + 5 = 1048581.
            const qint64 at = std::mismatch(bufA.get(), bufA.get() + gotA, bufB.get()).first - bufA.get();
            Why = "bytes differ at offset " + QByteArray::number(offset + at);
            return false;
        }
        offset += gotA;
    }
}
