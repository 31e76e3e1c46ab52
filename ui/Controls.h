// Small controls of the main window that QLabel and QListWidget do not quite make on their own:
// a label that can be clicked and paints its own ground, and a list box with a fixed item height, an
// optional multi-column layout, sorted insertion, per-item indentation and, behind each item's text,
// the exact name it stands for.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QSplitter>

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

// With Columns 0 the items form one vertical list. With Columns n > 0 they run down a column and
// continue in the next one to the right; n columns share the visible width and a horizontal scroll bar
// reaches the rest. With Sorted, Add files each new item at its place in case-insensitive order, while
// insertItem still puts an item exactly where it is told.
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
    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value) { FSorted = Value; }

    void Add(const QString& Text);
    // Replaces every item by Entries, in their order or, when Sorted, in the order Add would give them.
    // One sort and one pass, so a list of a hundred thousand names fills at once.
    void SetEntries(QList<TEntry> Entries);
    // Puts an item for Entry exactly at Row.
    void InsertEntry(int Row, TEntry Entry);
    // The name of the selected item; empty when no item is selected.
    QByteArray SelectedName() const;
    bool HasSelection() const;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void ApplyColumns();
    void UpdateGrid();

    int FColumns = 0;
    int FItemHeight = 16;
    bool FSorted = false;
};
