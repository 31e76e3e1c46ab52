/*
 * Links a drive selector, a directory tree and a file list over the local disk. A drive chosen in
 * the combo box goes to the tree, whose SetDirectory changes the process's directory, rebuilds the
 * tree and hands the path to the file list, then emits Changed, from which the combo box takes its
 * selection. The tree remembers the last directory of each drive root. Drive roots and paths
 * travel as encoded bytes, and decoded text serves for showing, sorting and matching names.
 */
#include "ui/views/FileControls.h"

#include "ui/desktop/MessageBoxes.h"
#include "ui/disk/LocalDisk.h"
#include "ui/texts/EntryNames.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int LevelIndent = 4; // pixels per level of the directory tree: its columns are narrow
// The full path of a tree item, read back by EnterItem. It must differ from the other roles
// AddEntry sets on the same item, or one value would overwrite another.
constexpr int PathRole = Qt::UserRole;

// The slash added to Root keeps siblings apart: "/mnt/ab" is not under "/mnt/a". A root of "/"
// already ends in one and gets no second.
bool IsUnder(const QByteArray& Path, const QByteArray& Root) {
    return Path == Root || Path.startsWith(Root.endsWith('/') ? Root : Root + '/');
}

QList<QStorageInfo> UsableVolumes() {
    QList<QStorageInfo> Volumes = QStorageInfo::mountedVolumes();
    // A file can be a mount point too; such volumes go, because the tree could not enter them.
    Volumes.removeIf([](const QStorageInfo& Volume) {
        return !Volume.isValid() || !Volume.isReady() || !QFileInfo(Volume.rootPath()).isDir();
    });
    std::sort(Volumes.begin(), Volumes.end(), [](const QStorageInfo& Left, const QStorageInfo& Right) {
        return Left.rootPath() < Right.rootPath();
    });
    return Volumes;
}

// The root of the mounted file system that holds Path: the deepest mount point above where Path
// really leads.
QByteArray DriveOf(const QByteArray& Path) {
    QByteArray Real = Path;
    // When the path cannot be resolved, for instance because it does not exist, it is compared as
    // given. The resolved buffer comes from malloc and is freed here.
    if (char* Resolved = ::realpath(Path.constData(), nullptr)) {
        Real = QByteArray(Resolved);
        std::free(Resolved);
    }
    // Starting from "/" means the result is never empty. The longest matching root wins whatever
    // the volume order: for "/mnt/usb/a", "/mnt/usb" beats "/mnt".
    QByteArray Drive = "/";
    for (const QStorageInfo& Volume : UsableVolumes()) {
        const QByteArray Root = QFile::encodeName(Volume.rootPath());
        if (Root.size() > Drive.size() && IsUnder(Real, Root))
            Drive = Root;
    }
    return Drive;
}

// The patterns of a mask, ready to match names; "*.*" means every name.
QList<QRegularExpression> MaskPatterns(const QString& Mask) {
    QList<QRegularExpression> Patterns;
    for (const QString& Pattern : Mask.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // As a plain wildcard "*.*" would demand a dot and miss a name such as "Makefile".
        const QString Wildcard = Pattern == QLatin1String("*.*") ? QStringLiteral("*") : Pattern;
        // The converted expression is anchored at both ends, so "*.h" does not match "a.hpp".
        Patterns.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(Wildcard),
                                           QRegularExpression::CaseInsensitiveOption));
    }
    return Patterns;
}

bool Matches(const QList<QRegularExpression>& Patterns, const QString& Name) {
    return std::any_of(Patterns.cbegin(), Patterns.cend(),
                       [&Name](const QRegularExpression& Pattern) { return Pattern.match(Name).hasMatch(); });
}

} // namespace

TFileListBox::TFileListBox(QWidget* Parent) : TFileView(false, true, Parent) {}

// There is no early return for an unchanged value, so setting the same directory again re-reads
// it.
void TFileListBox::SetDirectory(const QByteArray& Value) {
    FDirectory = Value;
    Entries()->SetLocalFolder(FDirectory);
    ReadFileNames();
}

void TFileListBox::SetMask(const QString& Value) {
    if (Value == FMask)
        return;
    FMask = Value;
    ReadFileNames();
}

QByteArray TFileListBox::FileName() const {
    // HasSelection comes first because the model's Row does not check its index, and currentRow is
    // -1 without a current row.
    if (!HasSelection() || Entries()->Row(currentRow()).IsDir)
        return QByteArray();
    return JoinPath(FDirectory, SelectedName());
}

QByteArray TFileListBox::EntryPath() const {
    return HasSelection() ? JoinPath(FDirectory, SelectedName()) : QByteArray();
}

// The mask chooses files only: every subdirectory shows, so that the list leads into it.
void TFileListBox::ReadFileNames() {
    const QList<QRegularExpression> Patterns = MaskPatterns(FMask);
    QList<TEntryRow> Rows;
    // With an empty mask or no directory the disk is not read, and the empty Rows still clear the
    // list below.
    if (!Patterns.isEmpty() && !FDirectory.isEmpty()) {
        for (TLocalEntry& Entry : ReadLocalDirectory(FDirectory)) {
            // The name is matched before it is moved into the row. A folder gets size -1, the
            // model's mark for unknown.
            if (Entry.IsDirectory || Matches(Patterns, DisplayName(Entry.Name)))
                Rows.append({std::move(Entry.Name), Entry.IsDirectory, Entry.IsDirectory ? -1 : Entry.Size,
                             Entry.Modified, QByteArray(), QByteArray()});
        }
    }
    Entries()->SetRows(std::move(Rows));
}

TDirectoryListBox::TDirectoryListBox(QWidget* Parent)
    : TListBox(Parent), FDirectory(AbsoluteLocalPath(LocalCurrentDirectory())), FDrive(DriveOf(FDirectory)),
      FOpenIcon(style()->standardIcon(QStyle::SP_DirOpenIcon)),
      FClosedIcon(style()->standardIcon(QStyle::SP_DirClosedIcon)) {
    setIconSize({16, 16});
    connect(this, &QListWidget::itemActivated, this, &TDirectoryListBox::EnterItem);
    // Records the starting directory, so that SetDrive can return to it after a visit to another
    // drive.
    FDriveDirectories.insert(FDrive, FDirectory);
    BuildList();
}

bool TDirectoryListBox::SetDirectory(const QByteArray& Path) {
    const QByteArray Target = AbsoluteLocalPath(Path);
    // The process moves first: a refusal returns before any member has changed.
    if (const int Error = ChangeLocalDirectory(Target)) {
        ShowSystemError(this, QStringLiteral("Cannot open the directory %1: %2.")
                                  .arg(DisplayName(Target), QString::fromLocal8Bit(std::strerror(Error))));
        return false;
    }
    FDirectory = Target;
    // The drive stays while the new path lies under its root, so the root that SetDrive stores
    // before calling here is kept.
    if (FDrive.isEmpty() || !IsUnder(FDirectory, FDrive))
        FDrive = DriveOf(FDirectory);
    FDriveDirectories.insert(FDrive, FDirectory);
    BuildList();
    if (FFileList != nullptr)
        FFileList->SetDirectory(FDirectory);
    // Comes last, so that receivers asking for Drive or Directory get the new values.
    emit Changed();
    return true;
}

void TDirectoryListBox::SetDrive(const QByteArray& Root) {
    if (Root == FDrive)
        return;
    QByteArray Target = FDriveDirectories.value(Root, Root);
    // The remembered directory may have been deleted since; the drive's root then takes its place.
    if (!IsLocalDirectory(Target))
        Target = Root;
    const QByteArray Previous = FDrive;
    FDrive = Root;
    // A failed SetDirectory neither restores FDrive nor emits Changed, so both happen here. The
    // signal makes a linked combo box, which already shows the new root, go back to the previous
    // one.
    if (!SetDirectory(Target)) {
        FDrive = Previous;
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
    QByteArray Path = FDrive;
    int Level = 0;
    // With drive "/" and directory "/usr/lib" this adds "usr" at level 1 and "lib" at level 2, and
    // the subdirectories follow at level 3. At the drive's root the split yields a single empty
    // part, which is skipped.
    for (const QByteArray& Part : FDirectory.mid(FDrive.size()).split('/')) {
        if (Part.isEmpty())
            continue;
        Path = JoinPath(Path, Part);
        AddEntry(Part, Path, ++Level, true);
    }
    // Taken before the subdirectories are added, while the last item is still the current
    // directory. The drive's own entry ensures there is one.
    QListWidgetItem* Current = item(count() - 1);
    QList<TEntry> Subdirectories;
    for (const TLocalEntry& Entry : ReadLocalDirectory(FDirectory)) {
        if (Entry.IsDirectory && (FShowHidden || !Entry.Name.startsWith('.')))
            Subdirectories.append({DisplayName(Entry.Name), Entry.Name});
    }
    std::sort(Subdirectories.begin(), Subdirectories.end(),
              [](const TEntry& Left, const TEntry& Right) { return ListOrderBefore(Left.Text, Right.Text); });
    for (const TEntry& Subdirectory : Subdirectories)
        AddEntry(Subdirectory.Name, JoinPath(FDirectory, Subdirectory.Name), Level + 1, false);
    setCurrentItem(Current);
}

void TDirectoryListBox::SetShowHidden(bool Value) {
    if (Value == FShowHidden)
        return;
    FShowHidden = Value;
    BuildList();
}

void TDirectoryListBox::EnterItem(QListWidgetItem* Item) {
    // toByteArray returns a value of its own, which the call needs: BuildList clears the list and
    // deletes Item while SetDirectory is still running.
    if (Item != nullptr)
        SetDirectory(Item->data(PathRole).toByteArray());
}

// The item is complete before it joins the list, so the list takes it in one step.
void TDirectoryListBox::AddEntry(const QByteArray& Name, const QByteArray& Path, int Level, bool Open) {
    auto* Entry = new QListWidgetItem(Open ? FOpenIcon : FClosedIcon, DisplayName(Name));
    Entry->setData(NameRole, Name);
    Entry->setData(PathRole, Path);
    Entry->setData(IndentRole, Level * LevelIndent);
    addItem(Entry);
}

TDriveComboBox::TDriveComboBox(QWidget* Parent) : QComboBox(Parent) {
    for (const QStorageInfo& Volume : UsableVolumes()) {
        const QString Label = Volume.name().isEmpty()
                                  ? Volume.rootPath()
                                  : Volume.rootPath() + QStringLiteral("  [%1]").arg(Volume.name());
        // The item data is encoded just as DriveOf encodes its result, so ShowDrive can find a
        // drive by its bytes.
        addItem(Label, QFile::encodeName(Volume.rootPath()));
    }
    // The activated signal answers only the user's choice, so setCurrentIndex in ShowDrive does
    // not start another drive change.
    connect(this, &QComboBox::activated, this,
            [this](int Index) { SetDrive(itemData(Index).toByteArray()); });
}

QByteArray TDriveComboBox::Drive() const {
    return currentData().toByteArray();
}

void TDriveComboBox::SetDrive(const QByteArray& Root) {
    ShowDrive(Root);
    if (FDirList != nullptr)
        FDirList->SetDrive(Root);
}

void TDriveComboBox::SetDirList(TDirectoryListBox* Value) {
    // Without this the former tree's Changed would still run the lambda, which reads whatever
    // FDirList points to by then.
    if (FDirList != nullptr)
        disconnect(FDirList, nullptr, this, nullptr);
    FDirList = Value;
    if (FDirList == nullptr)
        return;
    connect(FDirList, &TDirectoryListBox::Changed, this, [this] { ShowDrive(FDirList->Drive()); });
    ShowDrive(FDirList->Drive());
}

void TDriveComboBox::ShowDrive(const QByteArray& Root) {
    const int Index = findData(Root);
    // A root that is not listed, such as one mounted after the constructor ran, leaves the
    // selection alone.
    if (Index >= 0)
        setCurrentIndex(Index);
}
