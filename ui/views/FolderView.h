// TFolderView: the remote pane's list of the server's folders: their names alone, in the lists' name
// order (case aside first), ".." always among them, running down the list and on in the next column
// to the right. Its rows are a TEntryTableModel's (ui/views/EntryView.h), as the detail lists' are: a
// listing of a hundred thousand folders fills in slices without holding the window up, each row keeps
// its name's exact bytes, and a new listing drops a fill still running.
#pragma once

#include "ui/views/EntryView.h"

#include <QByteArray>
#include <QList>
#include <QListView>

class TFolderView : public TEntryView<QListView> {
public:
    explicit TFolderView(QWidget* Parent = nullptr);

    // 0: one vertical list; n > 0: n columns share the visible width (ui/views/Controls.h).
    int Columns() const { return FColumns; }
    void SetColumns(int Value);
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int Value);
    bool Sorted() const { return Entries()->SortColumn() >= 0; }

    // Shows a listing's folders, with ".." on top when they hold none, so that there is always a way
    // up; in slices when there are many, and Entries()->Filled follows when they show.
    void FillFolders(const QList<QByteArray>& Names);

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    int FColumns = 0;
    int FItemHeight = 16;
};
