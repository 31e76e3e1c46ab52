/*
 * Gives a label its clicks and ground, a splitter its lasting proportion and a list its columns,
 * by adding to what the Qt base classes do. The list box keeps the column count and item height
 * and hands them to ArrangeListColumns after each change, while a resize only refits the column
 * width through FitListColumns. The splitter keeps its proportion in FShare and works out pixel
 * sizes from it.
 */
#include "ui/views/Controls.h"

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
    // The ground is painted before the base class draws the caption, which it would otherwise
    // cover.
    if (!FTransparent && !text().isEmpty()) {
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
    // The click is judged before FPressed is cleared and told only after the base class has
    // handled the release, so slots find the press already over.
    const bool Click =
        FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
    FPressed = false;
    QLabel::mouseReleaseEvent(Event);
    if (Click)
        emit clicked();
}

TListItemDelegate::TListItemDelegate(QObject* Parent, std::function<int()> ItemHeight)
    : QStyledItemDelegate(Parent), FItemHeight(std::move(ItemHeight)) {}

QSize TListItemDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    const QSize Natural = QStyledItemDelegate::sizeHint(Option, Index);
    return {Natural.width() + Index.data(TListBox::IndentRole).toInt(), FItemHeight()};
}

void TListItemDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                              const QModelIndex& Index) const {
    QStyleOptionViewItem Shifted = Option;
    // Only the left edge moves, so the item has that much less width to draw in; sizeHint adds the
    // same amount to make up for it.
    Shifted.rect.setLeft(Option.rect.left() + Index.data(TListBox::IndentRole).toInt());
    QStyledItemDelegate::paint(Painter, Shifted, Index);
}

void ArrangeListColumns(QListView& List, int Columns, int ItemHeight) {
    const bool MultiColumn = Columns > 0;
    List.setFlow(QListView::TopToBottom);
    List.setWrapping(MultiColumn);
    List.setResizeMode(MultiColumn ? QListView::Adjust : QListView::Fixed);
    List.setVerticalScrollBarPolicy(MultiColumn ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    FitListColumns(List, Columns, ItemHeight);
    List.doItemsLayout();
}

// A column is an equal share of the visible width, so the share follows every resize.
void FitListColumns(QListView& List, int Columns, int ItemHeight) {
    // A view 300 pixels wide with 3 columns gets cells of 100. The minimum of 1 keeps the grid on
    // when the view is narrower than its column count; an empty QSize switches it off.
    List.setGridSize(Columns > 0 ? QSize(std::max(1, List.viewport()->width() / Columns), ItemHeight)
                                 : QSize());
}

namespace {

double FirstShare(const QList<int>& Sizes, double Otherwise) {
    // Without exactly two sides, or with no length to share, the share already known is kept,
    // which also avoids dividing by zero.
    const int Total = Sizes.size() == 2 ? Sizes[0] + Sizes[1] : 0;
    return Total > 0 ? double(Sizes[0]) / Total : Otherwise;
}

} // namespace

TSplitter::TSplitter(Qt::Orientation Orientation, QWidget* Parent) : QSplitter(Orientation, Parent) {
    connect(this, &QSplitter::splitterMoved, this, [this] { FShare = FirstShare(sizes(), FShare); });
}

void TSplitter::setSizes(const QList<int>& Sizes) {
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
    const int First = qRound(FShare * Total);
    // The second side takes the remainder, so the two fill the length exactly: a share of 0.3 of
    // 101 gives 30 and 71. Calling the base class's setSizes keeps these rounded sizes out of
    // FShare.
    QSplitter::setSizes({First, Total - First});
}

bool ListOrderBefore(const QString& Left, const QString& Right) {
    const int Folded = Left.compare(Right, Qt::CaseInsensitive);
    return Folded != 0 ? Folded < 0 : Left < Right;
}

TListBox::TListBox(QWidget* Parent) : QListWidget(Parent) {
    // The delegate asks for the height through this function each time, so a new height needs no
    // new delegate.
    setItemDelegate(new TListItemDelegate(this, [this] { return FItemHeight; }));
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::SingleSelection);
    ArrangeListColumns(*this, FColumns, FItemHeight);
}

void TListBox::SetColumns(int Value) {
    FColumns = std::max(0, Value);
    ArrangeListColumns(*this, FColumns, FItemHeight);
}

void TListBox::SetItemHeight(int Value) {
    FItemHeight = std::max(1, Value);
    ArrangeListColumns(*this, FColumns, FItemHeight);
}

void TListBox::resizeEvent(QResizeEvent* Event) {
    QListWidget::resizeEvent(Event);
    if (FColumns > 0)
        FitListColumns(*this, FColumns, FItemHeight);
}
