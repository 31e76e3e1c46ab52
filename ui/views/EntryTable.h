// TEntryTableModel: the rows of a detail file list (name, size, modified, permissions), for the local
// and the remote pane alike, and of the remote folder list (ui/views/FolderView.h). Each row keeps its name's
// exact bytes (NameRole) beside the text that shows it. Leading rows, when the rows come with some,
// stay on top in their own order; then folders always come first; within them and within the files the
// order is the sort column's, or the order the rows were given in while no column is chosen.
//
// A large set of rows is taken in slices on the event loop (FillRows): each slice prepares and sorts a
// run of rows within a few milliseconds, and the runs are merged in slices of the same few
// milliseconds, the last and largest merge too, so a listing of a hundred thousand entries never holds
// the loop up for long. The old rows show until the new ones are complete.
//
// The rows shown may be fewer than the rows given: names that start with a dot are left out unless
// hidden entries show, and files whose names the pane's name filter does not pass (ui/texts/NameFilter.h)
// are left out too; folders always pass the name filter, so that the list still leads into them. Row
// numbers count the rows shown. The comparison with the other pane (ui/texts/Compare.h) marks rows by
// name, with a tint and a tooltip. Everything runs on the user-interface thread.
#pragma once

#include "ui/texts/Compare.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The drag format of remote rows: one line per row, "d" or "f", the size, and the name's bytes
// percent-encoded.
inline constexpr char RemoteEntriesMime[] = "application/x-ftpquay-remote-entries";

struct TEntryRow {
    QByteArray Name; // the exact bytes of the name
    bool IsDir = false;
    std::int64_t Size = -1;     // bytes, -1 when unknown
    QDateTime Modified;         // invalid when unknown
    QByteArray Mode;            // the Unix mode as the listing gave it ("drwxr-xr-x", "0755"), or empty
    QByteArray PermissionFacts; // MLSD's "perm" letters ("adfrw"), or empty
    bool ModifiedExact = false; // Modified is exact UTC (TFtpListEntry::ModifiedExact)
};

enum TEntryColumn : int {
    ecName = 0,
    ecSize = 1,
    ecModified = 2,
    ecPermissions = 3,
};

// A local path as a file URL and back, byte for byte, whatever the bytes are.
QUrl LocalPathUrl(const QByteArray& Path);
QByteArray UrlLocalPath(const QUrl& Url);
QByteArray RemoteEntriesData(const QList<TEntryRow>& Rows);
QList<TEntryRow> RemoteEntriesFromData(const QByteArray& Data);

class TEntryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Row data: the name's bytes, whether the row is a folder, its size in bytes (-1 unknown).
    static constexpr int NameRole = Qt::UserRole + 2;
    static constexpr int IsDirRole = Qt::UserRole + 3;
    static constexpr int SizeRole = Qt::UserRole + 4;
    // Rows given to FillRows beyond this many are taken in slices.
    static constexpr int SliceRows = 4096;

    explicit TEntryTableModel(int ColumnCount, QObject* Parent = nullptr);
    ~TEntryTableModel() override;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    // Column -1 is the order the rows were given in.
    void sort(int Column, Qt::SortOrder Order = Qt::AscendingOrder) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    QStringList mimeTypes() const override;
    // The dragged rows: their paths as file URLs (text/uri-list) when the rows are on the local disk,
    // as the desktop's file manager takes them; otherwise the remote entries (RemoteEntriesMime).
    QMimeData* mimeData(const QModelIndexList& Indexes) const override;

    // The folder the rows are in, on the local disk; empty for a remote list.
    void SetLocalFolder(const QByteArray& Folder) { FLocalFolder = Folder; }
    // Makes the mime data of a drag of remote rows, so that it can offer more than the rows (the
    // desktop's file manager's way of taking them); the model adds the rows themselves. Plain
    // QMimeData when unassigned.
    std::function<QMimeData*(const QList<TEntryRow>& Rows)> OnNewRemoteDragData;

    // Replaces the rows at once. The first LeadingRows of them stay on top whatever the order.
    void SetRows(QList<TEntryRow> Rows, qsizetype LeadingRows = 0);
    // Replaces the rows, in slices when there are many; Filled follows when the new rows show, at once
    // for a few. A later SetRows, FillRows or Clear drops a fill still running.
    void FillRows(QList<TEntryRow> Rows, qsizetype LeadingRows = 0);
    void Clear();
    bool Filling() const { return FFill != nullptr; }

    // Names that start with a dot show (the default) or are left out; "." and ".." always show.
    bool ShowHidden() const { return FShowHidden; }
    void SetShowHidden(bool Value);
    // The name filter's text, ui/texts/NameFilter.h; empty lets every name through.
    const QString& NameFilter() const { return FNameFilter; }
    void SetNameFilter(const QString& Value);
    // Every row given, shown or not.
    QList<TEntryRow> AllRows() const;
    // The comparison's marks by name; empty drops them.
    void SetMarks(QHash<QByteArray, TCompareMark> Marks);
    TCompareMark Mark(int Index) const;

    const TEntryRow& Row(int Index) const { return FRows[static_cast<std::size_t>(Index)].Entry; }
    const QString& Shown(int Index) const { return FRows[static_cast<std::size_t>(Index)].Shown; }
    int SortColumn() const { return FSortColumn; }

signals:
    void Filled();

private:
    struct TPreparedRow {
        TEntryRow Entry;
        QString Shown;
        QString Folded; // Shown case-folded: the name order's first key
        int Order = 0;  // place in the rows as given
        bool Leads = false;
    };
    struct TFill;

    static TPreparedRow Prepare(TEntryRow Entry, int Order, bool Leads);
    bool Before(const TPreparedRow& Left, const TPreparedRow& Right) const;
    void ContinueFill();
    void Show(std::vector<TPreparedRow> Rows);
    bool Passes(const TPreparedRow& Row) const;
    // Splits Rows into the rows shown (FRows) and those left out (FLeftOut).
    void Split(std::vector<TPreparedRow> Rows);
    // Shows the rows again after a change of what passes.
    void Refilter();

    const int FColumnCount;
    QByteArray FLocalFolder;
    std::vector<TPreparedRow> FRows;
    std::vector<TPreparedRow> FLeftOut; // in no particular order
    bool FShowHidden = true;
    QString FNameFilter;
    QList<QRegularExpression> FNamePatterns;
    QHash<QByteArray, TCompareMark> FMarks;
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    std::unique_ptr<TFill> FFill;
    QIcon FFolderIcon;
    QIcon FFileIcon;
};
