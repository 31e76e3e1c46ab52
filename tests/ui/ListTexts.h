// Reading the window's lists in tests: the texts shown, and the item or row that shows a text.
#pragma once

#include "ui/views/EntryView.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"

#include <QListWidget>
#include <QStringList>
#include <QTest>

inline QStringList texts(const QListWidget& list) {
    QStringList result;
    for (int row = 0; row < list.count(); ++row)
        result << list.item(row)->text();
    return result;
}

inline QListWidgetItem* itemNamed(const QListWidget& list, const QString& text) {
    const QList<QListWidgetItem*> found = list.findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// Every row's name as shown, in the order shown (a detail list's folders first).
template <typename TView> QStringList texts(const TEntryView<TView>& view) {
    QStringList result;
    for (int row = 0; row < view.count(); ++row)
        result << view.RowText(row);
    return result;
}

// The names of the rows that are files, in the order shown.
inline QStringList fileTexts(const TFileView& view) {
    QStringList result;
    for (int row = 0; row < view.count(); ++row)
        if (!view.Entries()->Row(row).IsDir)
            result << view.RowText(row);
    return result;
}

template <typename TView> bool shows(const TEntryView<TView>& view, const QString& text) {
    return view.RowShowing(text) >= 0;
}

// Makes the row that shows text the current and only selected one.
template <typename TView> bool select(TEntryView<TView>& view, const QString& text) {
    const int row = view.RowShowing(text);
    if (row < 0)
        return false;
    view.setCurrentRow(row);
    return true;
}

// Makes the rows that show these texts the selected ones, the first of them current, as Ctrl clicks do.
template <typename TView> bool selectRows(TEntryView<TView>& view, const QStringList& shown) {
    view.clearSelection();
    for (const QString& text : shown) {
        const int row = view.RowShowing(text);
        if (row < 0)
            return false;
        const QModelIndex index = view.model()->index(row, 0);
        if (text == shown.constFirst())
            view.selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        view.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
}

// Through the window, so that the platform layer makes the second click a double click.
template <typename TView> void doubleClick(QWidget& window, TEntryView<TView>& view, const QString& text) {
    const int row = view.RowShowing(text);
    QVERIFY2(row >= 0, qPrintable(text));
    const QModelIndex index = view.Entries()->index(row, 0);
    view.scrollTo(index);
    const QPoint centre = view.viewport()->mapTo(&window, view.visualRect(index).center());
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, centre);
}
