// TLocalWalk: turns the local paths the user chose to upload into the queue's rows on a thread of its
// own, and hands them back to the user-interface thread in batches as it goes. The window never waits
// for the disk: a folder of a million entries, a slow or network mount where one look at an entry
// takes seconds, or a disk spinning up, all stall the walk's thread only. Slices on the event loop
// would keep the window live between entries but not during one slow call, so the walk has a thread.
//
// The walks run one after the other in the order they were asked for, each by WalkLocalUpload
// (ui/jobs/TransferItems.h), so its rows arrive in the queue's order, a few hundred at a time: the
// queue's rows grow as the walk goes, and the first, smaller batch lets the queue start at once.
// Destroying the walk stops it between two entries. Qt Core only; it is made, used and
// destroyed on the user-interface thread, where OnRows and OnIdle are called.
#pragma once

#include "ui/jobs/TransferQueue.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

// One chosen path and the remote name it is uploaded as, relative to RemoteHome, which its rows carry.
struct TUploadChoice {
    QByteArray LocalPath;
    QByteArray RemoteName;
    QByteArray RemoteHome = {};
};

class TLocalWalk final : public QObject {
public:
    explicit TLocalWalk(QObject* Parent = nullptr);
    ~TLocalWalk() override;

    // Walks each of Choices after whatever is being walked now.
    void Walk(const QList<TUploadChoice>& Choices);
    // A walk was asked for and has not handed back all its rows yet.
    bool Walking() const { return FPending > 0; }

    // The next rows, in the queue's order.
    std::function<void(const QList<TTransferItem>& Rows)> OnRows;
    // Every walk asked for has handed back all its rows.
    std::function<void()> OnIdle;

private:
    struct TShared;

    void Delivered(const QList<TTransferItem>& Rows, bool Last);

    std::unique_ptr<QThread> FThread;
    QObject* FWorker; // lives on FThread, deleted when it ends
    std::shared_ptr<TShared> FShared;
    int FPending = 0;
};
