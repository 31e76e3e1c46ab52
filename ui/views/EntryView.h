// TEntryView: what the views over a TEntryTableModel (ui/views/EntryTable.h) share, whatever their layout:
// the rows by number and the text each shows, the current row as the single thing the one-row
// commands act on, and the selected rows. TFileView (a detail list) and TFolderView (the remote
// folder list) are made of it, so both lists fill, order and keep names the same way.
#pragma once

#include "ui/views/EntryTable.h"

#include <QByteArray>
#include <QItemSelectionModel>
#include <QList>
#include <QString>
#include <algorithm>

template <typename TView> class TEntryView : public TView {
public:
    TEntryTableModel* Entries() const { return FModel; }
    int count() const { return FModel->rowCount(); }
    void clear() { FModel->Clear(); }

    void setCurrentRow(int Row) {
        if (Row < 0 || Row >= count()) {
            this->setCurrentIndex(QModelIndex());
            return;
        }
        this->selectionModel()->setCurrentIndex(FModel->index(Row, 0), QItemSelectionModel::ClearAndSelect |
                                                                           QItemSelectionModel::Rows);
    }

    int currentRow() const { return this->currentIndex().isValid() ? this->currentIndex().row() : -1; }

    // The row that shows Text, or -1.
    int RowShowing(const QString& Text) const {
        for (int Row = 0; Row < count(); ++Row)
            if (FModel->Shown(Row) == Text)
                return Row;
        return -1;
    }

    // The text of a row's name.
    QString RowText(int Row) const { return FModel->Shown(Row); }

    // The current row, when it is selected: the single thing the one-row commands act on.
    bool HasSelection() const {
        const QModelIndex Current = this->currentIndex();
        return Current.isValid() && this->selectionModel()->isRowSelected(Current.row(), QModelIndex());
    }

    // The current row's name; empty when no row is selected.
    QByteArray SelectedName() const { return HasSelection() ? FModel->Row(currentRow()).Name : QByteArray(); }

    // Every selected row, in the order shown.
    QList<TEntryRow> SelectedEntries() const {
        QList<int> Rows;
        for (const QModelIndex& Index : this->selectionModel()->selectedRows())
            Rows.append(Index.row());
        std::sort(Rows.begin(), Rows.end());
        QList<TEntryRow> Entries;
        Entries.reserve(Rows.size());
        for (int Row : Rows)
            Entries.append(FModel->Row(Row));
        return Entries;
    }

protected:
    TEntryView(int ColumnCount, QWidget* Parent)
        : TView(Parent), FModel(new TEntryTableModel(ColumnCount, this)) {
        this->setModel(FModel);
    }

private:
    TEntryTableModel* const FModel;
};
