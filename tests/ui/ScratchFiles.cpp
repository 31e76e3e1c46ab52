/*
 * Writes, reads back and deletes scratch files and folder trees by byte path, using the LocalDisk
 * helpers for reading and removal.
 */
#include "ScratchFiles.h"

#include "ui/LocalDisk.h"

#include <cstdio>

bool writeBytes(const QByteArray& path, const QByteArray& contents) {
    FILE* file = std::fopen(path.constData(), "wb");
    if (file == nullptr)
        return false;
    const size_t size = size_t(contents.size());
    const bool written = std::fwrite(contents.constData(), 1, size, file) == size;
    // Closing comes first so that it happens even after a short write; it also flushes the buffer,
    // so a write error may show only here.
    return std::fclose(file) == 0 && written;
}

QByteArray readBytes(const QByteArray& path) {
    QByteArray contents;
    bool complete = false;
    return ReadLocalFileStart(path, qint64(1) << 30, contents, complete) ? contents : QByteArray("<missing>");
}

void removeTree(const QByteArray& path) {
    for (const TLocalEntry& entry : ReadLocalDirectory(path)) {
        const QByteArray inside = path + '/' + entry.Name;
        if (entry.IsDirectory)
            removeTree(inside);
        else
            DeleteLocalFile(inside);
    }
    RemoveLocalDirectory(path);
}
