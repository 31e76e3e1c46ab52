// TRemoteWalk: reads one remote folder for the transfer queue. From Home, the directory the remote pane
// lists, it changes into the folder, lists it and changes back to Home, so that every queued name stays
// relative to the same place; none of it shows in the remote lists. A download's folder step turns
// what it read into rows, an upload's folder step that found its folder there already checks the
// files inside against it (ui/jobs/TransferRunner.h).
//
// It runs its three steps on the session through TRemoteJobs and reports once, at the end, what it
// reached; an error the engine reported on the way goes to OnFailed first. Qt Core only; the
// user-interface thread.
#pragma once

#include "ui/jobs/RemoteJobs.h"

#include <QByteArray>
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
};

class TRemoteWalk final : private TRemoteJob {
public:
    explicit TRemoteWalk(TRemoteJobs& Session);

    // Reads Folder, a name relative to Home. False when the session did not take the first step; then
    // nothing is reported.
    bool Start(const QByteArray& Folder, const QByteArray& Home);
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
    void Finish();

    TRemoteJobs& FSession;
    TRemoteWalkStep FStep = rwNone;
    QByteArray FHome;
    TRemoteWalkResult FResult;
};
