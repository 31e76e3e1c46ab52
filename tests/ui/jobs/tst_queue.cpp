// The transfer queue through the window against a real server (pyftpdlib): browsing (a folder entered
// by Enter, a folder made) while the queue runs on its own connections; several files both ways,
// compared byte for byte; the question about an existing target and each of its answers, in the
// current directory and inside an uploaded folder that is on the server already; a folder that cannot
// be made or opened, whose files are never sent; Stop and Cancel all; a failed row retried; a folder
// with a pipe and links in it, walked off the window's thread; a remote folder with a link to itself;
// a server that takes one connection from an address, where the queue runs on the browsing connection
// under the wait cursor, held to the download limit set in the panel; the retry settings the queue
// starts with, and a download whose data connection a relay keeps resetting, which goes on by itself
// to the end, or ends cancelled by Stop while it waits.
#include "ListTexts.h"
#include "ModalDialogs.h"
#include "PlainServerWindowFixture.h"
#include "ftp/Ftp.h"
#include "support/FaultRelay.h"
#include "support/PyFtpdServer.h"
#include "support/ScratchFiles.h"
#include "support/WaitUntil.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/desktop/Settings.h"
#include "ui/disk/LocalDisk.h"
#include "ui/jobs/RunnerSessions.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/views/FileControls.h"
#include "ui/views/FileView.h"
#include "ui/views/TransferPanel.h"
#include "ui/window/Ftpmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int StepTimeoutMs = 20000;

// Answers the question about an existing target with the button of that caption, noting what the
// question offered and said.
std::function<void(QWidget*)> answerConflict(const QString& button, bool applyToAll = false,
                                             QStringList* offered = nullptr, QString* asked = nullptr) {
    return [=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr || box->objectName() != "ConflictQuestion") {
            modal->close();
            return;
        }
        if (asked != nullptr)
            *asked = box->text();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* candidate : box->buttons()) {
            const QString caption = candidate->text().remove('&');
            if (offered != nullptr)
                *offered << caption;
            if (caption == button)
                chosen = candidate;
        }
        box->checkBox()->setChecked(applyToAll);
        if (chosen != nullptr)
            chosen->click();
        else
            box->reject();
    };
}

// A drag that ends on the view, as the platform delivers one: enter, move, drop.
void drop(QAbstractItemView& view, QMimeData* data) {
    const QPoint at = view.viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(view.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(view.viewport(), &move);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(view.viewport(), &dropped);
}

} // namespace

class TestQueue : public PlainServerWindowFixture {
    Q_OBJECT
private slots:
    void cleanupTestCase() { returnToStartDirectory(); }
    void init();
    void cleanup();

    void severalFilesBothWays();
    void existingTarget_data();
    void existingTarget();
    void applyToAllAsksOnce();
    void stopAndCancelAll_data();
    void stopAndCancelAll();
    void failedRowIsRetried();
    void retrySettings_data();
    void retrySettings();
    void cutDownloadRetriedByItself_data();
    void cutDownloadRetriedByItself();
    void disconnectLeavesTheRestWaiting();
    void dropLocalFolderOnRemotePane_data();
    void dropLocalFolderOnRemotePane();
    void dropRemoteFileOnLocalPane();
    void uploadFolderPassesOverWhatItMustNotRead();
    void uploadIntoExistingFolder_data();
    void uploadIntoExistingFolder();
    void fileInTheFoldersPlace();
    void unreadFolderIsReadFirst();
    void folderInTheFilesPlace_data();
    void folderInTheFilesPlace();
    void remoteFolderDownloadsWhole();
    void remoteFolderLoopEndsAtOnce();
    void browsingWhileTheQueueRuns();
    void oneConnectionPerAddress();
    void editInPlace();

private:
    // The queue has run and the window is idle again.
    bool queueSettles();
    QByteArray local(const QByteArray& name) const { return QFile::encodeName(FLocal->path()) + '/' + name; }
    QByteArray remote(const QByteArray& name) const {
        return QFile::encodeName(FServer->rootPath()) + '/' + name;
    }
    QList<TTransferState> states() const;
    TTransferItem download(const QByteArray& name, qint64 size) const;
    // Connects to the server through the relay as connectToServer does; the fifth answer closes any
    // dialog that should not come (a message box), and counts it.
    bool connectThrough(const FaultRelay& relay, std::unique_ptr<ModalSequence>& answers);
};

void TestQueue::init() {
    QVERIFY(openWithServer());
    FForm->PassiveCheckBox->setChecked(true);
    FForm->QueuePanel->SessionsBox->setValue(DefaultTransferSessions);
    FForm->QueuePanel->DownloadLimitBox->setValue(0);
    FForm->QueuePanel->UploadLimitBox->setValue(0);
}

void TestQueue::cleanup() {
    closeWithServer();
}

// A question the run asks on its way shows the default cursor over an idle engine, for as long as
// it takes its own event loop to close: a wait that ends inside it is begun again.
bool TestQueue::queueSettles() {
    const QDeadlineTimer deadline(StepTimeoutMs);
    while (!deadline.hasExpired()) {
        if (WaitUntil(
                [&] {
                    return !FForm->TransfersPending() && !FForm->Ftp1->Busy() &&
                           ScreenCursor() == crDefault && QApplication::activeModalWidget() == nullptr;
                },
                int(std::max<qint64>(1, deadline.remainingTime()))))
            return true;
    }
    return false;
}

QList<TTransferState> TestQueue::states() const {
    QList<TTransferState> result;
    for (int row = 0; row < FForm->TransferQueue->rowCount(); ++row)
        result << FForm->TransferQueue->Item(row).State;
    return result;
}

TTransferItem TestQueue::download(const QByteArray& name, qint64 size) const {
    TTransferItem item;
    item.Direction = tdDownload;
    item.LocalPath = local(name);
    item.RemoteName = name;
    item.RemoteHome = "/";
    item.Size = size;
    return item;
}

// Every selected file goes up under its own name, and back down into another local folder without a
// question; a 0-byte file, a larger one and a Cyrillic name among them. (pyftpdlib reads names as
// UTF-8; names that are not are the scripted server's cases in tst_remotepane.)
void TestQueue::severalFilesBothWays() {
    const QList<std::pair<QByteArray, QByteArray>> files{{"empty.bin", QByteArray()},
                                                         {"large.bin", randomBytes(700 * 1024 + 3, 1)},
                                                         {"\xD0\x9F\xD1\x80\xD0\xB8.txt", "\xD0\x9F"}};
    for (const auto& [name, contents] : files)
        QVERIFY(writeBytes(local(name), contents));
    QVERIFY(connectToServer(StepTimeoutMs));
    FForm->Button14->click();
    FForm->FileListBox1->selectAll();
    FForm->SpeedButton1->click();
    QVERIFY(FForm->QueuePanel->isVisible());
    QVERIFY(queueSettles());
    QCOMPARE(states(), (QList<TTransferState>{tsDone, tsDone, tsDone}));
    for (const auto& [name, contents] : files)
        QCOMPARE(readBytes(remote(name)), contents);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(FForm->TransferQueue->Item(row).Moved, FForm->TransferQueue->Item(row).Size);
    QCOMPARE(fileTexts(*FForm->ListBox2).size(), 3);

    QVERIFY(CreateLocalDirectory(local("back")));
    QVERIFY(FForm->DirectoryListBox1->SetDirectory(local("back")));
    FForm->ListBox2->selectAll();
    FForm->SpeedButton2->click();
    QVERIFY(queueSettles());
    QCOMPARE(states(), (QList<TTransferState>{tsDone, tsDone, tsDone, tsDone, tsDone, tsDone}));
    for (const auto& [name, contents] : files)
        QCOMPARE(readBytes(local("back/" + name)), contents);
    QCOMPARE(fileTexts(*FForm->FileListBox1).size(), 3);
}

// The existing target is the first part of the source, so Resume has something to add. Each answer
// leaves the files as it says; Resume moves only the missing part.
void TestQueue::existingTarget_data() {
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("answer");
    for (bool upload : {false, true}) {
        const char* way = upload ? "upload" : "download";
        for (const char* answer : {"Overwrite", "Resume", "Skip", "Rename"})
            QTest::addRow("%s, %s", way, answer) << upload << QString(answer);
    }
}

void TestQueue::existingTarget() {
    QFETCH(bool, upload);
    QFETCH(QString, answer);
    const QByteArray source = randomBytes(200 * 1024 + 11, 2);
    const QByteArray existing = source.left(70 * 1024);
    QVERIFY(writeBytes(upload ? local("data.bin") : remote("data.bin"), source));
    QVERIFY(writeBytes(upload ? remote("data.bin") : local("data.bin"), existing));
    QVERIFY(connectToServer(StepTimeoutMs));
    FForm->Button14->click();
    QStringList offered;
    ModalSequence answers({answerConflict(answer, false, &offered)});
    TFileView& list = upload ? static_cast<TFileView&>(*FForm->FileListBox1) : *FForm->ListBox2;
    QVERIFY(select(list, "data.bin"));
    (upload ? FForm->SpeedButton1 : FForm->SpeedButton2)->click();
    QVERIFY(queueSettles());
    QVERIFY(answers.allAnswered());
    // The buttons stand where the desktop's dialogs put their roles.
    offered.sort();
    QCOMPARE(offered, (QStringList{"Overwrite", "Overwrite if newer", "Overwrite if the size differs",
                                   "Rename", "Resume", "Skip"}));

    const QByteArray target = upload ? remote("data.bin") : local("data.bin");
    const QByteArray renamed = upload ? remote("data (2).bin") : local("data (2).bin");
    const TTransferItem& row = FForm->TransferQueue->Item(0);
    QCOMPARE(row.State, answer == "Skip" ? tsSkipped : tsDone);
    QCOMPARE(readBytes(target), answer == "Skip" || answer == "Rename" ? existing : source);
    QCOMPARE(QFile::exists(QFile::decodeName(renamed)), answer == "Rename");
    if (answer == "Rename")
        QCOMPARE(readBytes(renamed), source);
    // The engine starts a resumed download a little before the existing end, to check the overlap.
    if (answer == "Resume")
        QVERIFY(row.Moved < source.size() - existing.size() + 16 * 1024);
}

// With "Apply to all" ticked the first answer stands for the rest of the run; a target as long as
// its source offers no Resume.
void TestQueue::applyToAllAsksOnce() {
    for (const QByteArray& name : {QByteArray("a.bin"), QByteArray("b.bin")}) {
        QVERIFY(writeBytes(remote(name), "new contents of " + name));
        QVERIFY(writeBytes(local(name), "old contents of " + name));
    }
    QVERIFY(connectToServer(StepTimeoutMs));
    QStringList offered;
    ModalSequence answers({answerConflict("Skip", true, &offered), closeUnexpected});
    FForm->ListBox2->selectAll();
    FForm->SpeedButton2->click();
    QVERIFY(queueSettles());
    QCOMPARE(answers.answered(), 1);
    offered.sort();
    QCOMPARE(offered, (QStringList{"Overwrite", "Overwrite if newer", "Overwrite if the size differs",
                                   "Rename", "Skip"}));
    QCOMPARE(states(), (QList<TTransferState>{tsSkipped, tsSkipped}));
    QCOMPARE(readBytes(local("a.bin")), QByteArray("old contents of a.bin"));
}

// Stop cancels the running row and the queue goes on; Cancel all cancels the rest too. A cancelled
// row is never done.
void TestQueue::stopAndCancelAll_data() {
    QTest::addColumn<bool>("all");
    QTest::newRow("Stop Transfer") << false;
    QTest::newRow("Cancel all") << true;
}

void TestQueue::stopAndCancelAll() {
    QFETCH(bool, all);
    constexpr qint64 size = 256ll * 1024 * 1024;
    {
        QFile big(QFile::decodeName(remote("big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(size));
    }
    QVERIFY(writeBytes(remote("small.txt"), "small"));
    QVERIFY(connectToServer(StepTimeoutMs));
    // One at a time, so that the small file still waits when the big one stops.
    FForm->QueuePanel->SessionsBox->setValue(1);
    FForm->TransferQueue->Add({download("big.bin", size), download("small.txt", 5)});
    QVERIFY(WaitUntil([&] { return FForm->TransferQueue->Item(0).Moved > 4 * 1024 * 1024; }, StepTimeoutMs));
    (all ? FForm->QueuePanel->CancelAllBtn : FForm->Button4)->click();
    QVERIFY(queueSettles());
    QCOMPARE(states(), (QList<TTransferState>{tsCancelled, all ? tsCancelled : tsDone}));
    QVERIFY(FForm->TransferQueue->Item(0).Moved < size);
    QCOMPARE(QFile::exists(QFile::decodeName(local("small.txt"))), !all);
    QVERIFY(FForm->Ftp1->Connected());

    // Retry queues the cancelled rows again, and they run to the end this time: the part already here
    // is the shorter existing file, which the download resumes.
    ModalSequence answers({answerConflict("Resume"), closeUnexpected});
    FForm->QueuePanel->RetryBtn->click();
    QVERIFY(queueSettles());
    QCOMPARE(answers.answered(), 1);
    QCOMPARE(states(), (QList<TTransferState>{tsDone, tsDone}));
    QCOMPARE(QFileInfo(QFile::decodeName(local("big.bin"))).size(), size);
}

// A file the server does not have fails with the reason in its row; once it is there, Retry moves it.
void TestQueue::failedRowIsRetried() {
    QVERIFY(connectToServer(StepTimeoutMs));
    FForm->TransferQueue->Add({download("later.bin", -1)});
    QVERIFY(queueSettles());
    QCOMPARE(states(), QList<TTransferState>{tsFailed});
    const QString outcome = FForm->TransferQueue->data(FForm->TransferQueue->index(0, qcOutcome)).toString();
    QVERIFY2(outcome.startsWith("Failed: ") && outcome.size() > 10, qPrintable(outcome));

    QVERIFY(writeBytes(remote("later.bin"), "here now"));
    FForm->QueuePanel->RetryBtn->click();
    QVERIFY(queueSettles());
    QCOMPARE(states(), QList<TTransferState>{tsDone});
    QCOMPARE(readBytes(local("later.bin")), QByteArray("here now"));
}

// Disconnect in the middle of a queue: the running row fails, the rest waits, never stuck as running,
// and runs once a new session has listed the server.
void TestQueue::disconnectLeavesTheRestWaiting() {
    constexpr qint64 size = 256ll * 1024 * 1024;
    {
        QFile big(QFile::decodeName(remote("big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(size));
    }
    QVERIFY(writeBytes(remote("small.txt"), "small"));
    QVERIFY(connectToServer(StepTimeoutMs));
    FForm->QueuePanel->SessionsBox->setValue(1);
    FForm->TransferQueue->Add({download("big.bin", size), download("small.txt", 5)});
    QVERIFY(WaitUntil([&] { return FForm->TransferQueue->Item(0).Moved > 4 * 1024 * 1024; }, StepTimeoutMs));
    FForm->Button11->click();
    QVERIFY(
        WaitUntil([&] { return !FForm->Ftp1->Connected() && ScreenCursor() == crDefault; }, StepTimeoutMs));
    QVERIFY(!FForm->TransferQueue->Active());
    QCOMPARE(states(), (QList<TTransferState>{tsFailed, tsWaiting}));

    QVERIFY(connectToServer(StepTimeoutMs));
    QVERIFY(queueSettles());
    QCOMPARE(states(), (QList<TTransferState>{tsFailed, tsDone}));
    QCOMPARE(readBytes(local("small.txt")), QByteArray("small"));
}

// The tree arrives whole, files byte for byte and the empty folder too, whether the drag came from the
// local pane (its own drag data) or from the desktop's file manager (a plain file URL).
void TestQueue::dropLocalFolderOnRemotePane_data() {
    QTest::addColumn<bool>("fromDesktop");
    QTest::newRow("from the local pane") << false;
    QTest::newRow("from the desktop") << true;
}

void TestQueue::dropLocalFolderOnRemotePane() {
    QFETCH(bool, fromDesktop);
    const QList<std::pair<QByteArray, QByteArray>> files{{"site/index.html", "<html></html>"},
                                                         {"site/img/a.png", randomBytes(50 * 1024, 3)},
                                                         {"site/img/deeper/\xD0\xAF.bin", QByteArray()}};
    for (const QByteArray folder : {"site", "site/img", "site/img/deeper", "site/empty"})
        QVERIFY(CreateLocalDirectory(local(folder)));
    for (const auto& [name, contents] : files)
        QVERIFY(writeBytes(local(name), contents));
    QVERIFY(connectToServer(StepTimeoutMs));
    FForm->Button14->click();

    std::unique_ptr<QMimeData> data;
    if (fromDesktop) {
        data = std::make_unique<QMimeData>();
        data->setUrls({QUrl::fromLocalFile(QFile::decodeName(local("site")))});
    } else {
        const int row = FForm->FileListBox1->RowShowing("site");
        QVERIFY(row >= 0);
        data.reset(FForm->FileListBox1->model()->mimeData({FForm->FileListBox1->model()->index(row, 0)}));
    }
    drop(*FForm->ListBox2, data.get());
    QVERIFY(queueSettles());
    for (const TTransferState state : states())
        QCOMPARE(state, tsDone);
    QCOMPARE(states().size(), 4 + int(files.size()));
    for (const auto& [name, contents] : files)
        QCOMPARE(readBytes(remote(name)), contents);
    QVERIFY(QFileInfo(QFile::decodeName(remote("site/empty"))).isDir());
    QVERIFY(shows(*FForm->ListBox2, "site"));
}

// A folder with a pipe, a link back to itself and links out to the whole disk: the window walks it off
// its thread, and only the regular file goes up; the rest show why they stayed. A walk that opened
// the pipe would never end, and the queue never settle.
void TestQueue::uploadFolderPassesOverWhatItMustNotRead() {
    QVERIFY(CreateLocalDirectory(local("site")));
    QVERIFY(writeBytes(local("site/a.txt"), "kept"));
    QCOMPARE(::mkfifo(local("site/fifo").constData(), 0644), 0);
    QCOMPARE(::symlink(".", local("site/loop").constData()), 0);
    QCOMPARE(::symlink("/", local("site/root").constData()), 0);
    QVERIFY(connectToServer(StepTimeoutMs));
    FForm->Button14->click();
    QVERIFY(select(*FForm->FileListBox1, "site"));
    FForm->SpeedButton1->click();
    QVERIFY(queueSettles());
    QStringList outcomes;
    for (int row = 0; row < FForm->TransferQueue->rowCount(); ++row)
        outcomes << FForm->TransferQueue->data(FForm->TransferQueue->index(row, qcOutcome)).toString();
    QCOMPARE(outcomes, (QStringList{"Done", "Done", "Skipped: not a regular file",
                                    "Skipped: a link outside the folder (to /)",
                                    "Skipped: folder loop: it leads back to site"}));
    QCOMPARE(readBytes(remote("site/a.txt")), QByteArray("kept"));
    QCOMPARE(QDir(FServer->rootPath() + "/site").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"a.txt"});
}

void TestQueue::dropRemoteFileOnLocalPane() {
    QVERIFY(writeBytes(remote("remote.bin"), randomBytes(10000, 4)));
    QVERIFY(connectToServer(StepTimeoutMs));
    const int row = FForm->ListBox2->RowShowing("remote.bin");
    QVERIFY(row >= 0);
    std::unique_ptr<QMimeData> data(
        FForm->ListBox2->model()->mimeData({FForm->ListBox2->model()->index(row, 0)}));
    drop(*FForm->FileListBox1, data.get());
    QVERIFY(queueSettles());
    QCOMPARE(states(), QList<TTransferState>{tsDone});
    QCOMPARE(readBytes(local("remote.bin")), randomBytes(10000, 4));
    QVERIFY(shows(*FForm->FileListBox1, "remote.bin"));
}

// The remote tree is read folder by folder (CWD, listing, CWD back) and arrives whole; the remote lists
// keep showing the directory the download started from.
void TestQueue::remoteFolderDownloadsWhole() {
    const QList<std::pair<QByteArray, QByteArray>> files{{"site/index.html", "<html></html>"},
                                                         {"site/img/a.png", randomBytes(50 * 1024, 5)},
                                                         {"site/img/deeper/\xD0\xAF.bin", QByteArray()}};
    for (const char* folder : {"site", "site/img", "site/img/deeper", "site/empty"})
        QVERIFY(QDir().mkpath(QFile::decodeName(remote(folder))));
    for (const auto& [name, contents] : files)
        QVERIFY(writeBytes(remote(name), contents));
    QVERIFY(writeBytes(remote("top.txt"), "top"));
    QVERIFY(connectToServer(StepTimeoutMs));
    const QStringList shown = texts(*FForm->ListBox2);
    QVERIFY(select(*FForm->ListBox2, "site"));
    FForm->SpeedButton2->click();
    QVERIFY(queueSettles());
    for (const TTransferState state : states())
        QCOMPARE(state, tsDone);
    QCOMPARE(states().size(), 4 + int(files.size()));
    for (const auto& [name, contents] : files)
        QCOMPARE(readBytes(local(name)), contents);
    QVERIFY(IsLocalDirectory(local("site/empty")));
    QVERIFY(!QFile::exists(QFile::decodeName(local("top.txt"))));
    QCOMPARE(texts(*FForm->ListBox2), shown);
    QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/"));

    // The session is where it was: a refresh lists the same directory.
    FForm->Button15->click();
    QVERIFY(queueSettles());
    QCOMPARE(texts(*FForm->ListBox2), shown);
}

// pyftpdlib answers PWD with the names it was given, so only the unique fact of the chosen row's folder
// tells that the link inside leads back to it: the loop ends at its first step, and nothing is fetched
// twice.
void TestQueue::remoteFolderLoopEndsAtOnce() {
    QVERIFY(QDir().mkpath(QFile::decodeName(remote("site"))));
    QVERIFY(writeBytes(remote("site/a.txt"), "aye"));
    QCOMPARE(::symlink(".", remote("site/again").constData()), 0);
    QVERIFY(connectToServer(StepTimeoutMs));
    QVERIFY(select(*FForm->ListBox2, "site"));
    FForm->SpeedButton2->click();
    QVERIFY(queueSettles());
    QStringList rows;
    for (int row = 0; row < FForm->TransferQueue->rowCount(); ++row)
        rows << QString::fromLatin1(FForm->TransferQueue->Item(row).RemoteName) + ' ' +
                    FForm->TransferQueue->data(FForm->TransferQueue->index(row, qcOutcome)).toString();
    rows.sort(); // in the server's order of listing
    QCOMPARE(rows, (QStringList{"site Done", "site/a.txt Done",
                                "site/again Skipped: folder loop: the server says it is site again"}));
    QCOMPARE(readBytes(local("site/a.txt")), QByteArray("aye"));
    QVERIFY(!QFile::exists(QFile::decodeName(local("site/again"))));
}

// A tree goes up beside a folder of the same name that the server has already, with one file of the
// same name inside and a numbered name taken too: the question comes for that file only, and its
// answer decides its bytes on the server; the new file goes up as it is. A new folder goes up first,
// so the step that reads the existing folder comes back to the directory the run started in, not to
// the new folder the MKD reply named.
void TestQueue::uploadIntoExistingFolder_data() {
    QTest::addColumn<QString>("answer");
    // The server's copy was written after the local one (within the same minute at most): not newer,
    // and of another size.
    for (const char* answer :
         {"Overwrite", "Resume", "Skip", "Rename", "Overwrite if newer", "Overwrite if the size differs"})
        QTest::newRow(answer) << QString(answer);
}

void TestQueue::uploadIntoExistingFolder() {
    QFETCH(QString, answer);
    const QByteArray source = randomBytes(200 * 1024 + 11, 6);
    const QByteArray existing = source.left(70 * 1024);
    const QByteArray theirs = "taken before";
    for (const QByteArray folder : {"fresh", "site"})
        QVERIFY(CreateLocalDirectory(local(folder)));
    QVERIFY(writeBytes(local("fresh/a.txt"), "a"));
    QVERIFY(writeBytes(local("site/index.html"), source));
    QVERIFY(writeBytes(local("site/new.txt"), "new"));
    QVERIFY(QDir().mkpath(QFile::decodeName(remote("site"))));
    QVERIFY(writeBytes(remote("site/index.html"), existing));
    QVERIFY(writeBytes(remote("site/index (2).html"), theirs));
    QVERIFY(connectToServer(StepTimeoutMs));
    FForm->Button14->click();

    QStringList offered;
    QString asked;
    ModalSequence answers({answerConflict(answer, false, &offered, &asked), closeUnexpected});
    FForm->FileListBox1->selectAll();
    FForm->SpeedButton1->click();
    QVERIFY(queueSettles());
    QCOMPARE(answers.answered(), 1);
    QVERIFY2(asked.startsWith("site/index.html exists already on the server"), qPrintable(asked));
    const auto shownTime = [](const QByteArray& path) {
        return QFileInfo(QFile::decodeName(path)).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    QVERIFY2(asked.contains("The existing one: 70.0 KiB, " + shownTime(remote("site/index.html"))),
             qPrintable(asked));
    QVERIFY2(
        asked.contains("The new one, on this computer: 200.0 KiB, " + shownTime(local("site/index.html"))),
        qPrintable(asked));
    QVERIFY(offered.contains("Resume"));
    QVERIFY(offered.contains("Overwrite if newer") && offered.contains("Overwrite if the size differs"));
    const bool kept = answer == "Skip" || answer == "Overwrite if newer";

    // fresh, fresh/a.txt, site, site/index.html, site/new.txt
    QCOMPARE(FForm->TransferQueue->rowCount(), 5);
    const TTransferItem& site = FForm->TransferQueue->Item(2);
    QCOMPARE(site.RemoteName, QByteArray("site"));
    QCOMPARE(site.State, tsDone);
    QVERIFY(site.AlreadyThere);
    QCOMPARE(FForm->TransferQueue->data(FForm->TransferQueue->index(2, qcOutcome)).toString(),
             QStringLiteral("Done (already there)"));
    QVERIFY(!FForm->TransferQueue->Item(0).AlreadyThere);
    QCOMPARE(states(), (QList<TTransferState>{tsDone, tsDone, tsDone, kept ? tsSkipped : tsDone, tsDone}));

    QCOMPARE(readBytes(remote("fresh/a.txt")), QByteArray("a"));
    QCOMPARE(readBytes(remote("site/new.txt")), QByteArray("new"));
    QCOMPARE(readBytes(remote("site/index.html")), kept || answer == "Rename" ? existing : source);
    QCOMPARE(readBytes(remote("site/index (2).html")), theirs);
    QCOMPARE(QFile::exists(QFile::decodeName(remote("site/index (3).html"))), answer == "Rename");
    if (answer == "Rename")
        QCOMPARE(FForm->TransferQueue->Item(3).RemoteName, QByteArray("site/index (3).html"));
    if (answer == "Rename")
        QCOMPARE(readBytes(remote("site/index (3).html")), source);
    if (answer == "Resume")
        QCOMPARE(FForm->TransferQueue->Item(3).Offset, existing.size());
    QVERIFY(!QFile::exists(QFile::decodeName(remote("fresh/site"))));
    QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/"));
}

// A plain file has the folder's name on the server: the folder step fails and says why, every row
// inside the folder (a deeper folder's too) fails without a byte sent, the file is untouched, and the
// rest of the queue goes on.
void TestQueue::fileInTheFoldersPlace() {
    for (const QByteArray folder : {"site", "site/sub"})
        QVERIFY(CreateLocalDirectory(local(folder)));
    QVERIFY(writeBytes(local("site/index.html"), "<html></html>"));
    QVERIFY(writeBytes(local("site/sub/b.txt"), "b"));
    QVERIFY(writeBytes(local("top.txt"), "top"));
    QVERIFY(writeBytes(remote("site"), "a plain file"));
    QVERIFY(connectToServer(StepTimeoutMs));
    FForm->Button14->click();
    ModalSequence answers({closeUnexpected});
    FForm->FileListBox1->selectAll();
    FForm->SpeedButton1->click();
    QVERIFY(queueSettles());
    QCOMPARE(answers.answered(), 0);

    // site, site/index.html, site/sub, site/sub/b.txt, top.txt
    QCOMPARE(states(), (QList<TTransferState>{tsFailed, tsFailed, tsFailed, tsFailed, tsDone}));
    const QString folderOutcome =
        FForm->TransferQueue->data(FForm->TransferQueue->index(0, qcOutcome)).toString();
    QVERIFY2(folderOutcome.startsWith("Failed: the server neither made the folder") &&
                 folderOutcome.contains("nor opened one of that name"),
             qPrintable(folderOutcome));
    for (int row = 1; row < 4; ++row)
        QCOMPARE(FForm->TransferQueue->data(FForm->TransferQueue->index(row, qcOutcome)).toString(),
                 QStringLiteral("Failed: not sent, as its folder site could not be made or opened"));
    QCOMPARE(readBytes(remote("site")), QByteArray("a plain file"));
    QCOMPARE(readBytes(remote("top.txt")), QByteArray("top"));
    QVERIFY(!FForm->Log->toPlainText().contains("STOR site/"));
    QVERIFY(!FForm->Log->toPlainText().contains("MKD site/sub"));
}

// A row bound for a folder the run has not read (here queued on its own) gets that folder's step
// first, so the file already inside is asked about; Skip leaves it as it was.
void TestQueue::unreadFolderIsReadFirst() {
    QVERIFY(QDir().mkpath(QFile::decodeName(remote("site"))));
    QVERIFY(writeBytes(remote("site/a.txt"), "theirs"));
    QVERIFY(writeBytes(local("a.txt"), "mine, and longer"));
    QVERIFY(connectToServer(StepTimeoutMs));
    QString asked;
    ModalSequence answers({answerConflict("Skip", false, nullptr, &asked), closeUnexpected});
    TTransferItem item;
    item.Direction = tdUpload;
    item.LocalPath = local("a.txt");
    item.RemoteName = "site/a.txt";
    item.RemoteHome = "/";
    item.Size = 16;
    FForm->TransferQueue->Add({item});
    QVERIFY(queueSettles());
    QCOMPARE(answers.answered(), 1);
    QVERIFY2(asked.startsWith("site/a.txt exists already"), qPrintable(asked));
    QCOMPARE(FForm->TransferQueue->rowCount(), 2);
    QVERIFY(FForm->TransferQueue->Item(0).Folder);
    QCOMPARE(FForm->TransferQueue->Item(0).RemoteName, QByteArray("site"));
    QCOMPARE(states(), (QList<TTransferState>{tsDone, tsSkipped}));
    QCOMPARE(readBytes(remote("site/a.txt")), QByteArray("theirs"));
}

// A folder has the name a file would take, on the server (in the current directory, or inside a
// folder that was there already) or on this computer: the file's row fails and says why, no question
// comes and nothing is sent or written.
void TestQueue::folderInTheFilesPlace_data() {
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QByteArray>("folder"); // where the file goes, empty for the current directory
    QTest::newRow("upload into the current directory") << true << QByteArray();
    QTest::newRow("upload into a folder that is there") << true << QByteArray("site");
    QTest::newRow("download") << false << QByteArray();
}

void TestQueue::folderInTheFilesPlace() {
    QFETCH(bool, upload);
    QFETCH(QByteArray, folder);
    const QByteArray name = folder.isEmpty() ? QByteArray("data.bin") : folder + "/data.bin";
    QVERIFY(QDir().mkpath(QFile::decodeName(upload ? remote(name) : local(name))));
    if (!folder.isEmpty())
        QVERIFY(CreateLocalDirectory(local(folder)));
    QVERIFY(writeBytes(upload ? local(name) : remote(name), "contents"));
    QVERIFY(connectToServer(StepTimeoutMs));
    FForm->Button14->click();
    ModalSequence answers({closeUnexpected});
    TFileView& list = upload ? static_cast<TFileView&>(*FForm->FileListBox1) : *FForm->ListBox2;
    QVERIFY(select(list, QString::fromLatin1(folder.isEmpty() ? name : folder)));
    (upload ? FForm->SpeedButton1 : FForm->SpeedButton2)->click();
    QVERIFY(queueSettles());
    QCOMPARE(answers.answered(), 0);
    const int last = FForm->TransferQueue->rowCount() - 1;
    QCOMPARE(FForm->TransferQueue->Item(last).State, tsFailed);
    QCOMPARE(FForm->TransferQueue->data(FForm->TransferQueue->index(last, qcOutcome)).toString(),
             QStringLiteral("Failed: a folder of that name is there already"));
    QVERIFY(QFileInfo(QFile::decodeName(upload ? remote(name) : local(name))).isDir());
    QVERIFY(!FForm->Log->toPlainText().contains(upload ? "STOR" : "RETR"));
}

// The server sends slowly, so the queue is still running when the user enters a remote folder and makes
// one there: each command reaches the server and shows at once, the wait cursor comes and goes with
// them alone, and the queue ends with every file whole, the local list showing them.
// The window's connection is the only one the server takes: the queue's sessions are refused, and the
// files go one at a time on the window's connection, whose wait cursor shows while they run; the log
// says why, and the window is idle again afterwards, the files whole. The panel's download limit, kept
// in the settings, holds them.
void TestQueue::oneConnectionPerAddress() {
    FServer = std::make_unique<PyFtpdServer>();
    FServer->setMaxPerAddress(1);
    QVERIFY2(FServer->start(), FServer->output().constData());
    QList<std::pair<QByteArray, QByteArray>> files;
    for (int index = 0; index < 3; ++index)
        files.append({"f" + QByteArray::number(index) + ".bin", randomBytes(64 * 1024 + index, index)});
    for (const auto& [name, contents] : files)
        QVERIFY(writeBytes(remote(name), contents));
    QVERIFY(connectToServer(StepTimeoutMs));
    // Far below what the server sends: the budget, not the server, sets the pace.
    FForm->QueuePanel->DownloadLimitBox->setValue(64);
    QCOMPARE(LoadSpeedLimit(*OpenSettings(), true), 64);
    const TRateLimiter& limiter = FForm->RunnerSessions().DownloadLimiter();
    QCOMPARE(limiter.BytesPerSecond(), 64 * 1024);
    const std::int64_t spentBefore = limiter.BytesSpent();
    QVERIFY(selectRows(*FForm->ListBox2, {"f0.bin", "f1.bin", "f2.bin"}));
    FForm->SpeedButton2->click();
    QVERIFY(WaitUntil([&] { return FForm->TransferQueue->Item(0).Moved > 0; }, StepTimeoutMs));
    QCOMPARE(ScreenCursor(), crHourGlass);
    QCOMPARE(FForm->TransferQueue->MaxRunning(), 1);

    QVERIFY(queueSettles());
    QCOMPARE(states(), QList<TTransferState>(files.size(), tsDone));
    for (const auto& [name, contents] : files)
        QCOMPARE(readBytes(local(name)), contents);
    const QString log = FForm->Log->toPlainText();
    QVERIFY2(
        log.contains(QLatin1String("Queued files go one at a time on this connection: the server takes no "
                                   "more connections (421")),
        qPrintable(log));
    QVERIFY(FForm->Ftp1->Connected());
    QCOMPARE(limiter.BytesSpent() - spentBefore, 3 * 64 * 1024 + 0 + 1 + 2);
    QVERIFY(limiter.Waits() > 0);
}

void TestQueue::browsingWhileTheQueueRuns() {
    FServer = std::make_unique<PyFtpdServer>();
    FServer->setSendRate(64 * 1024);
    QVERIFY2(FServer->start(), FServer->output().constData());
    QList<std::pair<QByteArray, QByteArray>> files;
    // pyftpdlib sends a first burst at once and then keeps to the rate: a few seconds for each file.
    for (int index = 0; index < 4; ++index)
        files.append({"f" + QByteArray::number(index) + ".bin", randomBytes(192 * 1024 + index, index)});
    for (const auto& [name, contents] : files)
        QVERIFY(writeBytes(remote(name), contents));
    QVERIFY(CreateLocalDirectory(remote("sub")));
    QVERIFY(writeBytes(remote("sub/inner.txt"), "inner"));
    QVERIFY(connectToServer(StepTimeoutMs));
    QVERIFY(selectRows(*FForm->ListBox2, {"f0.bin", "f1.bin", "f2.bin", "f3.bin"}));
    FForm->SpeedButton2->click();
    QVERIFY(WaitUntil([&] { return FForm->TransferQueue->Item(0).Moved > 0; }, StepTimeoutMs));
    QVERIFY(FForm->TransferQueue->Active());
    QCOMPARE(ScreenCursor(), crDefault);

    QVERIFY(select(*FForm->ListBox2, "sub"));
    QTest::keyClick(FForm->ListBox2->viewport(), Qt::Key_Return);
    QVERIFY(
        WaitUntil([&] { return fileTexts(*FForm->ListBox2) == QStringList{"inner.txt"}; }, StepTimeoutMs));
    QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/sub"));
    {
        ModalSequence answers({answerInput("made"), closeUnexpected});
        FForm->MkDirFTPBtn->click();
        QVERIFY(WaitUntil([&] { return texts(*FForm->ListBox1).contains("made"); }, StepTimeoutMs));
    }
    QVERIFY(QFileInfo(QFile::decodeName(remote("sub/made"))).isDir());
    QVERIFY2(FForm->TransferQueue->Active(),
             "the queue ended before the browsing did: the server sent too fast");

    QVERIFY(queueSettles());
    QCOMPARE(states(), QList<TTransferState>(files.size(), tsDone));
    for (const auto& [name, contents] : files)
        QCOMPARE(readBytes(local(name)), contents);
    QCOMPARE(fileTexts(*FForm->FileListBox1).size(), files.size());
    // The queue's names started from where the pane was when they were queued.
    QCOMPARE(FForm->RemotePath->text(), QStringLiteral("/sub"));
}

// "Edit" with a chosen editor (a script of the test's that notes the file it got): the copy is the
// server's file, a change of it is the question "Upload the changed ...", Yes sends its bytes through
// the queue, and the copy goes with the window.
void TestQueue::editInPlace() {
    QVERIFY(writeBytes(remote("notes.txt"), "on the server"));
    const QByteArray noted = local("opened.txt");
    const QByteArray editor = local("editor.sh");
    QVERIFY(writeBytes(editor, "#!/bin/sh\nprintf '%s' \"$1\" > '" + noted + "'\n"));
    QVERIFY(QFile::setPermissions(QFile::decodeName(editor),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        ModalSequence answers({answerInput(QFile::decodeName(editor))});
        FForm->EditorItem->trigger();
        QVERIFY(answers.allAnswered());
    }
    QVERIFY(connectToServer(StepTimeoutMs));
    QVERIFY(select(*FForm->ListBox2, "notes.txt"));
    FForm->EditItem->trigger();
    QVERIFY(WaitUntil([&] { return QFile::exists(QFile::decodeName(noted)); }, StepTimeoutMs));
    QVERIFY(WaitUntil([&] { return !readBytes(noted).isEmpty(); }, StepTimeoutMs));
    const QByteArray copy = readBytes(noted);
    QCOMPARE(readBytes(copy), QByteArray("on the server"));

    QString question;
    {
        ModalSequence answers({answerBox(QMessageBox::Yes, &question), closeUnexpected});
        QVERIFY(writeBytes(copy, "edited here"));
        QVERIFY(WaitUntil([&] { return readBytes(remote("notes.txt")) == "edited here"; }, StepTimeoutMs));
        QVERIFY(queueSettles());
        QCOMPARE(answers.answered(), 1);
    }
    QCOMPARE(question, QStringLiteral("Upload the changed notes.txt to 127.0.0.1?"));
    closeWithServer();
    QVERIFY(!QFile::exists(QFile::decodeName(copy)));
}

void TestQueue::retrySettings_data() {
    QTest::addColumn<QVariant>("count");
    QTest::addColumn<QVariant>("delay");
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<int>("expectedDelay");
    QTest::newRow("not set") << QVariant() << QVariant() << 5 << 2;
    QTest::newRow("set") << QVariant(3) << QVariant(7) << 3 << 7;
    QTest::newRow("no retries") << QVariant(0) << QVariant(2) << 0 << 2;
    QTest::newRow("out of range") << QVariant(-1) << QVariant(600) << 0 << 60;
    QTest::newRow("no numbers") << QVariant("often") << QVariant("soon") << 5 << 2;
}

// Transfers/RetryCount and Transfers/RetryDelaySeconds, as the window opens, are the queue's, in
// seconds.
void TestQueue::retrySettings() {
    QFETCH(QVariant, count);
    QFETCH(QVariant, delay);
    QFETCH(int, expectedCount);
    QFETCH(int, expectedDelay);
    const auto write = [](const QVariant& Count, const QVariant& Delay) {
        const std::unique_ptr<QSettings> settings = OpenSettings();
        for (const auto& [key, value] :
             {std::pair{"Transfers/RetryCount", Count}, {"Transfers/RetryDelaySeconds", Delay}}) {
            if (value.isValid())
                settings->setValue(QLatin1String(key), value);
            else
                settings->remove(QLatin1String(key));
        }
    };
    write(count, delay);
    closeWithServer();
    QVERIFY(openWithServer());
    write(QVariant(), QVariant());
    const TRetryPolicy& policy = FForm->TransferQueue->RetryPolicy();
    QCOMPARE(policy.Count, expectedCount);
    QCOMPARE(policy.FirstDelay, expectedDelay);
    QCOMPARE(policy.UnitMs, 1000);
}

bool TestQueue::connectThrough(const FaultRelay& relay, std::unique_ptr<ModalSequence>& answers) {
    answers = std::make_unique<ModalSequence>(QList<std::function<void(QWidget*)>>{
        answerInput("127.0.0.1:" + QString::number(relay.port())), answerBox(QMessageBox::Yes),
        answerInput(QString::fromLatin1(FServer->user())),
        answerInput(QString::fromLatin1(FServer->password())), closeUnexpected});
    FForm->ConnectBtn->click();
    return WaitUntil(
               [&] {
                   return answers->answered() == 4 && FForm->ListBox1->count() > 0 && !FForm->Ftp1->Busy();
               },
               StepTimeoutMs) &&
           FForm->Ftp1->Connected();
}

void TestQueue::cutDownloadRetriedByItself_data() {
    QTest::addColumn<int>("delaySeconds");
    QTest::addColumn<bool>("stop");
    QTest::newRow("retried") << 1 << false;
    QTest::newRow("Stop while it waits") << 60 << true;
}

// Every data connection is reset a quarter of a MiB in, so each try of the download moves that much:
// the row waits for the delay set, tries again on its own, goes on from where the last try stopped
// (REST) and ends whole, as each try that moved bytes starts the count again. The window's Stop ends
// a wait, and the row with it.
void TestQueue::cutDownloadRetriedByItself() {
    QFETCH(int, delaySeconds);
    QFETCH(bool, stop);
    OpenSettings()->setValue(QStringLiteral("Transfers/RetryDelaySeconds"), delaySeconds);
    closeWithServer();
    QVERIFY(openWithServer());
    OpenSettings()->remove(QStringLiteral("Transfers/RetryDelaySeconds"));
    FForm->PassiveCheckBox->setChecked(true);
    const QByteArray contents = randomBytes(600 * 1024, 21);
    QVERIFY(writeBytes(remote("big.bin"), contents));
    FaultRelay relay(FServer->host(), FServer->port());
    QVERIFY2(relay.start(), qPrintable(relay.error()));
    // Listings are far shorter: only the download's connections get that far.
    relay.faultAt(frReset, rkData, FaultRelay::AnyConnection, 256 * 1024);
    std::unique_ptr<ModalSequence> answers;
    QVERIFY(connectThrough(relay, answers));

    QVERIFY(selectRows(*FForm->ListBox2, {"big.bin"}));
    FForm->SpeedButton2->click();
    const auto outcome = [&] {
        return FForm->TransferQueue->data(FForm->TransferQueue->index(0, qcOutcome)).toString();
    };
    if (stop) {
        QVERIFY(
            WaitUntil([&] { return outcome().startsWith(QLatin1String("Retrying in ")); }, StepTimeoutMs));
        QVERIFY2(outcome().startsWith(QLatin1String("Retrying in 60 s (1 of 5): ")), qPrintable(outcome()));
        QVERIFY(!FForm->TransferQueue->Active());
        FForm->Button4->click();
    }
    QVERIFY(queueSettles());
    QCOMPARE(answers->answered(), 4);
    if (stop) {
        QCOMPARE(states(), QList<TTransferState>{tsCancelled});
        QCOMPARE(outcome(), QStringLiteral("Cancelled"));
        return;
    }
    QCOMPARE(states(), QList<TTransferState>{tsDone});
    QCOMPARE(readBytes(local("big.bin")), contents);
    QVERIFY(FForm->Log->toPlainText().contains(QLatin1String("REST ")));
    QCOMPARE(FForm->TransferQueue->Item(0).Tries, 1);
}

QTEST_MAIN(TestQueue)
#include "tst_queue.moc"
