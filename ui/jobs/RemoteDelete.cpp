/*
 * Deletes the entries one at a time: DeleteNext moves the first of FWaiting to FDeleting and sends
 * its command, and Completed notes a refusal and calls DeleteNext again. An empty list or a lost
 * connection leads to Finish, which reports once.
 */
#include "ui/jobs/RemoteDelete.h"

#include "ui/texts/EntryNames.h"

#include <utility>

namespace {

QString NotDeleted(const TDeleteEntry& Entry, const QString& Why) {
    return DisplayName(Entry.Name) + QStringLiteral(": ") + Why;
}

} // namespace

TRemoteDelete::TRemoteDelete(TRemoteJobs& Session) : FSession(Session) {}

void TRemoteDelete::Start(const QList<TDeleteEntry>& Entries) {
    FWaiting = Entries;
    FNotDeleted.clear();
    DeleteNext();
}

void TRemoteDelete::DeleteNext() {
    if (FWaiting.isEmpty()) {
        Finish();
        return;
    }
    FDeleting = FWaiting.takeFirst();
    const bool Taken = FDeleting->IsDir ? FSession.RemoveDirectory(*this, FDeleting->Name)
                                        : FSession.DeleteFile(*this, FDeleting->Name);
    if (!Taken)
        GiveUp();
}

// A refusal's reason is the server's reply.
void TRemoteDelete::Completed(TRemoteOperation, bool Success) {
    // Emptied before DeleteNext fills it again; a completion is expected only while an entry is
    // waited for.
    const TDeleteEntry Entry = *std::exchange(FDeleting, std::nullopt);
    if (!Success) {
        const QByteArray Reply = FSession.LastReply();
        FNotDeleted << NotDeleted(Entry, Reply.isEmpty() ? ConnectionClosedReason() : DisplayName(Reply));
    }
    DeleteNext();
}

// The session's error shows as it would for any command; the report at the end names what it cost.
bool TRemoteDelete::Failed(const QString&) {
    return false;
}

void TRemoteDelete::ConnectionLost() {
    GiveUp();
}

void TRemoteDelete::GiveUp() {
    // Put back in front so that the report keeps the order: with b under way and c and d waiting,
    // it names b, c, d.
    if (FDeleting)
        FWaiting.prepend(*std::exchange(FDeleting, std::nullopt));
    for (const TDeleteEntry& Entry : std::exchange(FWaiting, {}))
        FNotDeleted << NotDeleted(Entry, ConnectionClosedReason());
    Finish();
}

void TRemoteDelete::Finish() {
    FDeleting.reset();
    // The list is handed over and left empty before the host's code runs.
    if (OnDone)
        OnDone(std::exchange(FNotDeleted, {}));
}
