// Remote rows dragged out of the window onto the desktop's file manager. Their files do not exist on
// the disk yet, so the drag cannot name them as file URLs; on X11 it offers X Direct Save instead:
// the file manager says which folder the rows were dropped on, and they are downloaded there. On
// Wayland and offscreen Qt gives no such way, and remote rows drag within the window only.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QMimeData;

struct TDesktopDrop {
    // The folder the file manager chose (already checked: a local directory); true when the dragged
    // rows were taken for download there.
    std::function<bool(const QByteArray& Folder)> OnSave;
    // A drop that cannot be taken, as a line for the log.
    std::function<void(const QString& Message)> OnRefused;
};

// New mime data for a drag of remote rows: plain everywhere but on X11, where it also offers the file
// manager the name OfferedName (the first row's) and reports its drop through Drop.
QMimeData* NewDesktopDragData(const QByteArray& OfferedName, TDesktopDrop Drop);
