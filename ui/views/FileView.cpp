/*
 * Sets up a detail list on a tree view, with flat rows, sortable columns and a fixed row height,
 * and decides which drops it takes. The three drag handlers share one test, Takes, and an accepted
 * drop is passed on through the Dropped signal without touching the model.
 */
#include "ui/views/FileView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// Every row in the view's item height, so a hundred thousand rows lay out without being measured.
class TRowHeightDelegate : public QStyledItemDelegate {
public:
    explicit TRowHeightDelegate(TFileView* View) : QStyledItemDelegate(View), FView(View) {}

    // Reads the height from the view at each call, so a new SetItemHeight value counts at the next
    // layout.
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        return {QStyledItemDelegate::sizeHint(Option, Index).width(), FView->ItemHeight()};
    }

private:
    const TFileView* FView;
};

} // namespace

TFileView::TFileView(bool Permissions, bool Sorted, QWidget* Parent)
    : TEntryView<QTreeView>(Permissions ? 4 : 3, Parent) {
    setItemDelegate(new TRowHeightDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view measure one row and use its height for all; the delegate gives every row the
    // same height, as this requires.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize({14, 14});
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(ecName, QHeaderView::Stretch);
    header()->setSortIndicatorShown(true);
    // Must precede setSortingEnabled, which sorts at once by the indicator's column. Column -1
    // keeps the rows in the order given.
    header()->setSortIndicator(Sorted ? ecName : -1, Qt::AscendingOrder);
    setSortingEnabled(true);
    for (int Column = ecSize; Column < Entries()->columnCount(); ++Column)
        header()->setSectionResizeMode(Column, QHeaderView::Interactive);
    header()->resizeSection(ecSize, 72);
    header()->resizeSection(ecModified, 112);
    if (Permissions)
        header()->resizeSection(ecPermissions, 80);
    setDragEnabled(true);
    // This mode also switches drops on, but Takes refuses them while the accepted format is empty.
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    connect(this, &QAbstractItemView::activated, this,
            [this](const QModelIndex& Index) { emit RowActivated(Index.row()); });
}

void TFileView::SetAcceptedFormat(const QString& Format) {
    FAcceptedFormat = Format;
    setAcceptDrops(!Format.isEmpty());
}

bool TFileView::Takes(const QDropEvent* Event) const {
    // Rows dragged from this view are refused on it. A drag from another application has a null
    // source and passes that check.
    return !FAcceptedFormat.isEmpty() && Event->source() != this && Event->mimeData() != nullptr &&
           Event->mimeData()->hasFormat(FAcceptedFormat);
}

void TFileView::dragEnterEvent(QDragEnterEvent* Event) {
    if (Takes(Event))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

void TFileView::dragMoveEvent(QDragMoveEvent* Event) {
    if (Takes(Event))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

// A copy, whatever the source proposed: nothing is ever moved away from where it was.
void TFileView::dropEvent(QDropEvent* Event) {
    if (!Takes(Event)) {
        Event->ignore();
        return;
    }
    // The action is set before the event is accepted, so the drag's source is told of a copy and
    // has no reason to delete its data.
    Event->setDropAction(Qt::CopyAction);
    Event->accept();
    emit Dropped(Event->mimeData());
}

void TFileView::SetItemHeight(int Value) {
    // A height below 1 is raised to 1, so rows cannot vanish.
    FItemHeight = std::max(1, Value);
    scheduleDelayedItemsLayout();
}
