/*
 * Builds the transfer queue's panel and asks what to do about a target that exists already. The
 * panel is a view on the TTransferQueue: the rows come from the model, two small delegates change
 * how progress and paths are painted, and the buttons call the queue directly. The way back is by
 * the model's signals, which refresh the totals and scroll to running rows. AskTransferConflict
 * stands apart from the panel: it runs a modal question for one item and returns the answer, with
 * the wish to apply it to all in a separate output.
 */
#include "ui/views/TransferPanel.h"

#include "ui/desktop/ScreenCursor.h"
#include "ui/desktop/Settings.h"
#include "ui/texts/EntryNames.h"
#include "ui/texts/Sizes.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace {

// The progress column as a bar with its percent; a row with no known size shows its text only.
class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override {
        // Only a negative percent means that there is no bar to draw; 0 still gets an empty one.
        const int Percent = Index.data(TTransferQueue::PercentRole).toInt();
        if (Percent < 0) {
            QStyledItemDelegate::paint(Painter, Option, Index);
            return;
        }
        QStyleOptionProgressBar Bar;
        // A pixel is left free on each side, so that the bars of neighbouring rows do not touch.
        Bar.rect = Option.rect.adjusted(1, 1, -1, -1);
        Bar.minimum = 0;
        Bar.maximum = 100;
        Bar.progress = Percent;
        Bar.text = Index.data().toString();
        Bar.textVisible = true;
        Bar.textAlignment = Qt::AlignCenter;
        // Styles read the bar's direction from State_Horizontal; without it the bar may be drawn
        // as a vertical one.
        Bar.state = Option.state | QStyle::State_Horizontal;
        Bar.palette = Option.palette;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &Bar, Painter);
    }
};

// A path shortened in its middle, where its folders are, so that the file's name stays in view.
class TPathDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only the painted text is shortened; the model keeps the whole path.
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::initStyleOption(Option, Index);
        Option->textElideMode = Qt::ElideMiddle;
    }
};

QPushButton* PanelButton(const char* Name, const QString& Caption, QWidget* Parent) {
    auto* Button = new QPushButton(Caption, Parent);
    Button->setObjectName(QLatin1String(Name));
    // Inside a dialog a push button is auto-default from the start and could then answer Enter;
    // these buttons act only when pressed themselves.
    Button->setAutoDefault(false);
    return Button;
}

} // namespace

TTransferPanel::TTransferPanel(TTransferQueue* Queue, QWidget* Parent) : QFrame(Parent) {
    setObjectName(QStringLiteral("QueuePanel"));
    View = new QTreeView(this);
    View->setObjectName(QStringLiteral("QueueView"));
    // The model has to be set before the header is touched below: the header has no sections until
    // it knows the model's columns, and there would be nothing to resize.
    View->setModel(Queue);
    View->setRootIsDecorated(false);
    // Every row is taken to be as high as the first, which spares the view measuring each one in a
    // long queue.
    View->setUniformRowHeights(true);
    View->setSelectionMode(QAbstractItemView::ExtendedSelection);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The view does not take ownership of a column's delegate; having View as parent is what
    // deletes it.
    View->setItemDelegateForColumn(qcProgress, new TProgressDelegate(View));
    // The outcome ("Retrying in 8 s (2 of 5): ...", why a row failed) is what the user looks for, so it
    // stays on screen at any width and scale: the two paths share what is left.
    View->setItemDelegateForColumn(qcLocal, new TPathDelegate(View));
    View->setItemDelegateForColumn(qcRemote, new TPathDelegate(View));
    // Otherwise the last section would take up the spare width that the two paths are to share.
    View->header()->setStretchLastSection(false);
    // One starting width in pixels for each column, in the model's column order, so a new column
    // needs its entry here. For qcLocal and qcRemote the width holds only until they are set to
    // Stretch below.
    const int Widths[] = {70, 260, 260, 80, 100, 80, 60, 220};
    for (int Column = 0; Column < int(std::size(Widths)); ++Column)
        View->header()->resizeSection(Column, Widths[Column]);
    View->header()->setSectionResizeMode(qcLocal, QHeaderView::Stretch);
    View->header()->setSectionResizeMode(qcRemote, QHeaderView::Stretch);

    CancelAllBtn = PanelButton("CancelAllBtn", QStringLiteral("Cancel all"), this);
    CancelAllBtn->setToolTip(
        QStringLiteral("Cancel the running and the waiting transfers, and those waiting to retry"));
    RetryBtn = PanelButton("RetryBtn", QStringLiteral("Retry"), this);
    RetryBtn->setToolTip(QStringLiteral(
        "Queue the failed and cancelled transfers again, and start those waiting to retry now"));
    ClearBtn = PanelButton("ClearBtn", QStringLiteral("Clear finished"), this);
    ClearBtn->setToolTip(QStringLiteral("Take the done and skipped transfers off the list"));

    TotalsLabel = new QLabel(this);
    TotalsLabel->setObjectName(QStringLiteral("QueueTotals"));
    SessionsBox = new QSpinBox(this);
    SessionsBox->setObjectName(QStringLiteral("SessionsBox"));
    SessionsBox->setRange(1, 10);
    SessionsBox->setToolTip(QStringLiteral("How many connections of their own the transfers use at once"));
    auto* SessionsCaption = new QLabel(QStringLiteral("&Connections:"), this);
    SessionsCaption->setBuddy(SessionsBox);
    // Makes both limit boxes alike. The special text replaces the lowest value, so 0 reads "No
    // limit", and one step up from it gives 64 KiB/s.
    const auto LimitBox = [this](const char* Name, const QString& Tip) {
        auto* Box = new QSpinBox(this);
        Box->setObjectName(QLatin1String(Name));
        Box->setRange(0, MostSpeedLimit);
        Box->setSingleStep(64);
        Box->setSuffix(QStringLiteral(" KiB/s"));
        Box->setSpecialValueText(QStringLiteral("No limit"));
        Box->setToolTip(Tip);
        return Box;
    };
    DownloadLimitBox = LimitBox(
        "DownloadLimitBox", QStringLiteral("The most all downloads of the queue move together; 0: no limit"));
    UploadLimitBox = LimitBox("UploadLimitBox",
                              QStringLiteral("The most all uploads of the queue move together; 0: no limit"));
    auto* DownloadCaption = new QLabel(QStringLiteral("Download limit:"), this);
    DownloadCaption->setBuddy(DownloadLimitBox);
    auto* UploadCaption = new QLabel(QStringLiteral("Upload limit:"), this);
    UploadCaption->setBuddy(UploadLimitBox);

    // The totals and the number of connections share one line above the rows, so that the buttons
    // beside the rows keep the room they had.
    auto* Top = new QBoxLayout(QBoxLayout::LeftToRight);
    Top->setSpacing(4);
    // The stretch gives the totals the spare width and keeps the boxes together at the right.
    Top->addWidget(TotalsLabel, 1);
    Top->addWidget(SessionsCaption);
    Top->addWidget(SessionsBox);
    Top->addWidget(DownloadCaption);
    Top->addWidget(DownloadLimitBox);
    Top->addWidget(UploadCaption);
    Top->addWidget(UploadLimitBox);
    auto* Buttons = new QBoxLayout(QBoxLayout::TopToBottom);
    Buttons->setSpacing(2);
    for (QPushButton* Button : {CancelAllBtn, RetryBtn, ClearBtn})
        Buttons->addWidget(Button);
    Buttons->addStretch(1);
    auto* Row = new QBoxLayout(QBoxLayout::LeftToRight);
    Row->setSpacing(2);
    Row->addWidget(View, 1);
    Row->addLayout(Buttons);
    // This is the one layout set on the panel itself; Top and Row are nested in it and belong to
    // it from then on.
    auto* Panel = new QBoxLayout(QBoxLayout::TopToBottom, this);
    Panel->setContentsMargins(0, 0, 2, 0);
    Panel->setSpacing(2);
    Panel->addLayout(Top);
    Panel->addLayout(Row, 1);

    // Queue is the context object here, so these connections end with the queue as well as with
    // the button, and the captured pointer is not used after it is gone.
    connect(CancelAllBtn, &QPushButton::clicked, Queue, [Queue] { Queue->CancelAll(); });
    connect(RetryBtn, &QPushButton::clicked, Queue, [Queue] { Queue->Retry(); });
    connect(ClearBtn, &QPushButton::clicked, Queue, [Queue] { Queue->ClearFinished(); });
    // A running row stays in sight.
    connect(Queue, &QAbstractItemModel::dataChanged, View, [this, Queue](const QModelIndex& From) {
        // From is the top left index of the change, so a change across several rows is judged by
        // its first row.
        if (Queue->Item(From.row()).State == tsRunning)
            View->scrollTo(From);
    });
    // The totals follow every change of a row, and each repaint of the running ones.
    const auto ShowTotals = [this, Queue] {
        TotalsLabel->setText(TotalsText(Queue->Totals()));
    };
    // The label is the context object: once it is destroyed the queue no longer calls the lambda,
    // which reaches the label through the panel.
    connect(Queue, &QAbstractItemModel::dataChanged, TotalsLabel, ShowTotals);
    connect(Queue, &QAbstractItemModel::rowsInserted, TotalsLabel, ShowTotals);
    connect(Queue, &QAbstractItemModel::modelReset, TotalsLabel, ShowTotals);
}

namespace {

// "1.5 KiB, 2026-12-01 12:00", with what is unknown said so.
QString SizeAndTime(std::int64_t Size, const QDateTime& Modified) {
    // A negative size is the unknown one, so an empty file still shows its size. Times are given
    // in local time without seconds, so two files a few seconds apart can read the same here.
    return (Size < 0 ? QStringLiteral("size unknown") : HumanSize(Size)) + QStringLiteral(", ") +
           (Modified.isValid() ? Modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                               : QStringLiteral("time unknown"));
}

} // namespace

// Blocks until the question is answered. For a download the existing file is the local one,
// described by TargetSize and TargetModified, and the new one is on the server, described by the
// item's Size and Modified; for an upload the two places change over. ApplyToAll is only written,
// so its value on entry does not matter.
TConflictAnswer AskTransferConflict(QWidget* Parent, const TTransferItem& Item, std::int64_t TargetSize,
                                    bool CanResume, bool& ApplyToAll) {
    const bool Download = Item.Direction == tdDownload;
    const QString Target = DisplayName(Download ? Item.LocalPath : Item.RemoteName);
    const QString Here = QStringLiteral("on this computer");
    const QString There = QStringLiteral("on the server");
    // All five texts go into one arg() call, which fills the places in a single pass. With chained
    // calls a file named "50%2.txt" would have part of its name replaced by the next text.
    QMessageBox Box(QMessageBox::Question, QApplication::applicationDisplayName(),
                    QStringLiteral("%1 exists already %2.\n\nThe existing one: %3\nThe new one, %4: %5")
                        .arg(Target, Download ? Here : There, SizeAndTime(TargetSize, Item.TargetModified),
                             Download ? There : Here, SizeAndTime(Item.Size, Item.Modified)),
                    QMessageBox::NoButton, Parent);
    Box.setObjectName(QStringLiteral("ConflictQuestion"));
    QPushButton* Overwrite = Box.addButton(QStringLiteral("&Overwrite"), QMessageBox::AcceptRole);
    QPushButton* IfNewer = Box.addButton(QStringLiteral("Overwrite if ne&wer"), QMessageBox::AcceptRole);
    IfNewer->setToolTip(QStringLiteral("Only when the new one's time is later; otherwise skip"));
    QPushButton* IfSizeDiffers =
        Box.addButton(QStringLiteral("Overwrite if the si&ze differs"), QMessageBox::AcceptRole);
    IfSizeDiffers->setToolTip(QStringLiteral("Only when the sizes differ; otherwise skip"));
    // Stays null when resuming is not offered, which the default button and the comparison below
    // both have to allow for.
    QPushButton* Resume =
        CanResume ? Box.addButton(QStringLiteral("&Resume"), QMessageBox::AcceptRole) : nullptr;
    QPushButton* Skip = Box.addButton(QStringLiteral("&Skip"), QMessageBox::RejectRole);
    QPushButton* Rename = Box.addButton(QStringLiteral("Re&name"), QMessageBox::AcceptRole);
    // Enter resumes if that is possible and otherwise skips, so it never overwrites unless the
    // user moves to such a button first.
    Box.setDefaultButton(Resume != nullptr ? Resume : Skip);
    Box.setEscapeButton(Skip);
    auto* All = new QCheckBox(QStringLiteral("&Apply to all in this queue"), &Box);
    Box.setCheckBox(All);
    {
        // The braces end the cursor object's life as soon as the question is closed.
        TModalCursor Arrow;
        Box.exec();
    }
    // Read for whichever button was chosen, so a tick also goes with a skip by Escape.
    ApplyToAll = All->isChecked();
    const QAbstractButton* Chosen = Box.clickedButton();
    if (Chosen == Overwrite)
        return caOverwrite;
    if (Chosen == IfNewer)
        return caOverwriteIfNewer;
    if (Chosen == IfSizeDiffers)
        return caOverwriteIfSizeDiffers;
    // Without the null test, a missing clicked button would equal a missing Resume and count as
    // caResume.
    if (Resume != nullptr && Chosen == Resume)
        return caResume;
    if (Chosen == Rename)
        return caRename;
    // Skip and anything not matched above end here, so the target is left alone in case of doubt.
    return caSkip;
}
