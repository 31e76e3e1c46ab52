/*
 * Hands path bytes unchanged to stdio and POSIX calls to write, read and delete test files, and
 * fills buffers from a seeded generator.
 */
#include "support/ScratchFiles.h"

#include <QRandomGenerator>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeBytes(const QByteArray& path, const QByteArray& contents) {
    FILE* file = std::fopen(path.constData(), "wb");
    if (file == nullptr)
        return false;
    const size_t size = size_t(contents.size());
    const bool written = std::fwrite(contents.constData(), 1, size, file) == size;
    // fclose() comes first so that the file is closed after a short write too. It also flushes
    // buffered bytes, so an error that shows only then, such as a full disk, still gives false.
    return std::fclose(file) == 0 && written;
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.generate());
    return bytes;
}

QByteArray readBytes(const QByteArray& path) {
    FILE* file = std::fopen(path.constData(), "rb");
    if (file == nullptr)
        return "<missing>";
    QByteArray contents;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        contents.append(buffer, qsizetype(n));
    // fread() returns 0 at the end of the file and on an error alike; the flag must be read before
    // the stream is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? QByteArray("<missing>") : contents;
}

void removeTree(const QByteArray& path) {
    if (DIR* folder = ::opendir(path.constData())) {
        while (const dirent* entry = ::readdir(folder)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray inside = path + '/' + name;
            struct stat st {};
            // lstat() does not follow links, so a link to a directory is unlinked itself and its
            // target keeps its contents.
            if (::lstat(inside.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(inside);
            else
                ::unlink(inside.constData());
        }
        ::closedir(folder);
    }
    ::rmdir(path.constData());
}
