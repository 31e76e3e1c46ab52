// TRemoteWalk: reads one remote folder for the transfer queue. From Home, the directory the remote pane
// lists, it changes into the folder, lists it and changes back to Home, so that every queued name stays
// relative to the same place; none of it shows in the remote lists. A download's folder step turns
// what it read into rows, an upload's folder step that found its folder there already checks the
// files inside against it (ui/jobs/TransferRunner.h).
//
// It runs its three steps on the session through TRemoteJobs and reports once, at the end, what it
// reached; an error the engine reported on the way goes to OnFailed first. A download's walk reads each
// folder once: it knows a folder by the server's answer to the PWD that starts the listing, the
// directory the server says it is in, and by MLSD's "unique" fact (RFC 3659) where a listing gives one,
// in the line that named the folder or in the folder's own line. So a link back up the tree (or a second
// way to a folder read already) ends at the second visit whatever name led there, on servers that answer
// PWD with the real directory and on those that answer with the names they were given but send the
// fact. A server that does neither hides such a loop, and the depth limit ends it
// (ui/jobs/TransferItems.h). Qt Core only; the user-interface thread.
#pragma once

#include "ui/jobs/RemoteJobs.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <cstdint>
#include <functional>

struct TRemoteWalkResult {
    bool Entered = false;         // the server changed into the folder
    bool Listed = false;          // and listed it
    bool Returned = false;        // and went back to Home
    bool Lost = false;            // the connection went on the way
    QByteArray Refusal;           // the server's reply when it did not change into the folder
    QList<TFtpListEntry> Entries; // what the folder holds, when listed
    // A walk that reads each folder once: the server named the folder as one read before, under this
    // name; Entries is then empty.
    QByteArray SeenAs;
};

// The folders the walks that read each folder once have read, by the server's directory and by their
// unique facts, each with the name it was read as; and how many such walks there were. Walks on
// several sessions of one run share it.
struct TFoldersRead {
    QHash<QByteArray, QByteArray> Read;
    QHash<QByteArray, QByteArray> Uniques;
    qsizetype Walks = 0;
};

class TRemoteWalk final : private TRemoteJob {
public:
    // Shared: the record of the run's walks on other sessions; without it the walk keeps its own.
    explicit TRemoteWalk(TRemoteJobs& Session, TFoldersRead* Shared = nullptr);

    // Reads Folder, a name relative to Home. OnceEach: a folder read before since ForgetFolders is
    // not taken again (SeenAs); Unique is the "unique" fact of the listing line that named it, or
    // empty. False when the session did not take the first step; then nothing is reported.
    bool Start(const QByteArray& Folder, const QByteArray& Home, bool OnceEach = false,
               const QByteArray& Unique = {});
    // The walks that read each folder once so far; forgotten with the folders when a run of the queue
    // ends, as the server may change before the next.
    qsizetype FoldersRead() const { return FRecord.Walks; }
    void ForgetFolders() { FRecord = TFoldersRead(); }
    // Where the walk started and goes back to.
    const QByteArray& Home() const { return FHome; }

    // An error the engine reported on the way: true when the owner reports it itself.
    std::function<bool(const QString& Message)> OnFailed;
    std::function<void(const TRemoteWalkResult& Result)> OnDone;

private:
    enum TRemoteWalkStep : std::uint8_t {
        rwNone = 0,
        rwEntering = 1,  // CWD into the folder
        rwListing = 2,   // its listing
        rwReturning = 3, // CWD back to Home
    };

    void Completed(TRemoteOperation Operation, bool Success) override;
    bool Failed(const QString& Message) override;
    void ConnectionLost() override;
    // Notes the folder just listed as read; true when it was read before.
    bool SeenBefore();
    void Finish();

    TRemoteJobs& FSession;
    TRemoteWalkStep FStep = rwNone;
    QByteArray FHome;
    QByteArray FFolder;
    bool FOnceEach = false;
    QByteArray FUnique;
    TRemoteWalkResult FResult;
    TFoldersRead FOwnRecord;
    TFoldersRead& FRecord;
};
