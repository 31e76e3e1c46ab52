// TRemoteDelete: a Delete of several entries of the server's current directory. Files go by DELE,
// folders by RMD, one command at a time, each started when the last one ended; at the end one report
// names every entry the server refused, with its reply. An entry the session does not take (the
// connection is gone) is not deleted, nor is any after it. No widgets; Qt Core only; the
// user-interface thread.
#pragma once

#include "ui/jobs/RemoteJobs.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

struct TDeleteEntry {
    QByteArray Name; // the exact bytes of the name
    bool IsDir = false;
};

class TRemoteDelete final : private TRemoteJob {
public:
    explicit TRemoteDelete(TRemoteJobs& Session);

    // Deletes the entries, in their order.
    void Start(const QList<TDeleteEntry>& Entries);

    // The Delete ended: every entry left, each as "name: why" (empty when all went).
    std::function<void(const QStringList& NotDeleted)> OnDone;

private:
    void Completed(TRemoteOperation Operation, bool Success) override;
    bool Failed(const QString& Message) override;
    void ConnectionLost() override;
    void DeleteNext();
    // The entry waited for and those after it are not deleted: the connection is gone.
    void GiveUp();
    void Finish();

    TRemoteJobs& FSession;
    // The entry waited for, those still to go, and those refused.
    std::optional<TDeleteEntry> FDeleting;
    QList<TDeleteEntry> FWaiting;
    QStringList FNotDeleted;
};
