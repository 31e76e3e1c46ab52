// The file URI a desktop file manager gives back when remote rows are dropped on it (X Direct Save,
// ui/desktop/DesktopDrag.h): where it wants the dropped file. The URI comes from another program, so only a
// plain local file URI is taken, and only its folder: the names the downloads get come from the remote
// entries, as for every download.
#pragma once

#include <QByteArray>
#include <optional>

// The folder of Uri's path, as the exact bytes of a local path without a final "/" (except "/" itself),
// when Uri is "file://" with no host, "localhost" or HostName (this machine's name, in any case), an
// absolute path without "." or ".." steps, a query or a fragment, and the folder exists as a directory.
// Percent-encoded bytes are decoded, whatever they are, except a zero byte.
std::optional<QByteArray> DirectSaveFolder(const QByteArray& Uri, const QByteArray& HostName);
