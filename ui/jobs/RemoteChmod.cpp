#include "ui/jobs/RemoteChmod.h"

#include "ui/texts/EntryNames.h"

#include <utility>

namespace {

// Deeper than this, a folder is taken for a loop of links rather than a tree.
constexpr int MaxDepth = 32;

QString Refusal(const QByteArray& Path, const QString& Why) {
    return DisplayName(Path) + QStringLiteral(": ") + Why;
}

} // namespace

TRemoteChmod::TRemoteChmod(TRemoteJobs& Session) : FSession(Session), FWalk(Session) {
    FWalk.OnDone = [this](const TRemoteWalkResult& Result) {
        WalkDone(Result);
    };
    FWalk.OnFailed = [](const QString&) {
        return false;
    };
}

QByteArray TRemoteChmod::CommandFor(int Bits, const QByteArray& Path) {
    return "SITE CHMOD " + QByteArray::number(Bits & 07777, 8) + ' ' + Path;
}

void TRemoteChmod::Start(const QList<TChmodEntry>& Entries, int Bits, bool Recursive,
                         const QByteArray& Home) {
    FBits = Bits;
    FRecursive = Recursive;
    FHome = Home;
    FSteps.clear();
    FRefused.clear();
    FCutShort = false;
    for (const TChmodEntry& Entry : Entries)
        Queue(Entry.Name, Entry.IsDir, false, false);
    Next();
}

// A folder of a recursive change is walked first and changed itself after what it holds.
void TRemoteChmod::Queue(const QByteArray& Path, bool IsDir, bool Link, bool Front) {
    QList<TStep> Steps;
    if (IsDir && FRecursive && !Link && Path.count('/') < MaxDepth)
        Steps.append({Path, true});
    Steps.append({Path, false});
    if (Front)
        FSteps.insert(FSteps.begin(), Steps.begin(), Steps.end());
    else
        FSteps.insert(FSteps.end(), Steps.begin(), Steps.end());
}

void TRemoteChmod::Next() {
    if (FSteps.empty()) {
        Finish();
        return;
    }
    const TStep Step = FSteps.front();
    FSteps.pop_front();
    if (Step.Walk) {
        FWalking = Step.Path;
        if (!FWalk.Start(Step.Path, FHome))
            GiveUp(ConnectionClosedReason());
        return;
    }
    FChanging = Step.Path;
    if (!FSession.SendCommandLine(*this, CommandFor(FBits, Step.Path)))
        GiveUp(ConnectionClosedReason());
}

// The folder's entries go first, in the listing's order, ahead of the folder's own change.
void TRemoteChmod::WalkDone(const TRemoteWalkResult& Result) {
    const QByteArray Parent = std::exchange(FWalking, QByteArray());
    if (Result.Lost) {
        FCutShort = true;
        GiveUp(ConnectionClosedReason());
        return;
    }
    if (Result.Entered && !Result.Returned) {
        // The session is somewhere else than every path to come assumes.
        GiveUp(QStringLiteral("the server did not go back to %1").arg(DisplayName(FHome)));
        return;
    }
    if (!Result.Entered || !Result.Listed) {
        FRefused << Refusal(Parent, QStringLiteral("its contents could not be read: ") +
                                        (Result.Refusal.isEmpty() ? QStringLiteral("the listing failed")
                                                                  : DisplayName(Result.Refusal)));
        Next();
        return;
    }
    for (auto Entry = Result.Entries.crbegin(); Entry != Result.Entries.crend(); ++Entry) {
        if (Entry->Name == "." || Entry->Name == ".." || Entry->Name.isEmpty())
            continue;
        Queue(Parent + '/' + Entry->Name, Entry->IsDir, Entry->Mode.startsWith('l'), true);
    }
    Next();
}

// A refusal's reason is the server's reply. A command that failed because the session ended ends the
// change: none of the rest can go.
void TRemoteChmod::Completed(TRemoteOperation, bool Success) {
    if (!Success && !FSession.Connected()) {
        ConnectionLost();
        return;
    }
    const QByteArray Path = std::exchange(FChanging, QByteArray());
    if (!Success) {
        const QByteArray Reply = FSession.LastReply();
        FRefused << Refusal(Path, Reply.isEmpty() ? QStringLiteral("the command was not sent")
                                                  : DisplayName(Reply));
    }
    Next();
}

// The session's error shows as it would for any command; the report at the end names what it cost.
bool TRemoteChmod::Failed(const QString&) {
    return false;
}

void TRemoteChmod::ConnectionLost() {
    FCutShort = true;
    GiveUp(ConnectionClosedReason());
}

void TRemoteChmod::GiveUp(const QString& Why) {
    if (!FChanging.isEmpty())
        FRefused << Refusal(std::exchange(FChanging, QByteArray()), Why);
    for (const TStep& Step : std::exchange(FSteps, {}))
        if (!Step.Walk)
            FRefused << Refusal(Step.Path, Why);
    Finish();
}

void TRemoteChmod::Finish() {
    FChanging.clear();
    if (OnDone)
        OnDone(std::exchange(FRefused, {}), std::exchange(FCutShort, false));
}
