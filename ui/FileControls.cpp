/*
 * Lets the user walk the local disk through three linked controls: a choice in the drive box moves
 * the directory tree, and the tree hands its directory to the file list. The tree also makes its
 * directory the working directory of the whole process. Its Changed signal runs back to the drive
 * box, which then shows the drive the tree really ended on, even after a failed move.
 */
#include "ui/FileControls.h"

#include "ui/MessageBoxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr int LevelIndent = 4; // pixels per level of the directory tree: its columns are narrow
constexpr int PathRole = Qt::UserRole;

QString JoinPath(const QString& Directory, const QString& Name) {
    // The root already ends in a slash: "/" and "etc" give "/etc", not "//etc".
    return Directory.endsWith(QLatin1Char('/')) ? Directory + Name : Directory + QLatin1Char('/') + Name;
}

bool IsUnder(const QString& Path, const QString& Root) {
    // The added slash keeps "/media/usb2" from counting as part of "/media/usb".
    return Path == Root || Path.startsWith(Root.endsWith(QLatin1Char('/')) ? Root : Root + QLatin1Char('/'));
}

QString AbsoluteDirectory(const QString& Path) {
    // Resolves "." and ".." in the text alone, without following links, so the tree shows the path
    // as it was entered.
    return QDir::cleanPath(QDir(Path).absolutePath());
}

// The root of the mounted file system that holds Path.
QString DriveOf(const QString& Path) {
    const QString Root = QStorageInfo(Path).rootPath();
    return Root.isEmpty() ? QDir::rootPath() : Root;
}

} // namespace

TFileListBox::TFileListBox(QWidget* Parent) : TListBox(Parent) {}

void TFileListBox::SetDirectory(const QString& Value) {
    // Reads again even when the directory is the same, so this also refreshes the list.
    FDirectory = Value;
    ReadFileNames();
}

void TFileListBox::SetMask(const QString& Value) {
    if (Value == FMask)
        return;
    FMask = Value;
    ReadFileNames();
}

QString TFileListBox::FileName() const {
    const QListWidgetItem* Selected = currentItem();
    return Selected != nullptr && Selected->isSelected() ? JoinPath(FDirectory, Selected->text()) : QString();
}

void TFileListBox::ReadFileNames() {
    clear();
    QStringList Patterns;
    for (const QString& Pattern : FMask.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        Patterns << (Pattern == QLatin1String("*.*") ? QStringLiteral("*") : Pattern);
    // Both cases must stop here: without patterns entryList would return every file, and an empty
    // path would mean the working directory.
    if (Patterns.isEmpty() || FDirectory.isEmpty())
        return;
    const QDir Directory(FDirectory);
    addItems(Directory.entryList(Patterns, QDir::Files | QDir::Hidden | QDir::System,
                                 QDir::Name | QDir::IgnoreCase));
}

// FDrive is worked out from FDirectory, so the class must declare FDirectory first.
TDirectoryListBox::TDirectoryListBox(QWidget* Parent)
    : TListBox(Parent), FDirectory(AbsoluteDirectory(QDir::currentPath())), FDrive(DriveOf(FDirectory)) {
    setIconSize({16, 16});
    connect(this, &QListWidget::itemActivated, this, &TDirectoryListBox::EnterItem);
    FDriveDirectories.insert(FDrive, FDirectory);
    BuildList();
}

bool TDirectoryListBox::SetDirectory(const QString& Path) {
    const QString Target = AbsoluteDirectory(Path);
    std::error_code Error;
    // This comes before any member changes, so a directory that cannot be entered leaves the tree
    // and file list as they were.
    std::filesystem::current_path(std::filesystem::path(QFile::encodeName(Target).toStdString()), Error);
    if (Error) {
        ShowSystemError(this, QStringLiteral("Cannot open the directory %1: %2.")
                                  .arg(Target, QString::fromLocal8Bit(Error.message().c_str())));
        return false;
    }
    FDirectory = Target;
    // A drive that still holds the directory is kept, including one SetDrive has just set. Only a
    // path outside it causes a new lookup.
    if (FDrive.isEmpty() || !IsUnder(FDirectory, FDrive))
        FDrive = DriveOf(FDirectory);
    FDriveDirectories.insert(FDrive, FDirectory);
    BuildList();
    if (FFileList != nullptr)
        FFileList->SetDirectory(FDirectory);
    // Sent last, when the tree and file list already show the new directory.
    emit Changed();
    return true;
}

void TDirectoryListBox::SetDrive(const QString& Root) {
    if (Root == FDrive)
        return;
    // Goes back to the directory last open on that drive, or to its root if there is none or it
    // has since gone.
    QString Target = FDriveDirectories.value(Root, Root);
    if (!QFileInfo(Target).isDir())
        Target = Root;
    const QString Previous = FDrive;
    FDrive = Root;
    if (!SetDirectory(Target)) {
        FDrive = Previous;
        // The drive box may already show the refused drive; this signal sets it back.
        emit Changed();
    }
}

void TDirectoryListBox::SetFileList(TFileListBox* Value) {
    FFileList = Value;
    if (FFileList != nullptr)
        FFileList->SetDirectory(FDirectory);
}

void TDirectoryListBox::BuildList() {
    clear();
    AddEntry(FDrive, FDrive, 0, true);
    QString Path = FDrive;
    int Level = 0;
    // Needs FDirectory to lie under FDrive. With "/media/usb" and "/media/usb/a/b", the parts "a"
    // and "b" get levels 1 and 2, and the subdirectories of "b" level 3, 12 pixels in.
    for (const QString& Part : FDirectory.mid(FDrive.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        Path = JoinPath(Path, Part);
        AddEntry(Part, Path, ++Level, true);
    }
    // Taken before the subdirectories are added, while the last row is still the open directory.
    QListWidgetItem* Current = item(count() - 1);
    const QStringList Subdirectories =
        QDir(FDirectory)
            .entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& Name : Subdirectories)
        AddEntry(Name, JoinPath(FDirectory, Name), Level + 1, false);
    setCurrentItem(Current);
}

void TDirectoryListBox::EnterItem(QListWidgetItem* Item) {
    if (Item != nullptr)
        SetDirectory(Item->data(PathRole).toString());
}

void TDirectoryListBox::AddEntry(const QString& Text, const QString& Path, int Level, bool Open) {
    // Passing the list as parent appends the item and gives the list ownership.
    auto* Entry = new QListWidgetItem(
        style()->standardIcon(Open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon), Text, this);
    Entry->setData(PathRole, Path);
    Entry->setData(IndentRole, Level * LevelIndent);
}

TDriveComboBox::TDriveComboBox(QWidget* Parent) : QComboBox(Parent) {
    QList<QStorageInfo> Volumes = QStorageInfo::mountedVolumes();
    std::sort(Volumes.begin(), Volumes.end(), [](const QStorageInfo& Left, const QStorageInfo& Right) {
        return Left.rootPath() < Right.rootPath();
    });
    for (const QStorageInfo& Volume : Volumes) {
        if (!Volume.isValid() || !Volume.isReady() || !QFileInfo(Volume.rootPath()).isDir())
            continue;
        const QString Label = Volume.name().isEmpty()
                                  ? Volume.rootPath()
                                  : Volume.rootPath() + QStringLiteral("  [%1]").arg(Volume.name());
        addItem(Label, Volume.rootPath());
    }
    // Qt sends activated only for the user's own choice, so setCurrentIndex in ShowDrive does not
    // start another change of drive.
    connect(this, &QComboBox::activated, this, [this](int Index) { SetDrive(itemData(Index).toString()); });
}

QString TDriveComboBox::Drive() const {
    return currentData().toString();
}

void TDriveComboBox::SetDrive(const QString& Root) {
    ShowDrive(Root);
    if (FDirList != nullptr)
        FDirList->SetDrive(Root);
}

void TDriveComboBox::SetDirList(TDirectoryListBox* Value) {
    // Otherwise the former tree would go on moving this box.
    if (FDirList != nullptr)
        disconnect(FDirList, nullptr, this, nullptr);
    FDirList = Value;
    if (FDirList == nullptr)
        return;
    connect(FDirList, &TDirectoryListBox::Changed, this, [this] { ShowDrive(FDirList->Drive()); });
    ShowDrive(FDirList->Drive());
}

void TDriveComboBox::ShowDrive(const QString& Root) {
    const int Index = findData(Root);
    // A drive mounted after the box was filled is not found, and the selection stays.
    if (Index >= 0)
        setCurrentIndex(Index);
}
