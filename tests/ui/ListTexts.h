// Reading the window's lists in tests: the texts shown, and the item that shows a text.
#pragma once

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
