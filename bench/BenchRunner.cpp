/*
 * Runs the benchmark as a chain of engine events. Run sets up the engine, starts the login and
 * enters the message loop; after that the handlers carry the session on. A login leads to
 * StartRun, for a named directory by way of DirectoryChanged, and each completion reaches RunDone,
 * which checks and prints the run, then starts the next one or quits. A failure goes through Fail,
 * which sets FStatus and asks the loop to end.
 */
#include "BenchRunner.h"

#include "FileCompare.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Bytes per microsecond equal MB/s: 5,000,000 bytes in 250 ms are 5,000,000 / 250,000 = 20. A time
// of zero yields 0 instead of a division by zero.
double MegabytesPerSecond(qint64 Bytes, double Milliseconds) {
    return Milliseconds > 0 ? static_cast<double>(Bytes) / (Milliseconds * 1000.0) : 0.0;
}

qint64 LocalFileSize(const QByteArray& Path) {
    const QFileInfo info(QFile::decodeName(Path));
    return info.exists() ? info.size() : -1;
}

} // namespace

TBenchRunner::TBenchRunner(const TBenchOptions& Options) : FOptions(Options) {
    FWatchdog.setSingleShot(true);
    FWatchdog.setInterval(FOptions.TimeoutSeconds * 1000);
    QObject::connect(&FWatchdog, &QTimer::timeout, [this] { Fail("the operation timed out"); });
    // The handlers keep a pointer to this object, so it must stay in place as long as the engine
    // can raise events.
    InstallHandlers();
}

int TBenchRunner::Run() {
    PrintHeader();
    FFtp.SetFtpServer(FOptions.Host);
    FFtp.SetFtpPort(FOptions.Port);
    FFtp.SetUserName(FOptions.User);
    FFtp.SetUserPassword(FOptions.Password);
    FFtp.SetPassive(FOptions.Passive);
    FFtp.SetSecurity(FOptions.Security);
    FFtp.SetTlsVersion(FOptions.TlsVersion);
    FFtp.SetTrustedCertificates(FOptions.TrustedCertificates);
    // Binary, so that the byte counts can be compared with file sizes; a text transfer may change
    // line ends.
    FFtp.SetTransferMode(BinaryTransfer);
    FFtp.SetTimeOutConnect(30);
    FFtp.SetTimeOutArp(20);
    // Covers the login and a directory change; StartRun restarts it for each run.
    FWatchdog.start();
    // A login refused at once (no lookup to wait for) has already reported its error.
    if (!FFtp.Login() && !FFtp.LookupPending()) {
        Fail(EngineFailure("login could not start"));
        return FStatus;
    }
    const int loopStatus = RunMessageLoop();
    return FStatus != 0 ? FStatus : loopStatus;
}

void TBenchRunner::PrintHeader() const {
    const char* mode = FOptions.Passive ? "passive" : "active";
    const char* runs = FOptions.Runs == 1 ? "run" : "runs";
    switch (FOptions.Action) {
    case TBenchAction::baGet:
        std::printf("ftpbench: get %s -> %s, %s, %d %s\n", FOptions.Remote.constData(),
                    FOptions.Local.constData(), mode, FOptions.Runs, runs);
        break;
    case TBenchAction::baPut:
        std::printf("ftpbench: put %s -> %s, %s, %d %s\n", FOptions.Local.constData(),
                    FOptions.Remote.constData(), mode, FOptions.Runs, runs);
        break;
    case TBenchAction::baList:
        std::printf("ftpbench: list %s, %s, %d %s\n",
                    FOptions.Remote.isEmpty() ? "." : FOptions.Remote.constData(), mode, FOptions.Runs, runs);
        break;
    }
    // Flushed so that the line shows before a long transfer even when stdout is a pipe.
    std::fflush(stdout);
}

void TBenchRunner::InstallHandlers() {
    FFtp.OnFtpInfo = [this](TStarFtp*, FtpInfo Info, const QByteArray& AddInfo) {
        if (Info == ftpiTransferSize && FOptions.Action == TBenchAction::baGet)
            FAnnouncedSize = AddInfo.trimmed().toLongLong();
    };
    // Only remembers the code: the failure itself is told when a completion or quit event arrives,
    // and EngineFailure adds the code to that message.
    FFtp.OnFtpError = [this](TStarFtp*, FtpError Error, const QByteArray&) {
        FLastErrorCode = static_cast<int>(Error);
    };
    // A host that leaves a value empty makes the engine ask for it; the command line gave it all.
    FFtp.OnFtpNeedInfo = [](TStarFtp*, TFtpInfoNeeded, QByteArray&) {
    };
    FFtp.OnLoggedIn = [this](TStarFtp*) {
        LoggedIn();
    };
    FFtp.OnDirectoryChanged = [this](TStarFtp*) {
        DirectoryChanged();
    };
    FFtp.OnFileReceived = [this](TStarFtp*) {
        RunDone();
    };
    FFtp.OnFileStored = [this](TStarFtp*) {
        RunDone();
    };
    FFtp.OnListingDone = [this](TStarFtp*) {
        RunDone();
    };
    FFtp.OnFtpQuit = [this](TStarFtp*) {
        // A quit notice is the planned end only after RunDone has asked for it; before that it
        // means the session was lost.
        if (FQuitting)
            PostQuitMessage(FStatus);
        else
            Fail(EngineFailure("the session ended"));
    };
}

void TBenchRunner::LoggedIn() {
    if (!FFtp.Success()) {
        Fail(EngineFailure("login failed"));
        return;
    }
    // The directory is changed once, before the clock starts, so it is not part of a listing's
    // time.
    if (FOptions.Action == TBenchAction::baList && !FOptions.Remote.isEmpty())
        FFtp.ChangeDirectory(FOptions.Remote);
    else
        StartRun();
}

void TBenchRunner::DirectoryChanged() {
    if (!FFtp.Success()) {
        Fail(EngineFailure("cannot change to the directory " + FOptions.Remote));
        return;
    }
    StartRun();
}

void TBenchRunner::StartRun() {
    // Forgets the previous run's size; a run without an announcement would otherwise be checked
    // against the old one.
    FAnnouncedSize = -1;
    FWatchdog.start();
    FClock.start();
    switch (FOptions.Action) {
    case TBenchAction::baGet:
        FFtp.SetRemoteFile(FOptions.Remote);
        FFtp.SetLocalFile(FOptions.Local);
        FFtp.RetrieveFile(false);
        break;
    case TBenchAction::baPut:
        FFtp.SetRemoteFile(FOptions.Remote);
        FFtp.SetLocalFile(FOptions.Local);
        FFtp.StoreFile(false);
        break;
    case TBenchAction::baList:
        FFtp.GetListing();
        break;
    }
}

void TBenchRunner::RunDone() {
    TRunFigures figures;
    // Read first, so that the checks and the printing below do not count as transfer time.
    figures.Milliseconds = static_cast<double>(FClock.nsecsElapsed()) / 1e6;
    FWatchdog.stop();
    figures.Bytes = FFtp.BytesTransferred();
    if (FOptions.Action == TBenchAction::baList)
        figures.Entries = FFtp.DirectoryList().size() + FFtp.FileList().size();
    if (!FFtp.Success()) {
        Fail(EngineFailure("the operation failed"));
        return;
    }
    QByteArray why;
    if (!CheckRun(figures, why)) {
        Fail(why);
        return;
    }
    FRuns.append(figures);
    PrintRun(static_cast<int>(FRuns.size()), figures);
    if (FRuns.size() < FOptions.Runs) {
        // Called from inside the engine's completion event, so the engine must accept a new
        // operation there.
        StartRun();
        return;
    }
    PrintMedian();
    // Must be set before Quit, or the quit notice would count as a lost session. The watchdog runs
    // again because a server that never answers QUIT could keep the loop alive; that timeout makes
    // the exit status 1 although the runs passed.
    FQuitting = true;
    FWatchdog.start();
    FFtp.Quit();
}

bool TBenchRunner::CheckRun(const TRunFigures& Figures, QByteArray& Why) const {
    switch (FOptions.Action) {
    case TBenchAction::baGet:
        return CheckGet(Figures.Bytes, Why);
    case TBenchAction::baPut:
        return CheckPut(Figures.Bytes, Why);
    case TBenchAction::baList:
        if (FOptions.ExpectEntries >= 0 && Figures.Entries != FOptions.ExpectEntries) {
            Why = "the listing yielded " + QByteArray::number(Figures.Entries) + " names, expected " +
                  QByteArray::number(FOptions.ExpectEntries);
            return false;
        }
        return true;
    }
    return true;
}

// Goes from cheap to costly: announced size, size on disk, then the full contents. The disk size
// can only match if the engine has flushed the file before its completion event.
bool TBenchRunner::CheckGet(qint64 Bytes, QByteArray& Why) const {
    if (FAnnouncedSize >= 0 && Bytes != FAnnouncedSize) {
        Why = "received " + QByteArray::number(Bytes) + " bytes, the server announced " +
              QByteArray::number(FAnnouncedSize);
        return false;
    }
    const qint64 written = LocalFileSize(FOptions.Local);
    if (written != Bytes) {
        Why = "received " + QByteArray::number(Bytes) + " bytes, the local file holds " +
              QByteArray::number(written);
        return false;
    }
    if (!FOptions.Verify.isEmpty() && !SameFileContents(FOptions.Local, FOptions.Verify, Why)) {
        Why = "download differs from " + FOptions.Verify + ": " + Why;
        return false;
    }
    return true;
}

bool TBenchRunner::CheckPut(qint64 Bytes, QByteArray& Why) const {
    const qint64 size = LocalFileSize(FOptions.Local);
    if (Bytes != size) {
        Why = "sent " + QByteArray::number(Bytes) + " bytes of a file of " + QByteArray::number(size);
        return false;
    }
    if (FOptions.VerifyRoot.isEmpty())
        return true;
    // Remote is appended as given, so a relative name fits only when the login directory is
    // VerifyRoot itself.
    const QByteArray stored = FOptions.VerifyRoot + '/' + FOptions.Remote;
    if (!SameFileContents(FOptions.Local, stored, Why)) {
        Why = "stored file " + stored + " differs: " + Why;
        return false;
    }
    return true;
}

void TBenchRunner::PrintRun(int Number, const TRunFigures& Figures) const {
    std::printf("run %d: %lld bytes", Number, static_cast<long long>(Figures.Bytes));
    if (Figures.Entries >= 0)
        std::printf(", %lld entries", static_cast<long long>(Figures.Entries));
    std::printf(", %.1f ms, %.1f MB/s\n", Figures.Milliseconds,
                MegabytesPerSecond(Figures.Bytes, Figures.Milliseconds));
    std::fflush(stdout);
}

// The median of the times; the bytes are those of the run that holds it (for an even count, of the
// first of the two middle runs, whose times are averaged).
void TBenchRunner::PrintMedian() const {
    QList<TRunFigures> sorted = FRuns;
    std::sort(sorted.begin(), sorted.end(),
              [](const TRunFigures& a, const TRunFigures& b) { return a.Milliseconds < b.Milliseconds; });
    // Needs at least one run, which the limits on -n ensure. Five runs give index 2; four give
    // index 1, averaged with index 2: times of 10, 20, 40 and 80 ms make 30, with the bytes of the
    // 20 ms run.
    const qsizetype middle = (sorted.size() - 1) / 2;
    TRunFigures median = sorted[middle];
    if (sorted.size() % 2 == 0)
        median.Milliseconds = (sorted[middle].Milliseconds + sorted[middle + 1].Milliseconds) / 2;
    std::printf("median: %lld bytes, %.1f ms, %.1f MB/s\n", static_cast<long long>(median.Bytes),
                median.Milliseconds, MegabytesPerSecond(median.Bytes, median.Milliseconds));
    std::fflush(stdout);
}

// The first failure is the one told; what follows from it (a fatal error raises two quit notices)
// adds nothing.
void TBenchRunner::Fail(const QByteArray& Why) {
    // A nonzero FStatus marks a failure already told. Fail returns to its caller, so a handler
    // that calls it must return too rather than start another operation.
    if (FStatus != 0)
        return;
    std::fprintf(stderr, "ftpbench: %s\n", Why.constData());
    FStatus = EXIT_FAILURE;
    FWatchdog.stop();
    PostQuitMessage(FStatus);
}

QByteArray TBenchRunner::EngineFailure(const char* What) const {
    QByteArray text(What);
    if (FLastErrorCode >= 0)
        text += " (engine error " + QByteArray::number(FLastErrorCode) + ")";
    return text;
}
