#include "ui/jobs/LocalWalk.h"

#include "ui/jobs/TransferItems.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <atomic>
#include <mutex>
#include <utility>

namespace {

// Small enough that the queue starts at once, large enough that a big tree costs the window few
// model updates.
constexpr qsizetype FirstBatchRows = 32;
constexpr qsizetype BatchRows = 512;
// A walk stops between two entries; only a call the system never returns from takes longer, and the
// window does not wait for that one.
constexpr int StopWaitMs = 10000;

} // namespace

// What the walk's thread and the window share. The receiver is cleared under the lock before the
// window's side goes, so that no batch is ever posted to an object that is gone.
struct TLocalWalk::TShared {
    std::mutex Lock;
    TLocalWalk* Receiver = nullptr;
    std::atomic<bool> Stopped{false};

    void Post(QList<TTransferItem>&& Rows, bool Last) {
        const std::lock_guard<std::mutex> Guard(Lock);
        if (Receiver == nullptr)
            return;
        QMetaObject::invokeMethod(
            Receiver, [Target = Receiver, Rows = std::move(Rows), Last] { Target->Delivered(Rows, Last); },
            Qt::QueuedConnection);
    }

    void Run(const QList<TUploadChoice>& Choices) {
        QList<TTransferItem> Batch;
        qsizetype Wanted = FirstBatchRows;
        const auto Sink = [&](TTransferItem&& Row) {
            Batch.append(std::move(Row));
            if (Batch.size() < Wanted)
                return;
            Post(std::exchange(Batch, QList<TTransferItem>()), false);
            Wanted = BatchRows;
        };
        const auto IsStopped = [this] {
            return Stopped.load();
        };
        for (const TUploadChoice& Choice : Choices) {
            const auto FromHome = [&](TTransferItem&& Row) {
                Row.RemoteHome = Choice.RemoteHome;
                Sink(std::move(Row));
            };
            WalkLocalUpload(Choice.LocalPath, Choice.RemoteName, FromHome, IsStopped);
        }
        Post(std::move(Batch), true);
    }
};

TLocalWalk::TLocalWalk(QObject* Parent)
    : QObject(Parent), FThread(std::make_unique<QThread>()), FWorker(new QObject),
      FShared(std::make_shared<TShared>()) {
    FShared->Receiver = this;
    FWorker->moveToThread(FThread.get());
    connect(FThread.get(), &QThread::finished, FWorker, &QObject::deleteLater);
    FThread->start();
}

// A thread still inside a system call after the wait is left to end on its own, with what it shares:
// it can post nothing any more, and the window must not hang on a disk that does not answer.
TLocalWalk::~TLocalWalk() {
    {
        const std::lock_guard<std::mutex> Guard(FShared->Lock);
        FShared->Receiver = nullptr;
    }
    FShared->Stopped = true;
    FThread->quit();
    if (!FThread->wait(QDeadlineTimer(StopWaitMs)))
        static_cast<void>(FThread.release());
}

void TLocalWalk::Walk(const QList<TUploadChoice>& Choices) {
    ++FPending;
    QMetaObject::invokeMethod(
        FWorker, [Shared = FShared, Choices] { Shared->Run(Choices); }, Qt::QueuedConnection);
}

void TLocalWalk::Delivered(const QList<TTransferItem>& Rows, bool Last) {
    if (Last)
        --FPending;
    if (!Rows.isEmpty() && OnRows)
        OnRows(Rows);
    if (Last && FPending == 0 && OnIdle)
        OnIdle();
}
