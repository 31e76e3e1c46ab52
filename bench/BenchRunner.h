// TBenchRunner: drives one TStarFtp through a measured session: login, the action of the options
// repeated, QUIT. Each run is timed from the call that starts the operation to its completion event,
// checked (outcome, byte counts, and the contents when a reference is given) and printed as it ends;
// the median follows the last run. Everything runs on the engine's message loop, on the main thread.
#pragma once

#include "BenchOptions.h"
#include "ftp/Ftp.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>

class TBenchRunner {
public:
    explicit TBenchRunner(const TBenchOptions& Options);

    // Runs the whole session and returns the exit status: 0 when every run passed its checks.
    int Run();

private:
    struct TRunFigures {
        qint64 Bytes = 0;
        double Milliseconds = 0;
        qint64 Entries = -1; // listings only
    };

    void PrintHeader() const;
    void InstallHandlers();
    void LoggedIn();
    void DirectoryChanged();
    void StartRun();
    void RunDone();
    bool CheckRun(const TRunFigures& Figures, QByteArray& Why) const;
    bool CheckGet(qint64 Bytes, QByteArray& Why) const;
    bool CheckPut(qint64 Bytes, QByteArray& Why) const;
    void PrintRun(int Number, const TRunFigures& Figures) const;
    void PrintMedian() const;
    void Fail(const QByteArray& Why);
    QByteArray EngineFailure(const char* What) const;

    TBenchOptions FOptions;
    TStarFtp FFtp;
    QElapsedTimer FClock;
    QTimer FWatchdog;
    QList<TRunFigures> FRuns;
    qint64 FAnnouncedSize = -1; // the size the server announced for the running download
    int FLastErrorCode = -1;    // the last FtpError the engine reported
    bool FQuitting = false;
    int FStatus = 0;
};
