// How the window shares its room as it grows: both panes and both lists of each pane keep the design's
// ratio at every size, and the log keeps a useful height.
#include "ShowWindow.h"
#include "ui/views/Controls.h"
#include "ui/views/TransferPanel.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QPlainTextEdit>
#include <QSplitter>
#include <QTest>
#include <memory>

namespace {

double firstShare(const QSplitter& splitter) {
    const QList<int> sizes = splitter.sizes();
    return double(sizes.value(0)) / double(sizes.value(0) + sizes.value(1));
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void panesKeepTheirProportions_data();
    void panesKeepTheirProportions();
    void logHasSixLinesAt1080p_data();
    void logHasSixLinesAt1080p();
    void queuePanelHasRoomAtScale2();

private:
    std::unique_ptr<TInputForm> FInput;
    std::unique_ptr<TForm1> FForm;
};

void TestLayout::init() {
    FInput = std::make_unique<TInputForm>();
    FForm = std::make_unique<TForm1>(*FInput);
}

void TestLayout::cleanup() {
    FForm.reset();
    FInput.reset();
}

// The sizes at the design size: local side 377 and remote pane 255, tree 165 and files 175, remote
// folders 86 and files 205, panes 343 and log 55. The two sizes are the design's own and a full-HD screen.
void TestLayout::panesKeepTheirProportions_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("design size") << QSize(639, 436);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

void TestLayout::panesKeepTheirProportions() {
    QFETCH(QSize, size);
    QVERIFY(ShowAtSize(*FForm, size));
    const struct {
        const QSplitter* Splitter;
        double Share;
    } expected[] = {{FForm->Splitter3, 377.0 / 632},
                    {FForm->Splitter2, 165.0 / 340},
                    {FForm->Splitter1, 86.0 / 291},
                    {FForm->Splitter4, 343.0 / 398}};
    for (const auto& [splitter, share] : expected)
        QVERIFY2(qAbs(firstShare(*splitter) - share) < 0.03,
                 qPrintable(splitter->objectName() + ": " + QString::number(firstShare(*splitter))));
    // At 1920 the remote pane is far wider than its old fixed strip of 255 pixels.
    if (size.width() >= 1920)
        QVERIFY(FForm->Panel2->width() > 600);
}

// The queue panel takes its room from below the panes, shared with the log: the log still shows six
// lines of its own font.
void TestLayout::logHasSixLinesAt1080p_data() {
    QTest::addColumn<bool>("queueOpen");
    QTest::newRow("queue panel closed") << false;
    QTest::newRow("queue panel open") << true;
}

void TestLayout::logHasSixLinesAt1080p() {
    QFETCH(bool, queueOpen);
    QVERIFY(ShowAtSize(*FForm, QSize(1920, 1080)));
    if (queueOpen) {
        FForm->ShowQueuePanel();
        QVERIFY(FForm->QueuePanel->isVisible());
        QVERIFY(FForm->QueuePanel->height() > 0);
    }
    const int lines = FForm->Log->viewport()->height() / FForm->Log->fontMetrics().lineSpacing();
    QVERIFY2(lines >= 6, qPrintable(QString::number(lines)));
}

// At 1080p with a scale factor of 2 the window has half the room: the panel still opens with room for
// a few rows, and the log keeps a few lines.
void TestLayout::queuePanelHasRoomAtScale2() {
    QVERIFY(ShowAtSize(*FForm, QSize(960, 500)));
    FForm->ShowQueuePanel();
    const int rows = FForm->QueuePanel->height() / FForm->QueuePanel->fontMetrics().lineSpacing();
    QVERIFY2(rows >= 5, qPrintable(QString::number(rows)));
    const int lines = FForm->Log->viewport()->height() / FForm->Log->fontMetrics().lineSpacing();
    QVERIFY2(lines >= 3, qPrintable(QString::number(lines)));
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
