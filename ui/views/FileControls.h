// The local pane's file-system controls, linked the way a drive selector, a directory tree and a file
// list work together on the desktop. Mounted file systems stand for drives, their mount points for the
// drives' roots.
// - TDriveComboBox lists the mounted file systems; choosing one shows, in the linked directory tree,
//   the directory last used on it (its root the first time).
// - TDirectoryListBox shows the way from its drive's root down to its current directory, then that
//   directory's subdirectories; entering an entry (double click or Enter) makes it current. Its current
//   directory is the process's current directory, and the linked file list shows its files.
// - TFileListBox shows the subdirectories and the files that match its mask of one directory, with
//   their sizes and times, folders first.
// Paths are the disk's own bytes (ui/disk/LocalDisk.h): names show as ui/texts/EntryNames.h says, and every
// path handed back is the one the disk gave. The controls read the disk when they change directory, drive or
// mask; they do not watch it.
#pragma once

#include "ui/views/Controls.h"
#include "ui/views/FileView.h"

#include <QByteArray>
#include <QComboBox>
#include <QHash>
#include <QIcon>
#include <QString>

class TDirectoryListBox;

class TFileListBox : public TFileView {
public:
    explicit TFileListBox(QWidget* Parent = nullptr);

    const QByteArray& Directory() const { return FDirectory; }
    void SetDirectory(const QByteArray& Value);
    // Wildcard patterns separated by ";", matched against the shown names without regard to case;
    // "*.*" matches every name, as on the desktop it comes from, and an empty mask matches none. Each
    // change re-reads the directory.
    const QString& Mask() const { return FMask; }
    void SetMask(const QString& Value);

    // The current row's full path when it is a selected file, or empty.
    QByteArray FileName() const;
    // The current row's full path when it is selected, file or folder, or empty.
    QByteArray EntryPath() const;
    bool EntryIsDirectory() const { return HasSelection() && Entries()->Row(currentRow()).IsDir; }

private:
    void ReadFileNames();

    QByteArray FDirectory;
    QString FMask = QStringLiteral("*.*");
};

class TDirectoryListBox : public TListBox {
    Q_OBJECT
public:
    // Starts in the process's current directory.
    explicit TDirectoryListBox(QWidget* Parent = nullptr);

    const QByteArray& Directory() const { return FDirectory; }
    // Makes Path (absolute, or relative to the current directory) the current directory of the tree,
    // its file list and the process. When the system refuses, shows its reason in an error box, keeps
    // everything as it was and returns false.
    bool SetDirectory(const QByteArray& Path);
    // The root of the file system the tree is showing.
    const QByteArray& Drive() const { return FDrive; }
    void SetDrive(const QByteArray& Root);
    void SetFileList(TFileListBox* Value);

    // Reads the current directory's subdirectories again.
    void BuildList();
    // Subdirectories whose names start with a dot show (the default) or are left out; the way down
    // to the current directory always shows.
    bool ShowHidden() const { return FShowHidden; }
    void SetShowHidden(bool Value);

signals:
    // The current directory or drive changed.
    void Changed();

private:
    void EnterItem(QListWidgetItem* Item);
    void AddEntry(const QByteArray& Name, const QByteArray& Path, int Level, bool Open);

    QByteArray FDirectory;
    QByteArray FDrive;
    QHash<QByteArray, QByteArray> FDriveDirectories;
    TFileListBox* FFileList = nullptr;
    bool FShowHidden = true;
    QIcon FOpenIcon;
    QIcon FClosedIcon;
};

class TDriveComboBox : public QComboBox {
public:
    explicit TDriveComboBox(QWidget* Parent = nullptr);

    // The selected drive's root.
    QByteArray Drive() const;
    void SetDrive(const QByteArray& Root);
    // Links the directory tree both ways: choosing a drive moves the tree, and the selection follows
    // the tree's drive.
    void SetDirList(TDirectoryListBox* Value);

private:
    void ShowDrive(const QByteArray& Root);

    TDirectoryListBox* FDirList = nullptr;
};
