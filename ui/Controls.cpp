/*
 * Adds to Qt's label, splitter and list widgets the behaviour the main window needs, mostly by
 * overriding event handlers and then handing on to the base class. The splitter keeps a fraction,
 * renewed by setSizes and by drags, and works out both sides from it on each resize. The list
 * pairs its settings with a delegate that reads the item height and indentation while drawing;
 * every change of columns or height goes through ApplyColumns, which sets up the view again.
 */
#include "ui/Controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <utility>

TLabel::TLabel(const QString& Caption, QWidget* Parent) : QLabel(Caption, Parent) {}

void TLabel::SetTransparent(bool Value) {
    FTransparent = Value;
    update();
}

void TLabel::paintEvent(QPaintEvent* Event) {
    if (!FTransparent && !text().isEmpty()) {
        // The ground goes down before QLabel draws the caption, or it would cover it. The painter
        // ends with this block, since QLabel opens its own on the same widget.
        QPainter Ground(this);
        Ground.fillRect(rect(), palette().window());
    }
    QLabel::paintEvent(Event);
}

void TLabel::mousePressEvent(QMouseEvent* Event) {
    FPressed = Event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(Event);
}

void TLabel::mouseReleaseEvent(QMouseEvent* Event) {
    // Worked out before FPressed is reset. The signal goes out last, so a handler that opens a
    // dialog finds the press already finished.
    const bool Click =
        FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
    FPressed = false;
    QLabel::mouseReleaseEvent(Event);
    if (Click)
        emit clicked();
}

namespace {

// Draws every item in the list's item height and shifts it right by its indentation.
class TListBoxDelegate : public QStyledItemDelegate {
public:
    explicit TListBoxDelegate(TListBox* List) : QStyledItemDelegate(List), FList(List) {}

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        const QSize Natural = QStyledItemDelegate::sizeHint(Option, Index);
        // An item without IndentRole data yields 0 and keeps its natural width.
        return {Natural.width() + Index.data(TListBox::IndentRole).toInt(), FList->ItemHeight()};
    }

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override {
        QStyleOptionViewItem Shifted = Option;
        Shifted.rect.setLeft(Option.rect.left() + Index.data(TListBox::IndentRole).toInt());
        QStyledItemDelegate::paint(Painter, Shifted, Index);
    }

private:
    const TListBox* FList;
};

} // namespace

namespace {

double FirstShare(const QList<int>& Sizes, double Otherwise) {
    // Sizes {150, 450} give 0.25. A list of another length, or one that adds up to 0, keeps the
    // earlier share.
    const int Total = Sizes.size() == 2 ? Sizes[0] + Sizes[1] : 0;
    return Total > 0 ? double(Sizes[0]) / Total : Otherwise;
}

} // namespace

TSplitter::TSplitter(Qt::Orientation Orientation, QWidget* Parent) : QSplitter(Orientation, Parent) {
    connect(this, &QSplitter::splitterMoved, this, [this] { FShare = FirstShare(sizes(), FShare); });
}

void TSplitter::setSizes(const QList<int>& Sizes) {
    // QSplitter::setSizes is not virtual, so the share is recorded only when the call is made
    // through a TSplitter.
    FShare = FirstShare(Sizes, FShare);
    QSplitter::setSizes(Sizes);
}

void TSplitter::resizeEvent(QResizeEvent* Event) {
    QSplitter::resizeEvent(Event);
    // A hidden side takes no room; the share waits until it shows again.
    if (count() != 2 || widget(0)->isHidden() || widget(1)->isHidden())
        return;
    const QList<int> Now = sizes();
    if (Now.size() != 2 || Now[0] + Now[1] <= 0)
        return;
    const int Total = Now[0] + Now[1];
    // With a share of 0.25 and 801 pixels, the first side gets 200 and the second the remaining
    // 601, so rounding loses no pixel. The base class's setSizes is called on purpose: this
    // class's own would store the rounded share, and the sides would drift over many resizes.
    const int First = qRound(FShare * Total);
    QSplitter::setSizes({First, Total - First});
}

bool ListOrderBefore(const QString& Left, const QString& Right) {
    const int Folded = Left.compare(Right, Qt::CaseInsensitive);
    return Folded != 0 ? Folded < 0 : Left < Right;
}

TListBox::TListBox(QWidget* Parent) : QListWidget(Parent) {
    // The view does not take ownership of a delegate; the list is its parent and deletes it.
    setItemDelegate(new TListBoxDelegate(this));
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::SingleSelection);
    ApplyColumns();
}

void TListBox::SetColumns(int Value) {
    FColumns = std::max(0, Value);
    ApplyColumns();
}

void TListBox::SetItemHeight(int Value) {
    FItemHeight = std::max(1, Value);
    ApplyColumns();
}

void TListBox::Add(const QString& Text) {
    int Row = count();
    if (FSorted) {
        // Binary search for the first item that sorts after Text, so equal texts keep their order
        // of arrival. It relies on the items being in order already. Adding "c" to "a", "B", "d"
        // tries row 1, then row 2, and inserts at 2.
        int Low = 0;
        while (Low < Row) {
            const int Middle = (Low + Row) / 2;
            if (ListOrderBefore(Text, item(Middle)->text()))
                Row = Middle;
            else
                Low = Middle + 1;
        }
    }
    insertItem(Row, Text);
}

void TListBox::SetEntries(QList<TEntry> Entries) {
    clear();
    // A stable sort leaves equal texts in their given order, just as repeated calls of Add would.
    if (FSorted)
        std::stable_sort(Entries.begin(), Entries.end(), [](const TEntry& Left, const TEntry& Right) {
            return ListOrderBefore(Left.Text, Right.Text);
        });
    for (TEntry& Entry : Entries)
        InsertEntry(count(), std::move(Entry));
}

void TListBox::InsertEntry(int Row, TEntry Entry) {
    auto* Item = new QListWidgetItem(std::move(Entry.Text));
    Item->setData(NameRole, Entry.Name);
    insertItem(Row, Item);
}

bool TListBox::HasSelection() const {
    const QListWidgetItem* Selected = currentItem();
    // The current item can be unselected, so both are checked.
    return Selected != nullptr && Selected->isSelected();
}

QByteArray TListBox::SelectedName() const {
    return HasSelection() ? currentItem()->data(NameRole).toByteArray() : QByteArray();
}

void TListBox::resizeEvent(QResizeEvent* Event) {
    QListWidget::resizeEvent(Event);
    if (FColumns > 0)
        UpdateGrid();
}

void TListBox::ApplyColumns() {
    const bool MultiColumn = FColumns > 0;
    setFlow(QListView::TopToBottom);
    setWrapping(MultiColumn);
    setResizeMode(MultiColumn ? QListView::Adjust : QListView::Fixed);
    setVerticalScrollBarPolicy(MultiColumn ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    UpdateGrid();
    // Lays the items out before returning, so positions read afterwards follow the new settings.
    doItemsLayout();
}

// A column is an equal share of the visible width, so the share follows every resize.
void TListBox::UpdateGrid() {
    // A viewport of 300 pixels and 3 columns give cells 100 wide. Without columns the invalid size
    // turns the grid off, and the delegate's size hint decides.
    setGridSize(FColumns > 0 ? QSize(std::max(1, viewport()->width() / FColumns), FItemHeight) : QSize());
}
