// TRemoteChmod: a change of permissions (SITE CHMOD) of entries of the server's current directory,
// optionally of everything inside the folders among them. One command at a time, each started when the
// last one ended; a folder's contents are read with a folder walk (ui/jobs/RemoteWalk.h) from Home and
// changed before the folder itself, so that a mode that takes the owner's way in (644 on a folder) is
// set only once nothing inside is left to reach. Links are changed but never followed, and walks stop
// at a depth no real tree reaches, so that a loop of links cannot run for ever. At the end one report
// names every entry the server refused, with its reply: a server that has no SITE CHMOD, or will not
// let this user change modes, says so there. No widgets; Qt Core only; the user-interface thread.
#pragma once

#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/RemoteWalk.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <deque>
#include <functional>

struct TChmodEntry {
    QByteArray Name; // the exact bytes of the name, relative to Home
    bool IsDir = false;
};

class TRemoteChmod final : private TRemoteJob {
public:
    explicit TRemoteChmod(TRemoteJobs& Session);

    // Gives Entries the mode Bits (07777); with Recursive, everything inside the folders among them
    // too. Home is the directory the session is in, where the folder walks start and end.
    void Start(const QList<TChmodEntry>& Entries, int Bits, bool Recursive, const QByteArray& Home);

    // The change ended: every entry the server refused, each as "path: why" (empty when all went);
    // CutShort when the session's end stopped it, so that the host may run it again on a new login
    // instead of reporting what it did not do.
    std::function<void(const QStringList& Refused, bool CutShort)> OnDone;

    // The command line that gives Path the mode Bits.
    static QByteArray CommandFor(int Bits, const QByteArray& Path);

private:
    struct TStep {
        QByteArray Path;
        bool Walk = false; // read the folder and change what it holds; otherwise change Path itself
    };

    void Completed(TRemoteOperation Operation, bool Success) override;
    bool Failed(const QString& Message) override;
    void ConnectionLost() override;
    void Next();
    void Queue(const QByteArray& Path, bool IsDir, bool Link, bool Front);
    void WalkDone(const TRemoteWalkResult& Result);
    void GiveUp(const QString& Why);
    void Finish();

    TRemoteJobs& FSession;
    TRemoteWalk FWalk;
    int FBits = 0;
    bool FRecursive = false;
    QByteArray FHome;
    std::deque<TStep> FSteps;
    QByteArray FChanging; // the path whose SITE CHMOD runs, empty between commands
    QByteArray FWalking;  // the folder being read
    QStringList FRefused;
    bool FCutShort = false;
};
