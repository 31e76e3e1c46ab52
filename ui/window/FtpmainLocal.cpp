// The local pane's buttons: view, run and rename the selected file, delete the selected files and
// folders, create a directory inside the current one and remove the current one, re-read the file
// list. They work on the disk directly, at any time; only Delete reports a failure (one message for
// every entry it left), the others leave the lists to show the disk as it is afterwards. New names are
// asked and the file list is re-read by the window's shared helpers in Ftpmain.cpp.
#include "ui/desktop/DesktopLaunch.h"
#include "ui/desktop/MessageBoxes.h"
#include "ui/disk/LocalDisk.h"
#include "ui/texts/EntryNames.h"
#include "ui/views/FileControls.h"
#include "ui/views/FileView.h"
#include "ui/views/TextViewer.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QStringList>
#include <cerrno>
#include <cstring>

// A text file opens in the desktop's application for its type, which for text is the desktop's text
// editor. Any other file, or a desktop without an opener, gets the program's own text window, which
// always works.
void TForm1::Button6Click(QObject*) {
    if (!FileListBox1->HasSelection())
        return;
    const QByteArray Path = FileListBox1->FileName();
    if (IsTextFile(Path) && OpenWithDesktop(Path))
        return;
    (new TTextViewer(Path, this))->show();
}

// A program starts directly; a document, or a file the system will not execute, opens in the
// desktop's application for its type. The outcome is not reported.
void TForm1::Button7Click(QObject*) {
    if (!FileListBox1->HasSelection())
        return;
    const QByteArray Path = FileListBox1->FileName();
    if (IsExecutableLocalFile(Path) && StartProgram(Path))
        return;
    OpenWithDesktop(Path);
}

// The file or folder stays in its directory: only the part of the typed text after its last "/" is
// the new name. An existing entry of that name is never replaced.
// As the remote Rename: the old name to start from, and that name unchanged renames nothing.
void TForm1::Button8Click(QObject*) {
    if (!FileListBox1->HasSelection())
        return;
    const QByteArray OldPath = FileListBox1->EntryPath();
    const bool Folder = FileListBox1->Entries()->Row(FileListBox1->currentRow()).IsDir;
    const QString Shown = DisplayName(FileNamePart(OldPath));
    QByteArray Typed;
    if (AskInput(Folder ? QStringLiteral("Rename Folder") : QStringLiteral("Rename File"),
                 QStringLiteral("Enter new name:"), false, Typed, Shown) != mrOk ||
        Typed == Shown.toUtf8())
        return;
    RenameLocalFile(OldPath, DirectoryPart(OldPath) + FileNamePart(Typed));
    RefreshFileList();
}

// A folder's row removes the folder, which the system does only when it is empty; the tree is read
// again, as it shows the folders too.
void TForm1::Button9Click(QObject*) {
    const QList<TEntryRow> Entries = FileListBox1->SelectedEntries();
    if (Entries.isEmpty())
        return;
    QStringList Shown;
    for (const TEntryRow& Entry : Entries)
        Shown << DisplayName(Entry.Name);
    if (!ConfirmDeleting(QStringLiteral("delete"), Shown))
        return;
    QStringList NotDeleted;
    bool Folders = false;
    for (const TEntryRow& Entry : Entries) {
        const QByteArray Path = JoinPath(FileListBox1->Directory(), Entry.Name);
        Folders |= Entry.IsDir;
        errno = 0;
        if (Entry.IsDir ? RemoveLocalDirectory(Path) : DeleteLocalFile(Path))
            continue;
        const QString Why = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                       : QStringLiteral("the name cannot be used");
        NotDeleted << DisplayName(Entry.Name) + QStringLiteral(": ") + Why;
    }
    if (Folders)
        DirectoryListBox1->BuildList();
    RefreshFileList();
    ReportNotDeleted(NotDeleted);
}

void TForm1::FileListBox1RowActivated(QObject*, int Row) {
    if (Row < 0 || Row >= FileListBox1->count() || !FileListBox1->Entries()->Row(Row).IsDir)
        return;
    DirectoryListBox1->SetDirectory(
        JoinPath(FileListBox1->Directory(), FileListBox1->Entries()->Row(Row).Name));
}

void TForm1::LocalParentKey(QObject*) {
    DirectoryListBox1->SetDirectory(DirectoryPart(DirectoryListBox1->Directory()));
}

// Entering the new directory also enters an existing one of that name; when there is none, the tree
// reports that it cannot enter it.
void TForm1::Button2Click(QObject*) {
    if (DirectoryListBox1->currentRow() < 0)
        return;
    QByteArray Name;
    if (AskInput(QStringLiteral("Create Directory"), QStringLiteral("Enter new directory name:"), false,
                 Name) != mrOk)
        return;
    const QByteArray Path = DirectoryListBox1->Directory() + '/' + Name;
    CreateLocalDirectory(Path);
    DirectoryListBox1->SetDirectory(Path);
}

// The tree leaves the directory first, so that it is no longer current when it is removed, and is
// rebuilt afterwards in every case, so that it shows the parent as it now is.
void TForm1::Button3Click(QObject*) {
    if (DirectoryListBox1->currentRow() < 0)
        return;
    const QByteArray Directory = DirectoryListBox1->Directory();
    if (!Confirm(this, QStringLiteral("Are you sure you want to remove %1 ?").arg(DisplayName(Directory))))
        return;
    const QByteArray Drive = DirectoryListBox1->Drive();
    DirectoryListBox1->SetDirectory(DirectoryPart(Directory));
    RemoveLocalDirectory(Directory);
    DirectoryListBox1->clear();
    DirectoryListBox1->SetDrive(Drive);
    DirectoryListBox1->BuildList();
}

void TForm1::Button14Click(QObject*) {
    RefreshFileList();
}
