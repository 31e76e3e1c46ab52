// Reading the window's lists in tests: the texts shown, and the item or row that shows a text.
#pragma once

#include "ui/FileView.h"

#include <QListWidget>
#include <QStringList>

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

// Every row's name as shown, folders first as the list shows them.
inline QStringList texts(const TFileView& view) {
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

inline bool shows(const TFileView& view, const QString& text) {
    return view.RowShowing(text) >= 0;
}

// Makes the row that shows text the current and only selected one.
inline bool select(TFileView& view, const QString& text) {
    const int row = view.RowShowing(text);
    if (row < 0)
        return false;
    view.setCurrentRow(row);
    return true;
}

// Makes the rows that show these texts the selected ones, the first of them current, as Ctrl clicks do.
inline bool selectRows(TFileView& view, const QStringList& shown) {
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
