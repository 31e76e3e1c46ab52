/*
 * Shows folder names as a single-selection list sorted by name: FillFolders turns the names into
 * rows for the entry model, and the constructor, both setters and resizeEvent lay them out from
 * the shared FColumns and FItemHeight.
 */
#include "ui/views/FolderView.h"

#include "ui/views/Controls.h"

#include <QIcon>
#include <QStyleOptionViewItem>
#include <algorithm>

namespace {

// The names alone, without the folder icon the detail lists show: here every row is a folder.
class TFolderNameDelegate : public TListItemDelegate {
public:
    using TListItemDelegate::TListItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
        TListItemDelegate::initStyleOption(Option, Index);
        // Must follow the base call, which fills the option from the index and could set the icon
        // again.
        Option->features &= ~QStyleOptionViewItem::HasDecoration;
        Option->icon = QIcon();
    }
};

} // namespace

TFolderView::TFolderView(QWidget* Parent) : TEntryView<QListView>(1, Parent) {
    // The delegate asks for the height through the callback, so a later SetItemHeight reaches it
    // without a new delegate.
    setItemDelegate(new TFolderNameDelegate(this, [this] { return FItemHeight; }));
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::SingleSelection);
    Entries()->sort(ecName, Qt::AscendingOrder);
    ArrangeListColumns(*this, FColumns, FItemHeight);
}

void TFolderView::SetColumns(int Value) {
    // A negative count becomes 0, the single vertical list.
    FColumns = std::max(0, Value);
    ArrangeListColumns(*this, FColumns, FItemHeight);
}

void TFolderView::SetItemHeight(int Value) {
    FItemHeight = std::max(1, Value);
    ArrangeListColumns(*this, FColumns, FItemHeight);
}

void TFolderView::FillFolders(const QList<QByteArray>& Names) {
    // For "a" and "b" the model gets "..", "a", "b" and a 1; names that already hold ".." go in as
    // they are, with a 0.
    const bool AddParent = !Names.contains(QByteArray(".."));
    QList<TEntryRow> Rows;
    Rows.reserve(Names.size() + 1);
    if (AddParent)
        Rows.append({"..", true, -1, QDateTime(), QByteArray(), QByteArray()});
    for (const QByteArray& Name : Names)
        Rows.append({Name, true, -1, QDateTime(), QByteArray(), QByteArray()});
    Entries()->FillRows(std::move(Rows), AddParent ? 1 : 0);
}

void TFolderView::resizeEvent(QResizeEvent* Event) {
    QListView::resizeEvent(Event);
    if (FColumns > 0)
        FitListColumns(*this, FColumns, FItemHeight);
}
