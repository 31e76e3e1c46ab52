// TFileView: a detail list of files and folders (ui/views/EntryTable.h) as the panes show them: one row per
// entry with its columns, sorted by a click on a header (folders first), several rows selected with
// the usual Ctrl and Shift clicks, and behind each row the exact name it stands for (ui/views/EntryView.h).
#pragma once

#include "ui/views/EntryTable.h"
#include "ui/views/EntryView.h"

#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QTreeView>

class TFileView : public TEntryView<QTreeView> {
    Q_OBJECT
public:
    // Permissions adds the column the remote listings fill; Sorted starts sorted by name, otherwise
    // the rows keep the order they were given in until a header is clicked.
    TFileView(bool Permissions, bool Sorted, QWidget* Parent = nullptr);

    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int Value);
    bool Sorted() const { return Entries()->SortColumn() >= 0; }

signals:
    // Enter or a double click on a row.
    void RowActivated(int Row);
    // Something of the accepted format was dropped here from elsewhere: another pane or the desktop.
    void Dropped(const QMimeData* Data);

public:
    // The drag format this view takes; rows dragged within the view itself are not taken.
    void SetAcceptedFormat(const QString& Format);

protected:
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    bool Takes(const QDropEvent* Event) const;
    QString FAcceptedFormat;
    int FItemHeight = 16;
};
