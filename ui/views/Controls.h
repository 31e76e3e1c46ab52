// Small controls of the main window that QLabel and QListWidget do not quite make on their own:
// a label that can be clicked and paints its own ground, and a list box with a fixed item height, an
// optional multi-column layout (shared with the remote folder list, ui/views/FolderView.h), per-item
// indentation and, behind each item's text, the exact name it stands for.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <functional>

// A transparent label lets its parent show through; an opaque one fills its rectangle with its window
// colour behind the caption. An opaque label with an empty caption paints nothing at all, so a label
// that floats over other controls shows only while it has something to say.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(const QString& Caption, QWidget* Parent = nullptr);

    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);

signals:
    // A left-button press and release, both on the label.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    bool FPressed = false;
    bool FTransparent = true;
};

// A splitter of two sides that keeps the first side's share of its length when it grows or shrinks,
// whatever resizes came before: the share is taken from setSizes and from the user's drags, never from
// sizes rounded on the way, so a window that goes back to a size shows the sides as they were there.
class TSplitter : public QSplitter {
public:
    explicit TSplitter(Qt::Orientation Orientation, QWidget* Parent = nullptr);

    void setSizes(const QList<int>& Sizes);

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    double FShare = 0.5;
};

// The order of a sorted list: without regard to case, and texts that differ only in case by their code
// points.
bool ListOrderBefore(const QString& Left, const QString& Right);

// Draws every item of a list in the list's item height and shifts its text right by its indentation
// (TListBox::IndentRole, none when the model gives none).
class TListItemDelegate : public QStyledItemDelegate {
public:
    TListItemDelegate(QObject* Parent, std::function<int()> ItemHeight);

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;

private:
    const std::function<int()> FItemHeight;
};

// A list's items in Columns columns (TListBox below says how they run), or one vertical list for 0.
void ArrangeListColumns(QListView& List, int Columns, int ItemHeight);
// The columns' share of the list's visible width, after a resize.
void FitListColumns(QListView& List, int Columns, int ItemHeight);

// With Columns 0 the items form one vertical list. With Columns n > 0 they run down a column and
// continue in the next one to the right; n columns share the visible width and a horizontal scroll bar
// reaches the rest.
class TListBox : public QListWidget {
public:
    // Item data: the indentation of the item's text in pixels.
    static constexpr int IndentRole = Qt::UserRole + 1;
    // Item data: the name the item stands for, byte for byte; its text only shows that name.
    static constexpr int NameRole = Qt::UserRole + 2;

    struct TEntry {
        QString Text;
        QByteArray Name;
    };

    explicit TListBox(QWidget* Parent = nullptr);

    int Columns() const { return FColumns; }
    void SetColumns(int Value);
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int Value);

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    int FColumns = 0;
    int FItemHeight = 16;
};
