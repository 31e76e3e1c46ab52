#include "ui/jobs/RemoteWalk.h"

#include <utility>

TRemoteWalk::TRemoteWalk(TRemoteJobs& Session, TFoldersRead* Shared)
    : FSession(Session), FRecord(Shared != nullptr ? *Shared : FOwnRecord) {}

bool TRemoteWalk::Start(const QByteArray& Folder, const QByteArray& Home, bool OnceEach) {
    FHome = Home;
    FFolder = Folder;
    FOnceEach = OnceEach;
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

// Without the server's word for where it is, the folder cannot be told from another: it is read.
bool TRemoteWalk::SeenBefore() {
    const QByteArray& Directory = FSession.WorkingDirectory();
    if (!FOnceEach || Directory.isEmpty())
        return false;
    const auto Seen = FRecord.Read.constFind(Directory);
    if (Seen == FRecord.Read.cend()) {
        FRecord.Read.insert(Directory, FFolder);
        return false;
    }
    FResult.SeenAs = *Seen;
    return true;
}

void TRemoteWalk::Finish() {
    FStep = rwNone;
    if (OnDone)
        OnDone(std::exchange(FResult, TRemoteWalkResult()));
}
