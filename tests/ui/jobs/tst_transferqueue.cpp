// The queue's rules on their own, with the test as host and engine (no window, no server): several rows
// at once, a row waiting for the folder step it goes into, and the totals; the
// question about an existing target and each answer, the answer for all and the end of the run that
// forgets it; targets that fail or start without a question; the folder step an unread folder gets
// first; a failed or stopped folder step and the rows inside it; a download folder's contents coming
// next; Stop, Cancel all and cancelling the waiting rows; Retry; an engine that refuses a row; the
// outcome each ending shows; the running row kept across Clear finished; a transient failure's
// retries, their count and what each resumes, and Stop, Cancel all and Retry while a row waits for
// one; a file retried into a folder an earlier run made; a row waiting for a session.
#include "ui/jobs/TransferQueue.h"

#include <QAbstractItemModelTester>
#include <QHash>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(TTransferItem)
Q_DECLARE_METATYPE(TConflictAnswer)
Q_DECLARE_METATYPE(TTargetKind)

namespace {

// The waits between tries, short enough for a test: 1, 2, 4... milliseconds.
constexpr TRetryPolicy QuickRetries{2, 1, 1};
constexpr int RetryWaitMs = 5000;

// Where a row's bytes go: an upload's remote name, a download's local path.
QByteArray targetOf(const TTransferItem& item) {
    return item.Direction == tdDownload ? item.LocalPath : item.RemoteName;
}

TTransferItem upload(const QByteArray& remote, std::int64_t size = 100) {
    TTransferItem item;
    item.Direction = tdUpload;
    item.LocalPath = "/local/" + remote;
    item.RemoteName = remote;
    item.Size = size;
    return item;
}

TTransferItem download(const QByteArray& remote, std::int64_t size = 100) {
    TTransferItem item = upload(remote, size);
    item.Direction = tdDownload;
    return item;
}

TTransferItem folderStep(TTransferDirection direction, const QByteArray& remote) {
    TTransferItem item = upload(remote, -1);
    item.Direction = direction;
    item.Folder = true;
    return item;
}

struct TQuestion {
    QByteArray target;
    std::int64_t targetSize;
    bool canResume;
};

// The window's side of the queue without the window: targets come from a table, answers from a list,
// and every call is noted.
struct TFakeHost {
    QHash<QByteArray, TTarget> targets;              // by targetOf; anything else is absent
    QSet<QByteArray> unreadFolders;                  // a target in one of these is unknown
    bool stepReadsFolder = true;                     // an upload folder step's start reads its folder
    bool accepts = true;                             // false: the engine takes nothing, as with no connection
    QList<std::pair<TConflictAnswer, bool>> answers; // one per question, with ApplyToAll; then Skip
    QList<TTransferItem> started;
    QList<TQuestion> asked;
    int idle = 0;
    int aborts = 0;

    void attach(TTransferQueue& queue) {
        queue.OnStart = [this](const TTransferItem& item) {
            started.append(item);
            if (accepts && stepReadsFolder && item.Folder && item.Direction == tdUpload)
                unreadFolders.remove(item.RemoteName);
            return accepts;
        };
        queue.OnTarget = [this](const TTransferItem& item) {
            const QByteArray target = targetOf(item);
            if (unreadFolders.contains(ParentFolder(target)))
                return TTarget{tkUnknown};
            return targets.value(target);
        };
        queue.OnConflict = [this](const TTransferItem& item, std::int64_t targetSize, bool canResume,
                                  bool& applyToAll) {
            asked.append({targetOf(item), targetSize, canResume});
            if (answers.isEmpty())
                return caSkip;
            const auto [answer, all] = answers.takeFirst();
            applyToAll = all;
            return answer;
        };
        queue.OnIdle = [this] {
            ++idle;
        };
        queue.OnAbort = [this](TRowId) {
            ++aborts;
        };
    }
};

} // namespace

class TestTransferQueue : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void conflictAnswer_data();
    void conflictAnswer();
    void answerForAll_data();
    void answerForAll();
    void conditionalOverwrite_data();
    void conditionalOverwrite();
    void conditionalOverwriteForAll();
    void targetWithoutQuestion_data();
    void targetWithoutQuestion();
    void unreadFolder_data();
    void unreadFolder();
    void failedFolderStep_data();
    void failedFolderStep();
    void downloadFolderContentsComeNext();
    void stopAndCancelAll_data();
    void stopAndCancelAll();
    void cancelWaitingSaysWhy();
    void retryQueuesAgain();
    void engineRefusesRow();
    void rowOutcome_data();
    void rowOutcome();
    void clearFinishedKeepsRunningRow();
    void severalRowsAtOnce();
    void rowEndsDuringQuestion();
    void totals();
    void retryWaits_data();
    void retryWaits();
    void retriesOfATransientFailure_data();
    void retriesOfATransientFailure();
    void duringTheWaitForARetry_data();
    void duringTheWaitForARetry();
    void retriedUploadIntoAnEarlierRunsFolder();
    void rowWaitingForASession();

private:
    QStringList states() const;
    // The one running row (the queue runs one at a time unless told), or -1; its Id, or 0.
    int runningRow() const;
    TRowId runningId() const;
    QString outcomeOf(int row) const;
    QString progressOf(int row) const;
    QByteArrayList startedNames() const;

    TFakeHost FHost;
    std::unique_ptr<TTransferQueue> FQueue;
    // Checks every insertion and reset against the rows the model reports.
    std::unique_ptr<QAbstractItemModelTester> FModelTester;
};

void TestTransferQueue::init() {
    FHost = TFakeHost();
    FQueue = std::make_unique<TTransferQueue>();
    FModelTester = std::make_unique<QAbstractItemModelTester>(
        FQueue.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    FHost.attach(*FQueue);
}

void TestTransferQueue::cleanup() {
    FModelTester.reset();
    FQueue.reset();
}

QStringList TestTransferQueue::states() const {
    static const char* const names[] = {"waiting", "running", "done", "failed", "skipped", "cancelled"};
    QStringList result;
    for (int row = 0; row < FQueue->rowCount(); ++row)
        result << names[FQueue->Item(row).State];
    return result;
}

int TestTransferQueue::runningRow() const {
    for (int row = 0; row < FQueue->rowCount(); ++row)
        if (FQueue->Item(row).State == tsRunning)
            return row;
    return -1;
}

TRowId TestTransferQueue::runningId() const {
    const int row = runningRow();
    return row < 0 ? 0 : FQueue->Item(row).Id;
}

QString TestTransferQueue::outcomeOf(int row) const {
    return FQueue->data(FQueue->index(row, qcOutcome)).toString();
}

QString TestTransferQueue::progressOf(int row) const {
    return FQueue->data(FQueue->index(row, qcProgress)).toString();
}

QByteArrayList TestTransferQueue::startedNames() const {
    QByteArrayList result;
    for (const TTransferItem& item : FHost.started)
        result << item.RemoteName;
    return result;
}

// One existing file at the target (source 100 bytes unless said), one answer: what the question
// offered, whether the row starts, and with which name and offset the engine gets it.
void TestTransferQueue::conflictAnswer_data() {
    QTest::addColumn<TTransferItem>("item");
    QTest::addColumn<qint64>("existing");
    QTest::addColumn<TConflictAnswer>("answer");
    QTest::addColumn<bool>("canResume");
    QTest::addColumn<bool>("starts");          // false: skipped
    QTest::addColumn<qint64>("offset");        // where a resumed row starts; -1 when it does not resume
    QTest::addColumn<QByteArray>("target");    // where the bytes go
    QTest::addColumn<QByteArrayList>("taken"); // other targets there too; a trailing "/" makes a folder
    const auto row = [](const char* name, const TTransferItem& item, qint64 existing, TConflictAnswer answer,
                        bool canResume, bool starts, qint64 offset, const QByteArray& target,
                        const QByteArrayList& taken = {}) {
        QTest::newRow(name) << item << existing << answer << canResume << starts << offset << target << taken;
    };
    const TTransferItem data = upload("data.bin");
    row("overwrite", data, 40, caOverwrite, true, true, -1, "data.bin");
    row("skip", data, 40, caSkip, true, false, -1, "data.bin");
    row("resume: target shorter", data, 40, caResume, true, true, 40, "data.bin");
    row("resume: target empty", data, 0, caResume, true, true, 0, "data.bin");
    row("resume a download: target shorter", download("data.bin"), 40, caResume, true, true, 40,
        "/local/data.bin");
    row("resume: target as long", data, 100, caResume, false, false, -1, "data.bin");
    row("resume: target longer", data, 150, caResume, false, false, -1, "data.bin");
    row("resume: source size unknown", upload("data.bin", -1), 40, caResume, false, false, -1, "data.bin");
    row("resume: target size unknown", data, -1, caResume, false, false, -1, "data.bin");
    row("rename: first free number", data, 40, caRename, true, true, -1, "data (3).bin", {"data (2).bin"});
    row("rename: a folder holds a number", data, 40, caRename, true, true, -1, "data (3).bin",
        {"data (2).bin/"});
    row("rename a download: the local name", download("data.bin"), 40, caRename, true, true, -1,
        "/local/data (2).bin");
    row("rename inside a folder", upload("site/index.html"), 40, caRename, true, true, -1,
        "site/index (2).html");
    row("rename a leading-dot name", upload(".htaccess"), 40, caRename, true, true, -1, ".htaccess (2)");
    row("rename in a dotted folder", upload("v1.2/README"), 40, caRename, true, true, -1, "v1.2/README (2)");
    row("rename: the last dot", upload("backup.tar.gz"), 40, caRename, true, true, -1, "backup.tar (2).gz");
}

void TestTransferQueue::conflictAnswer() {
    QFETCH(TTransferItem, item);
    QFETCH(qint64, existing);
    QFETCH(TConflictAnswer, answer);
    QFETCH(bool, canResume);
    QFETCH(bool, starts);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, target);
    QFETCH(QByteArrayList, taken);
    FHost.targets.insert(targetOf(item), TTarget{tkFile, existing});
    for (const QByteArray& name : taken) {
        if (name.endsWith('/'))
            FHost.targets.insert(name.chopped(1), TTarget{tkFolder});
        else
            FHost.targets.insert(name, TTarget{tkFile, 1});
    }
    FHost.answers = {{answer, false}};
    FQueue->Add({item});

    QCOMPARE(FHost.asked.size(), 1);
    QCOMPARE(FHost.asked[0].target, targetOf(item));
    QCOMPARE(FHost.asked[0].targetSize, existing);
    QCOMPARE(FHost.asked[0].canResume, canResume);
    if (!starts) {
        QCOMPARE(states(), QStringList{"skipped"});
        QCOMPARE(outcomeOf(0), QStringLiteral("Skipped"));
        QVERIFY(FHost.started.isEmpty());
        QCOMPARE(FHost.idle, 1);
        return;
    }
    QCOMPARE(states(), QStringList{"running"});
    QCOMPARE(FHost.started.size(), 1);
    const TTransferItem& sent = FHost.started[0];
    QCOMPARE(targetOf(sent), target);
    QCOMPARE(targetOf(FQueue->Item(0)), target);
    // A rename changes the target's side only.
    if (item.Direction == tdDownload)
        QCOMPARE(sent.RemoteName, item.RemoteName);
    else
        QCOMPARE(sent.LocalPath, item.LocalPath);
    QCOMPARE(sent.Resume, offset >= 0);
    QCOMPARE(sent.Offset, std::max<qint64>(offset, 0));
    QCOMPARE(outcomeOf(0), QString(offset >= 0 ? "Resuming" : "Running"));
}

// Resume for all: the next conflict is not asked and skips, as its target is as long; a row without a
// conflict in between keeps the answer standing. The run's end forgets it, whether nothing was left or
// the engine refused the next row.
void TestTransferQueue::answerForAll_data() {
    QTest::addColumn<bool>("engineRefuses");
    QTest::newRow("nothing left waiting") << false;
    QTest::newRow("the engine refuses a row") << true;
}

void TestTransferQueue::answerForAll() {
    QFETCH(bool, engineRefuses);
    FHost.targets = {
        {"a.bin", {tkFile, 40}}, {"b.bin", {tkFile, 100}}, {"c.bin", {tkFile, 40}}, {"d.bin", {tkFile, 40}}};
    FHost.answers = {{caResume, true}, {caOverwrite, false}};
    FQueue->Add({upload("a.bin"), upload("b.bin"), upload("fresh.bin"), upload("c.bin")});
    QCOMPARE(FHost.asked.size(), 1);
    QVERIFY(FHost.started.last().Resume);
    FQueue->TransferEnded(runningId(), true);
    FQueue->TransferEnded(runningId(), true);
    QCOMPARE(states(), (QStringList{"done", "skipped", "done", "running"}));
    QCOMPARE(FHost.asked.size(), 1);
    QCOMPARE(FHost.started.last().RemoteName, QByteArray("c.bin"));
    QVERIFY(FHost.started.last().Resume);

    if (engineRefuses) {
        FQueue->Add({upload("d.bin")});
        FHost.accepts = false;
        FQueue->TransferEnded(runningId(), true);
        QCOMPARE(states().last(), QStringLiteral("waiting"));
        QCOMPARE(FHost.asked.size(), 1);
        QCOMPARE(FHost.idle, 1);
        FHost.accepts = true;
        FQueue->StartNext();
    } else {
        FQueue->TransferEnded(runningId(), true);
        QCOMPARE(FHost.idle, 1);
        FQueue->Add({upload("d.bin")});
    }
    QCOMPARE(FHost.asked.size(), 2);
    QCOMPARE(FHost.asked.last().target, QByteArray("d.bin"));
    QCOMPARE(states().last(), QStringLiteral("running"));
    QVERIFY(!FHost.started.last().Resume);
}

// "Overwrite if newer" and "Overwrite if the size differs" judge the row by both sides' size and time,
// a minute apart being the same time; what cannot be told keeps the target. The question hears of the
// target's time.
void TestTransferQueue::conditionalOverwrite_data() {
    QTest::addColumn<TConflictAnswer>("answer");
    QTest::addColumn<qint64>("sourceSize");
    QTest::addColumn<int>("sourceMinutes"); // the source's time, minutes after the target's; 999: unknown
    QTest::addColumn<qint64>("targetSize");
    QTest::addColumn<bool>("targetTimeKnown");
    QTest::addColumn<bool>("starts");
    QTest::newRow("newer") << caOverwriteIfNewer << qint64{100} << 5 << qint64{100} << true << true;
    QTest::newRow("older") << caOverwriteIfNewer << qint64{100} << -5 << qint64{100} << true << false;
    QTest::newRow("within a minute") << caOverwriteIfNewer << qint64{100} << 1 << qint64{100} << true
                                     << false;
    QTest::newRow("newer, whatever the size")
        << caOverwriteIfNewer << qint64{1} << 60 << qint64{100} << true << true;
    QTest::newRow("source time unknown")
        << caOverwriteIfNewer << qint64{100} << 999 << qint64{100} << true << false;
    QTest::newRow("target time unknown")
        << caOverwriteIfNewer << qint64{100} << 5 << qint64{100} << false << false;
    QTest::newRow("size differs") << caOverwriteIfSizeDiffers << qint64{100} << 0 << qint64{40} << true
                                  << true;
    QTest::newRow("size the same, newer")
        << caOverwriteIfSizeDiffers << qint64{100} << 60 << qint64{100} << true << false;
    QTest::newRow("source size unknown")
        << caOverwriteIfSizeDiffers << qint64{-1} << 0 << qint64{40} << true << false;
    QTest::newRow("target size unknown")
        << caOverwriteIfSizeDiffers << qint64{100} << 0 << qint64{-1} << true << false;
}

void TestTransferQueue::conditionalOverwrite() {
    QFETCH(TConflictAnswer, answer);
    QFETCH(qint64, sourceSize);
    QFETCH(int, sourceMinutes);
    QFETCH(qint64, targetSize);
    QFETCH(bool, targetTimeKnown);
    QFETCH(bool, starts);
    const QDateTime targetTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    TTransferItem item = upload("data.bin", sourceSize);
    if (sourceMinutes != 999)
        item.Modified = targetTime.addSecs(sourceMinutes * 60);
    FHost.targets.insert("data.bin", TTarget{tkFile, targetSize, targetTimeKnown ? targetTime : QDateTime()});
    FHost.answers = {{answer, false}};
    FQueue->Add({item});
    QCOMPARE(FHost.asked.size(), 1);
    QCOMPARE(FQueue->Item(0).TargetModified, targetTimeKnown ? targetTime : QDateTime());
    QCOMPARE(states(), QStringList{starts ? "running" : "skipped"});
    if (starts)
        QVERIFY(!FHost.started.last().Resume);
}

// For all, a conditional answer still judges each row by its own sizes.
void TestTransferQueue::conditionalOverwriteForAll() {
    FHost.targets = {{"a.bin", {tkFile, 40}}, {"b.bin", {tkFile, 100}}, {"c.bin", {tkFile, 7}}};
    FHost.answers = {{caOverwriteIfSizeDiffers, true}};
    FQueue->Add({upload("a.bin"), upload("b.bin"), upload("c.bin")});
    FQueue->TransferEnded(runningId(), true);
    QCOMPARE(states(), (QStringList{"done", "skipped", "running"}));
    QCOMPARE(FHost.asked.size(), 1);
    QCOMPARE(startedNames(), (QByteArrayList{"a.bin", "c.bin"}));
}

// Targets the queue decides on without a question: a folder in the file's place fails the row and
// sends nothing, and the next row goes on; a target the user chose, and a folder step, just start.
void TestTransferQueue::targetWithoutQuestion_data() {
    QTest::addColumn<TTransferItem>("item");
    QTest::addColumn<TTargetKind>("kind");
    QTest::addColumn<QStringList>("expected"); // states: the row's, then the next row's
    QTest::addColumn<QString>("outcome");
    const QString folderThere = QStringLiteral("Failed: a folder of that name is there already");
    QTest::newRow("a folder at an upload's target")
        << upload("data.bin") << tkFolder << QStringList{"failed", "running"} << folderThere;
    QTest::newRow("a folder at a download's target")
        << download("data.bin") << tkFolder << QStringList{"failed", "running"} << folderThere;
    TTransferItem chosen = download("data.bin");
    chosen.TargetChosen = true;
    QTest::newRow("a target chosen in the save dialog, a file there")
        << chosen << tkFile << QStringList{"running", "waiting"} << QStringLiteral("Running");
    QTest::newRow("a folder step, a file of its name there")
        << folderStep(tdUpload, "site") << tkFile << QStringList{"running", "waiting"}
        << QStringLiteral("Running");
}

void TestTransferQueue::targetWithoutQuestion() {
    QFETCH(TTransferItem, item);
    QFETCH(TTargetKind, kind);
    QFETCH(QStringList, expected);
    QFETCH(QString, outcome);
    FHost.targets.insert(targetOf(item), TTarget{kind, 40});
    FQueue->Add({item, upload("next.bin")});
    QVERIFY(FHost.asked.isEmpty());
    QCOMPARE(states(), expected);
    QCOMPARE(outcomeOf(0), outcome);
    QCOMPARE(FHost.started.size(), 1);
    QCOMPARE(FHost.started[0].RemoteName,
             expected[0] == "running" ? item.RemoteName : QByteArray("next.bin"));
    QVERIFY(!FHost.started[0].Resume);
}

// An upload into a folder the run has not read gets that folder's step first; the engine ends every
// folder step well. A step that read the folder lets the file be looked up; one that left it unknown
// fails the file instead of putting another step before it. Nothing else can read a folder first.
void TestTransferQueue::unreadFolder_data() {
    QTest::addColumn<TTransferItem>("item");
    QTest::addColumn<bool>("stepReads");
    QTest::addColumn<QByteArrayList>("started");
    QTest::addColumn<QStringList>("expected"); // states
    QTest::addColumn<QString>("outcome");      // of the file's row
    const QString unread = QStringLiteral("Failed: what the folder holds on the server could not be read");
    QTest::newRow("its step reads it") << upload("site/a.txt") << true << QByteArrayList{"site", "site/a.txt"}
                                       << QStringList{"done", "running"} << QStringLiteral("Running");
    QTest::newRow("its step leaves it unknown")
        << upload("site/a.txt") << false << QByteArrayList{"site"} << QStringList{"done", "failed"} << unread;
    QTest::newRow("two levels down") << upload("a/b/c.txt") << true << QByteArrayList{"a/b", "a/b/c.txt"}
                                     << QStringList{"done", "running"} << QStringLiteral("Running");
    QTest::newRow("a download") << download("site/a.txt") << true << QByteArrayList() << QStringList{"failed"}
                                << unread;
    QTest::newRow("an upload into the current directory")
        << upload("a.txt") << true << QByteArrayList() << QStringList{"failed"} << unread;
}

void TestTransferQueue::unreadFolder() {
    QFETCH(TTransferItem, item);
    QFETCH(bool, stepReads);
    QFETCH(QByteArrayList, started);
    QFETCH(QStringList, expected);
    QFETCH(QString, outcome);
    FHost.unreadFolders.insert(ParentFolder(targetOf(item)));
    FHost.stepReadsFolder = stepReads;
    QSignalSpy inserted(FQueue.get(), &QAbstractItemModel::rowsInserted);
    FQueue->Add({item});
    for (int steps = 0; FQueue->Active() && FQueue->Item(runningRow()).Folder; ++steps) {
        QVERIFY2(steps < 3, "a folder step after a folder step, for ever");
        FQueue->TransferEnded(runningId(), true);
    }
    QCOMPARE(startedNames(), started);
    QCOMPARE(states(), expected);
    QCOMPARE(outcomeOf(FQueue->rowCount() - 1), outcome);
    QVERIFY(FHost.asked.isEmpty());
    if (expected.size() > 1) {
        const TTransferItem& step = FQueue->Item(0);
        QVERIFY(step.Folder);
        QCOMPARE(step.Direction, tdUpload);
        QCOMPARE(step.LocalPath, ParentFolder(item.LocalPath));
        // Add's row, then the step in front of it.
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted[1][1].toInt(), 0);
        QCOMPARE(inserted[1][2].toInt(), 0);
    }
}

// An upload folder step that fails, or that the user stops, takes the waiting uploads inside its
// folder, deeper ones too, and nothing else: not a row finished before, not a sibling whose name
// starts the same, not a download of the same name.
void TestTransferQueue::failedFolderStep_data() {
    QTest::addColumn<bool>("stopped");
    QTest::newRow("failed") << false;
    QTest::newRow("stopped") << true;
}

void TestTransferQueue::failedFolderStep() {
    QFETCH(bool, stopped);
    FQueue->Add({upload("a/prev.txt")});
    FQueue->TransferEnded(runningId(), true);
    FQueue->Add({folderStep(tdUpload, "a"), upload("a/x.txt"), folderStep(tdUpload, "a/sub"),
                 upload("a/sub/y.txt"), upload("ab/x.txt"), download("a/d.txt"), upload("b.txt")});
    QCOMPARE(runningRow(), 1);
    if (stopped) {
        FQueue->StopRunning();
        QCOMPARE(FHost.aborts, 1);
    }
    FQueue->TransferEnded(runningId(), false);
    const QString ended = stopped ? "cancelled" : "failed";
    QCOMPARE(states(), (QStringList{"done", ended, ended, ended, ended, "running", "waiting", "waiting"}));
    const QString notSent = QString(stopped ? "Cancelled: " : "Failed: ") +
                            QStringLiteral("not sent, as its folder a could not be made or opened");
    for (int row = 2; row <= 4; ++row)
        QCOMPARE(outcomeOf(row), notSent);
    QCOMPARE(startedNames(), (QByteArrayList{"a/prev.txt", "a", "ab/x.txt"}));
}

// What a download folder step lists goes right after it, in its order, ahead of the rows queued
// after the folder; a folder inside is listed in its turn the same way.
void TestTransferQueue::downloadFolderContentsComeNext() {
    FQueue->Add({folderStep(tdDownload, "site"), download("other.txt")});
    QSignalSpy inserted(FQueue.get(), &QAbstractItemModel::rowsInserted);
    FQueue->InsertAfter(runningId(), {folderStep(tdDownload, "site/img"), download("site/index.html")});
    FQueue->TransferEnded(runningId(), true);
    FQueue->InsertAfter(runningId(), {download("site/img/a.png"), download("site/img/b.png")});
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(inserted[0][1].toInt(), 1);
    QCOMPARE(inserted[0][2].toInt(), 2);
    QCOMPARE(inserted[1][1].toInt(), 2);
    QCOMPARE(inserted[1][2].toInt(), 3);
    for (int row = 0; row < 10 && FQueue->Active(); ++row)
        FQueue->TransferEnded(runningId(), true);
    QCOMPARE(startedNames(), (QByteArrayList{"site", "site/img", "site/img/a.png", "site/img/b.png",
                                             "site/index.html", "other.txt"}));
    QCOMPARE(states(), QStringList(6, "done"));

    // Nothing runs, so there is nothing to put rows after.
    FQueue->InsertAfter(runningId(), {download("late.txt")});
    QCOMPARE(FQueue->rowCount(), 6);
}

// Stop and Cancel all ask the engine to stop; the running row ends only with the engine's completion
// event, cancelled unless the file had arrived. Stop leaves the rest to go on, and the next row that
// fails is failed, not cancelled; Cancel all cancels the waiting rows at once.
void TestTransferQueue::stopAndCancelAll_data() {
    QTest::addColumn<bool>("all");
    QTest::addColumn<bool>("arrived");         // the engine's word after the stop
    QTest::addColumn<QStringList>("expected"); // states
    QTest::newRow("Stop") << false << false << QStringList{"cancelled", "running", "waiting"};
    QTest::newRow("Stop, the file had arrived") << false << true << QStringList{"done", "running", "waiting"};
    QTest::newRow("Cancel all") << true << false << QStringList{"cancelled", "cancelled", "cancelled"};
}

void TestTransferQueue::stopAndCancelAll() {
    QFETCH(bool, all);
    QFETCH(bool, arrived);
    QFETCH(QStringList, expected);
    FQueue->Add({download("big.bin", 1000), download("small.txt"), download("more.txt")});
    FQueue->Progress(runningId(), 300);
    if (all)
        FQueue->CancelAll();
    else
        FQueue->StopRunning();
    QCOMPARE(FHost.aborts, 1);
    QCOMPARE(runningRow(), 0);
    QCOMPARE(states().first(), QStringLiteral("running"));
    if (all)
        QCOMPARE(outcomeOf(1), QStringLiteral("Cancelled"));
    FQueue->TransferEnded(runningId(), arrived);
    QCOMPARE(states(), expected);
    QCOMPARE(outcomeOf(0), QString(arrived ? "Done" : "Cancelled"));
    if (all) {
        QCOMPARE(FHost.started.size(), 1);
        QCOMPARE(FHost.idle, 1);
        // An idle engine is not stopped again.
        FQueue->StopRunning();
        FQueue->CancelAll();
        QCOMPARE(FHost.aborts, 1);
    } else {
        FQueue->TransferEnded(runningId(), false);
        QCOMPARE(outcomeOf(1), QStringLiteral("Failed: The transfer did not complete."));
    }
}

// The waiting rows are cancelled with the reason given; the running row goes on to the end, and no
// other starts after it.
void TestTransferQueue::cancelWaitingSaysWhy() {
    FQueue->Add({upload("a.bin"), upload("b.bin"), upload("c.bin")});
    FQueue->CancelWaiting(QStringLiteral("the connection was lost"));
    QCOMPARE(states(), (QStringList{"running", "cancelled", "cancelled"}));
    QCOMPARE(outcomeOf(2), QStringLiteral("Cancelled: the connection was lost"));
    QCOMPARE(FHost.aborts, 0);
    FQueue->TransferEnded(runningId(), true);
    QCOMPARE(states(), (QStringList{"done", "cancelled", "cancelled"}));
    QCOMPARE(FHost.started.size(), 1);
    QCOMPARE(FHost.idle, 1);
}

// A stopped row with some bytes moved, and a resumed row that failed: Retry makes both wait again
// without their progress, offset and reason, leaves the done and the skipped rows as they are, and
// starts the first.
void TestTransferQueue::retryQueuesAgain() {
    FHost.targets = {{"s.bin", {tkFile, 40}}, {"f.bin", {tkFile, 40}}};
    FHost.answers = {{caSkip, false}, {caResume, false}};
    FQueue->Add({upload("d.bin"), upload("c.bin"), upload("s.bin"), upload("f.bin")});
    FQueue->TransferEnded(runningId(), true);
    FQueue->Progress(runningId(), 30);
    FQueue->StopRunning();
    FQueue->TransferEnded(runningId(), false);
    FQueue->Progress(runningId(), 10);
    FQueue->NoteFailure(runningId(), QStringLiteral("426 Connection closed"));
    FQueue->TransferEnded(runningId(), false);
    QCOMPARE(states(), (QStringList{"done", "cancelled", "skipped", "failed"}));
    QCOMPARE(progressOf(3), QStringLiteral("50%"));
    QCOMPARE(FHost.idle, 1);

    FQueue->Retry();
    QCOMPARE(states(), (QStringList{"done", "running", "skipped", "waiting"}));
    QCOMPARE(FHost.started.last().RemoteName, QByteArray("c.bin"));
    QCOMPARE(FQueue->Item(1).Moved, 0);
    const TTransferItem& failed = FQueue->Item(3);
    QCOMPARE(failed.Moved, 0);
    QCOMPARE(failed.Offset, 0);
    QVERIFY(!failed.Resume);
    QVERIFY(failed.Reason.isEmpty());
    QCOMPARE(outcomeOf(3), QStringLiteral("Waiting"));
    QCOMPARE(progressOf(3), QStringLiteral("0%"));
    QCOMPARE(outcomeOf(0), QStringLiteral("Done"));
    QCOMPARE(outcomeOf(2), QStringLiteral("Skipped"));
}

// An engine that cannot take the row leaves it waiting and the queue stopped, without trying the
// next row; StartNext starts it later. A run with nothing to start is no run to tell of.
void TestTransferQueue::engineRefusesRow() {
    FHost.accepts = false;
    FQueue->Add({upload("a.bin"), upload("b.bin")});
    QCOMPARE(startedNames(), QByteArrayList{"a.bin"});
    QCOMPARE(states(), (QStringList{"waiting", "waiting"}));
    QCOMPARE(outcomeOf(0), QStringLiteral("Waiting"));
    QCOMPARE(runningRow(), -1);
    QVERIFY(!FQueue->Active());
    QCOMPARE(FHost.idle, 1);

    FHost.accepts = true;
    FQueue->StartNext();
    QCOMPARE(startedNames(), (QByteArrayList{"a.bin", "a.bin"}));
    QCOMPARE(states(), (QStringList{"running", "waiting"}));
    FQueue->TransferEnded(runningId(), true);
    FQueue->TransferEnded(runningId(), true);
    QCOMPARE(states(), (QStringList{"done", "done"}));
    QCOMPARE(FHost.idle, 2);
    FQueue->StartNext();
    QCOMPARE(FHost.idle, 2);
}

// How the engine's reports end a row: only its success makes it done; a failure shows the first
// reason noted, or the default one for its kind of row.
void TestTransferQueue::rowOutcome_data() {
    QTest::addColumn<TTransferItem>("item");
    QTest::addColumn<QStringList>("failures"); // NoteFailure's reasons, in order
    QTest::addColumn<bool>("alreadyThere");    // NoteAlreadyThere
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("outcome");
    const TTransferItem file = upload("data.bin");
    const TTransferItem folder = folderStep(tdUpload, "site");
    QTest::newRow("success") << file << QStringList() << false << true << QStringLiteral("Done");
    QTest::newRow("success after an error was noted")
        << file << QStringList{"550 Denied"} << false << true << QStringLiteral("Done");
    QTest::newRow("failure without a reason") << file << QStringList() << false << false
                                              << QStringLiteral("Failed: The transfer did not complete.");
    QTest::newRow("the first reason stands")
        << download("data.bin") << QStringList{"550 No such file", "426 Connection closed"} << false << false
        << QStringLiteral("Failed: 550 No such file");
    QTest::newRow("an upload folder not made")
        << folder << QStringList() << false << false
        << QStringLiteral("Failed: the server did not make the folder");
    QTest::newRow("a download folder not listed")
        << folderStep(tdDownload, "site") << QStringList() << false << false
        << QStringLiteral("Failed: the server did not list the folder");
    QTest::newRow("a folder with the server's reason")
        << folder << QStringList{"550 Permission denied"} << false << false
        << QStringLiteral("Failed: 550 Permission denied");
    QTest::newRow("a folder already there")
        << folder << QStringList() << true << true << QStringLiteral("Done (already there)");
    QTest::newRow("a file is never already there")
        << file << QStringList() << true << true << QStringLiteral("Done");
}

void TestTransferQueue::rowOutcome() {
    QFETCH(TTransferItem, item);
    QFETCH(QStringList, failures);
    QFETCH(bool, alreadyThere);
    QFETCH(bool, success);
    QFETCH(QString, outcome);
    FQueue->Add({item});
    for (const QString& reason : failures)
        FQueue->NoteFailure(runningId(), reason);
    if (alreadyThere)
        FQueue->NoteAlreadyThere(runningId());
    FQueue->TransferEnded(runningId(), success);
    QCOMPARE(outcomeOf(0), outcome);
    QCOMPARE(FQueue->Item(0).State, success ? tsDone : tsFailed);
}

// Clearing the done and skipped rows moves the running row up; it is still the one that runs, and
// what the engine reports next lands on it.
void TestTransferQueue::clearFinishedKeepsRunningRow() {
    FHost.targets = {{"f.bin", {tkFolder}}, {"s.bin", {tkFile, 40}}};
    FQueue->Add({upload("a.bin"), upload("f.bin"), upload("s.bin"), upload("c.bin"), upload("d.bin")});
    FQueue->TransferEnded(runningId(), true);
    QCOMPARE(states(), (QStringList{"done", "failed", "skipped", "running", "waiting"}));
    FQueue->ClearFinished();
    QCOMPARE(states(), (QStringList{"failed", "running", "waiting"}));
    QCOMPARE(runningRow(), 1);
    QCOMPARE(FQueue->Item(1).RemoteName, QByteArray("c.bin"));
    FQueue->Progress(runningId(), 25);
    QCOMPARE(FQueue->Item(1).Moved, 25);
    FQueue->TransferEnded(runningId(), true);
    QCOMPARE(states(), (QStringList{"failed", "done", "running"}));
    QCOMPARE(FHost.started.last().RemoteName, QByteArray("d.bin"));
}

// Three at once, in the queue's order, except a row inside a folder whose step has not ended, and the
// folders inside it: those wait for it while later rows go ahead. A lower limit starts nothing until
// the running rows are under it; a higher one starts more at once.
void TestTransferQueue::severalRowsAtOnce() {
    FQueue->SetMaxRunning(3);
    FQueue->Add({folderStep(tdUpload, "site"), upload("site/a"), folderStep(tdUpload, "site/img"),
                 upload("site/img/b"), upload("c"), upload("d"), upload("e")});
    QCOMPARE(startedNames(), (QByteArrayList{"site", "c", "d"}));
    QCOMPARE(FQueue->RunningCount(), 3);

    FQueue->TransferEnded(FQueue->Item(0).Id, true);
    QCOMPARE(startedNames(), (QByteArrayList{"site", "c", "d", "site/a"}));
    FQueue->SetMaxRunning(1);
    FQueue->TransferEnded(FQueue->Item(4).Id, true);
    FQueue->TransferEnded(FQueue->Item(5).Id, true);
    QCOMPARE(FHost.started.size(), 4);
    FQueue->SetMaxRunning(3);
    QCOMPARE(startedNames(), (QByteArrayList{"site", "c", "d", "site/a", "site/img", "e"}));
    FQueue->TransferEnded(FQueue->Item(2).Id, true);
    QCOMPARE(startedNames().last(), QByteArray("site/img/b"));
    for (int row = 0; row < FQueue->rowCount(); ++row)
        if (FQueue->Item(row).State == tsRunning)
            FQueue->TransferEnded(FQueue->Item(row).Id, true);
    QCOMPARE(states(), QStringList(7, "done"));
    QCOMPARE(FHost.idle, 1);
}

// The question runs an event loop of its own, in which another row may end: the row asked about is
// asked once, and the rows after it start once the answer is in.
void TestTransferQueue::rowEndsDuringQuestion() {
    FQueue->SetMaxRunning(2);
    FHost.targets.insert("/local/b", {tkFile, 50});
    int asked = 0;
    FQueue->OnConflict = [&](const TTransferItem&, std::int64_t, bool, bool&) {
        ++asked;
        FQueue->TransferEnded(FQueue->Item(0).Id, true);
        return caOverwrite;
    };
    FQueue->Add({download("a"), download("b"), download("c")});
    QCOMPARE(asked, 1);
    QCOMPARE(startedNames(), (QByteArrayList{"a", "b", "c"}));
    QCOMPARE(states(), (QStringList{"done", "running", "running"}));
}

// Files only, done or skipped of all; the bytes of the done rows, of the running one so far, and of
// one waiting for its retry.
void TestTransferQueue::totals() {
    FQueue->SetMaxRunning(2);
    FQueue->Add({folderStep(tdUpload, "site"), upload("a", 100), upload("b", 300), upload("c", -1)});
    TQueueTotals totals = FQueue->Totals();
    QCOMPARE(totals.Rows, 3);
    QCOMPARE(totals.RowsFinished, 0);
    QCOMPARE(totals.Bytes, 400);
    QCOMPARE(totals.BytesDone, 0);

    FQueue->TransferEnded(FQueue->Item(0).Id, true);
    FQueue->Progress(FQueue->Item(1).Id, 60);
    QCOMPARE(FQueue->Totals().BytesDone, 60);
    FQueue->TransferEnded(FQueue->Item(1).Id, true);
    FQueue->Progress(FQueue->Item(2).Id, 30);
    totals = FQueue->Totals();
    QCOMPARE(totals.RowsFinished, 1);
    QCOMPARE(totals.BytesDone, 130);
    QVERIFY(TotalsText(totals).startsWith(QStringLiteral("1 of 3 files, 130 B of 400 B")));

    // A row waiting for its retry keeps what it wrote: the retry resumes from there.
    FQueue->SetRetryPolicy({1, TRetryPolicy::MostDelay, 1000});
    FQueue->NoteTransient(FQueue->Item(2).Id);
    FQueue->TransferEnded(FQueue->Item(2).Id, false);
    QVERIFY(FQueue->Retrying());
    QCOMPARE(FQueue->Totals().BytesDone, 130);
}

void TestTransferQueue::retryWaits_data() {
    QTest::addColumn<int>("firstDelay");
    QTest::addColumn<int>("retry");
    QTest::addColumn<int>("waitMs");
    QTest::newRow("the first") << 2 << 1 << 2000;
    QTest::newRow("the second, twice as long") << 2 << 2 << 4000;
    QTest::newRow("the fifth") << 2 << 5 << 32000;
    QTest::newRow("the sixth, at most a minute") << 2 << 6 << 60000;
    QTest::newRow("the hundredth") << 2 << 100 << 60000;
    QTest::newRow("another first delay") << 7 << 2 << 14000;
    QTest::newRow("a first delay of a minute") << 60 << 1 << 60000;
}

// The wait before each retry doubles from the first, and never passes a minute.
void TestTransferQueue::retryWaits() {
    QFETCH(int, firstDelay);
    QFETCH(int, retry);
    QFETCH(int, waitMs);
    TRetryPolicy policy;
    policy.FirstDelay = firstDelay;
    QCOMPARE(policy.DelayMs(retry), waitMs);
}

// Each try of one row, as the engine ends it: "t<bytes>" a transient failure after moving that many
// bytes, "p" a permanent one, "d" done. The tries a failure gets (two here) count from the last try
// that moved bytes; every try after one that moved bytes resumes from them, and one after a try that
// moved none goes on as the first did; the row waits between tries, and the run goes on meanwhile.
void TestTransferQueue::retriesOfATransientFailure_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("tries");
    QTest::addColumn<QList<bool>>("resumed"); // each start's Resume
    QTest::addColumn<QString>("outcome");
    const QString failed = QStringLiteral("Failed: 426 Connection closed");
    QTest::newRow("a permanent failure fails at once")
        << 2 << QStringList{"p"} << QList<bool>{false} << failed;
    QTest::newRow("a transient failure, then done")
        << 2 << QStringList{"t0", "d"} << QList<bool>{false, false} << QStringLiteral("Done");
    QTest::newRow("the bytes of a try are resumed")
        << 2 << QStringList{"t40", "d"} << QList<bool>{false, true} << QStringLiteral("Done");
    QTest::newRow("given up after the retries")
        << 2 << QStringList{"t0", "t0", "t0"} << QList<bool>{false, false, false} << failed;
    QTest::newRow("bytes moved start the count again")
        << 2 << QStringList{"t10", "t10", "t10", "t0", "t0"} << QList<bool>{false, true, true, true, true}
        << failed;
    QTest::newRow("a permanent failure ends the retries")
        << 2 << QStringList{"t0", "p"} << QList<bool>{false, false} << failed;
    QTest::newRow("no retries when set so") << 0 << QStringList{"t0"} << QList<bool>{false} << failed;
}

void TestTransferQueue::retriesOfATransientFailure() {
    QFETCH(int, count);
    QFETCH(QStringList, tries);
    QFETCH(QList<bool>, resumed);
    QFETCH(QString, outcome);
    TRetryPolicy policy = QuickRetries;
    policy.Count = count;
    FQueue->SetRetryPolicy(policy);
    FQueue->Add({download("big.bin", 1000)});
    for (qsizetype index = 0; index < tries.size(); ++index) {
        QTRY_VERIFY_WITH_TIMEOUT(runningRow() == 0, RetryWaitMs);
        QCOMPARE(FHost.started.size(), index + 1);
        QCOMPARE(FHost.started.last().Resume, resumed[index]);
        const QString& end = tries[index];
        if (end == QLatin1String("d")) {
            FQueue->TransferEnded(runningId(), true);
            break;
        }
        FQueue->Progress(runningId(), end.mid(1).toInt());
        FQueue->NoteFailure(runningId(), QStringLiteral("426 Connection closed"));
        if (end.startsWith(QLatin1Char('t')))
            FQueue->NoteTransient(runningId());
        FQueue->TransferEnded(runningId(), false);
        if (FQueue->Item(0).State == tsWaiting) {
            QVERIFY2(outcomeOf(0).startsWith(QLatin1String("Retrying in ")), qPrintable(outcomeOf(0)));
            QVERIFY2(outcomeOf(0).endsWith(QStringLiteral(" of %1): 426 Connection closed").arg(count)),
                     qPrintable(outcomeOf(0)));
            QVERIFY(FQueue->Retrying());
            QCOMPARE(FHost.idle, 0);
        }
    }
    QCOMPARE(FHost.started.size(), resumed.size());
    QCOMPARE(outcomeOf(0), outcome);
    QVERIFY(!FQueue->Retrying());
    QCOMPARE(FHost.idle, 1);
}

void TestTransferQueue::duringTheWaitForARetry_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("expected"); // states
    QTest::addColumn<QString>("outcome");      // of the row that waited
    QTest::newRow("Stop") << "stop" << QStringList{"cancelled", "running"} << QStringLiteral("Cancelled");
    QTest::newRow("Cancel all") << "cancel all" << QStringList{"cancelled", "running"}
                                << QStringLiteral("Cancelled");
    QTest::newRow("Retry") << "retry" << QStringList{"running", "running"} << QStringLiteral("Resuming");
    QTest::newRow("the waiting rows cancelled") << "cancel waiting" << QStringList{"cancelled", "running"}
                                                << QStringLiteral("Cancelled: disconnected");
}

// A row waits a minute for its retry while another runs: Stop and Cancel all end the wait, the row
// cancelled, and the run ends once nothing runs; Retry starts the row at once, resuming what its
// first try moved.
void TestTransferQueue::duringTheWaitForARetry() {
    QFETCH(QString, action);
    QFETCH(QStringList, expected);
    QFETCH(QString, outcome);
    FQueue->SetRetryPolicy({5, 60, 1000});
    FQueue->SetMaxRunning(2);
    FQueue->Add({download("a.bin", 1000), download("b.bin", 1000)});
    const TRowId first = FQueue->Item(0).Id;
    FQueue->Progress(first, 300);
    FQueue->NoteTransient(first);
    FQueue->TransferEnded(first, false);
    QCOMPARE(states(), (QStringList{"waiting", "running"}));
    QCOMPARE(outcomeOf(0), QStringLiteral("Retrying in 60 s (1 of 5): The transfer did not complete."));
    QCOMPARE(progressOf(0), QStringLiteral("30%"));
    if (action == QLatin1String("stop"))
        FQueue->StopRunning();
    else if (action == QLatin1String("cancel all"))
        FQueue->CancelAll();
    else if (action == QLatin1String("retry"))
        FQueue->Retry();
    else
        FQueue->CancelWaiting(QStringLiteral("disconnected"));
    QCOMPARE(states(), expected);
    QCOMPARE(outcomeOf(0), outcome);
    QCOMPARE(FHost.started.size(), action == QLatin1String("retry") ? 3 : 2);
    if (action == QLatin1String("retry"))
        QVERIFY(FHost.started.last().Resume);
    QVERIFY(!FQueue->Retrying());
    QCOMPARE(FHost.idle, 0);
    FQueue->TransferEnded(FQueue->Item(1).Id, false);
    if (action != QLatin1String("retry"))
        QCOMPARE(FHost.idle, 1);
}

// The folder's step was done in an earlier run, whose knowledge of the server ended with it: a file
// retried into that folder gets the folder read again by a new step, and goes.
void TestTransferQueue::retriedUploadIntoAnEarlierRunsFolder() {
    FHost.unreadFolders.insert("site");
    FQueue->Add({folderStep(tdUpload, "site"), upload("site/a.txt")});
    FQueue->TransferEnded(runningId(), true);
    FQueue->NoteFailure(runningId(), QStringLiteral("553 Could not create file"));
    FQueue->TransferEnded(runningId(), false);
    QCOMPARE(states(), (QStringList{"done", "failed"}));
    QCOMPARE(FHost.idle, 1);

    FHost.unreadFolders.insert("site");
    FQueue->Retry();
    QCOMPARE(startedNames(), (QByteArrayList{"site", "site/a.txt", "site"}));
    FQueue->TransferEnded(runningId(), true);
    QCOMPARE(startedNames(), (QByteArrayList{"site", "site/a.txt", "site", "site/a.txt"}));
    QCOMPARE(states(), (QStringList{"done", "done", "running"}));
}

// A row the runner has taken but no session yet is shown as waiting for one, with no rate; its
// rate counts from the moment a session takes it.
void TestTransferQueue::rowWaitingForASession() {
    FQueue->Add({upload("a.bin")});
    FQueue->NoteAwaitingSession(runningId());
    QCOMPARE(outcomeOf(0), QStringLiteral("Waiting for a connection"));
    QCOMPARE(FQueue->data(FQueue->index(0, qcRate)).toString(), QString());
    FQueue->NoteSessionTaken(runningId());
    QCOMPARE(outcomeOf(0), QStringLiteral("Running"));
    FQueue->TransferEnded(runningId(), true);
    QCOMPARE(outcomeOf(0), QStringLiteral("Done"));
}

QTEST_GUILESS_MAIN(TestTransferQueue)
#include "tst_transferqueue.moc"
