// TTransferPanel: the queue panel under the panes: the transfer queue's rows (ui/jobs/TransferQueue.h), the
// running ones with a progress bar, the queue's totals above them (files and bytes done of all, the
// rate and the time left), how many connections the queue may run on, and the buttons for the rest of
// the queue: "Cancel all", "Retry" for the failed and cancelled rows, and "Clear finished". "Stop
// Transfer" in the bottom bar stops the running rows. The panel shows from the first queued file on.
#pragma once

#include "ui/jobs/TransferQueue.h"

#include <QFrame>
#include <cstdint>

class QLabel;
class QPushButton;
class QSpinBox;
class QTreeView;

class TTransferPanel : public QFrame {
public:
    explicit TTransferPanel(TTransferQueue* Queue, QWidget* Parent = nullptr);

    QLabel* TotalsLabel;
    QSpinBox* SessionsBox; // the queue's connections, 1 to 10
    QTreeView* View;
    QPushButton* CancelAllBtn;
    QPushButton* RetryBtn;
    QPushButton* ClearBtn;
};

// The question about a target that exists already, in either direction, with both sides' size and
// time: Overwrite, Overwrite if newer, Overwrite if the size differs, Resume (only when the existing file
// is shorter), Skip or Rename, and "Apply to all in this queue" (the conditional answers then judge each
// row on its own). Escape and the close box skip.
TConflictAnswer AskTransferConflict(QWidget* Parent, const TTransferItem& Item, std::int64_t TargetSize,
                                    bool CanResume, bool& ApplyToAll);
