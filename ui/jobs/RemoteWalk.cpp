#include "ui/jobs/RemoteWalk.h"

#include <utility>

namespace {

// What Key names in Known, or null; an empty key names nothing.
const QByteArray* Named(const QHash<QByteArray, QByteArray>& Known, const QByteArray& Key) {
    if (Key.isEmpty())
        return nullptr;
    const auto Found = Known.constFind(Key);
    return Found == Known.cend() ? nullptr : &*Found;
}

void Name(QHash<QByteArray, QByteArray>& Known, const QByteArray& Key, const QByteArray& Folder) {
    if (!Key.isEmpty())
        Known.insert(Key, Folder);
}

} // namespace

TRemoteWalk::TRemoteWalk(TRemoteJobs& Session, TFoldersRead* Shared)
    : FSession(Session), FRecord(Shared != nullptr ? *Shared : FOwnRecord) {}

bool TRemoteWalk::Start(const QByteArray& Folder, const QByteArray& Home, bool OnceEach,
                        const QByteArray& Unique) {
    FHome = Home;
    FFolder = Folder;
    FOnceEach = OnceEach;
    FUnique = Unique;
    FRecord.Walks += OnceEach;
    FResult = TRemoteWalkResult();
    FStep = rwEntering;
    if (FSession.ChangeDirectory(*this, Folder))
        return true;
    FStep = rwNone;
    return false;
}

// A step the session does not take ends the walk where it stands.
void TRemoteWalk::Completed(TRemoteOperation, bool Success) {
    switch (FStep) {
    case rwNone:
        return;
    case rwEntering:
        FResult.Entered = Success;
        if (!Success) {
            FResult.Refusal = FSession.LastReply();
            Finish();
            return;
        }
        FStep = rwListing;
        if (!FSession.GetListing(*this))
            Finish();
        return;
    case rwListing:
        FResult.Listed = Success;
        if (Success && !SeenBefore())
            FResult.Entries = FSession.Entries();
        FStep = rwReturning;
        if (!FSession.ChangeDirectory(*this, FHome))
            Finish();
        return;
    case rwReturning:
        FResult.Returned = Success;
        Finish();
        return;
    }
}

bool TRemoteWalk::Failed(const QString& Message) {
    return OnFailed && OnFailed(Message);
}

void TRemoteWalk::ConnectionLost() {
    FResult.Lost = true;
    Finish();
}

// A folder known by any of the server's words for it is the one read then, and every word it gave
// now names that one too. Without any, the folder cannot be told from another: it is read.
bool TRemoteWalk::SeenBefore() {
    if (!FOnceEach)
        return false;
    const QByteArray& Directory = FSession.WorkingDirectory();
    const QByteArray& Listed = FSession.ListedDirectoryUnique();
    const QByteArray* Seen = Named(FRecord.Read, Directory);
    if (Seen == nullptr)
        Seen = Named(FRecord.Uniques, FUnique);
    if (Seen == nullptr)
        Seen = Named(FRecord.Uniques, Listed);
    if (Seen != nullptr) {
        FResult.SeenAs = *Seen;
        return true;
    }
    Name(FRecord.Read, Directory, FFolder);
    Name(FRecord.Uniques, FUnique, FFolder);
    Name(FRecord.Uniques, Listed, FFolder);
    return false;
}

void TRemoteWalk::Finish() {
    FStep = rwNone;
    if (OnDone)
        OnDone(std::exchange(FResult, TRemoteWalkResult()));
}
