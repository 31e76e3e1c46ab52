// runnerbench: the window's transfer queue without the window. It logs in, lists the server's current
// directory as the remote pane does, then puts the named entries into the queue exactly as the copy
// buttons would (a folder with everything in it) and lets the queue's runner move them over one
// browsing session; or it lists a folder again and again as a user browsing it would. It exits 0 only
// when every row of the queue ended done (or every listing held the expected names), so a latency
// rig can time the whole command and trust its result. Qt Core only; bench/README.md has the details.
#include "ftp/Ftp.h"
#include "ui/jobs/LocalWalk.h"
#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/RunnerSessions.h"
#include "ui/jobs/TransferItems.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/jobs/TransferRunner.h"
#include "ui/texts/EntryNames.h"
#include "ui/texts/FtpMessages.h"
#include "ui/texts/ReplyPath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace {

const char* const Usage =
    "usage: runnerbench [options] HOST[:PORT] USER PASSWORD get NAME... LOCALDIR\n"
    "       runnerbench [options] HOST[:PORT] USER PASSWORD put LOCALPATH...\n"
    "       runnerbench [options] HOST[:PORT] USER PASSWORD list DIR\n"
    "  get: the remote files or folders NAME of the login directory, into LOCALDIR\n"
    "  put: the local files or folders, into the login directory under their own names\n"
    "  list: DIR entered once, then listed -n times\n"
    "options:\n"
    "  --active           active (PORT) data connections; passive is the default, as in the window\n"
    "  --sessions N       how many connections the queue runs on, 1 to 10 (default 1)\n"
    "  -n N               list: how many listings (default 1)\n"
    "  --expect-entries N list: each listing must hold N names\n"
    "  --timeout SECONDS  the most the whole run may take (default 3600)\n"
    "  --trace            the dialogue with the server on standard error, each line with the\n"
    "                     milliseconds since the start (the password masked)\n";

enum TRunnerAction : std::uint8_t { raGet, raPut, raList };

struct TRunnerOptions {
    QByteArray Host;
    std::uint16_t Port = 21;
    QByteArray User;
    QByteArray Password;
    TRunnerAction Action = raGet;
    QList<QByteArray> Names; // get: remote names; put: local paths; list: the folder
    QByteArray LocalDir;     // get only
    bool Passive = true;
    int Sessions = 1;
    int Listings = 1;
    int ExpectEntries = -1;
    int TimeoutSeconds = 3600;
    bool Trace = false;
};

bool ParseCount(const char* Text, int Min, int& Value) {
    char* End = nullptr;
    const long Parsed = std::strtol(Text, &End, 10);
    if (End == Text || *End != '\0' || Parsed < Min || Parsed > 1000000)
        return false;
    Value = static_cast<int>(Parsed);
    return true;
}

std::optional<TRunnerOptions> ParseOptions(int argc, char** argv) {
    TRunnerOptions Options;
    QList<QByteArray> Words;
    for (int i = 1; i < argc; ++i) {
        const QByteArray Arg = argv[i];
        const bool HasValue = i + 1 < argc;
        if (Arg == "--active") {
            Options.Passive = false;
        } else if (Arg == "--trace") {
            Options.Trace = true;
        } else if (Arg == "--sessions" && HasValue) {
            if (!ParseCount(argv[++i], 1, Options.Sessions) || Options.Sessions > 10)
                return std::nullopt;
        } else if (Arg == "-n" && HasValue) {
            if (!ParseCount(argv[++i], 1, Options.Listings))
                return std::nullopt;
        } else if (Arg == "--expect-entries" && HasValue) {
            if (!ParseCount(argv[++i], 0, Options.ExpectEntries))
                return std::nullopt;
        } else if (Arg == "--timeout" && HasValue) {
            if (!ParseCount(argv[++i], 1, Options.TimeoutSeconds))
                return std::nullopt;
        } else if (Arg.startsWith('-') && Arg.size() > 1) {
            return std::nullopt;
        } else {
            Words.append(Arg);
        }
    }
    if (Words.size() < 5)
        return std::nullopt;
    const QByteArray Server = Words.takeFirst();
    const qsizetype Colon = Server.lastIndexOf(':');
    Options.Host = Colon < 0 ? Server : Server.left(Colon);
    if (Colon >= 0) {
        int Port = 0;
        if (!ParseCount(Server.mid(Colon + 1).constData(), 1, Port) || Port > 65535)
            return std::nullopt;
        Options.Port = static_cast<std::uint16_t>(Port);
    }
    Options.User = Words.takeFirst();
    Options.Password = Words.takeFirst();
    const QByteArray Verb = Words.takeFirst();
    if (Verb == "get" && Words.size() >= 2) {
        Options.Action = raGet;
        Options.LocalDir = Words.takeLast();
    } else if (Verb == "put" && !Words.isEmpty()) {
        Options.Action = raPut;
    } else if (Verb == "list" && Words.size() == 1) {
        Options.Action = raList;
    } else {
        return std::nullopt;
    }
    Options.Names = Words;
    if (Options.Host.isEmpty())
        return std::nullopt;
    return Options;
}

// One browsing session with the queue and its runner on it, wired as the window wires them: the
// window's part (the remote pane's directory and listing, the question about an existing target, the
// messages) is played here.
class TRunnerBench {
public:
    explicit TRunnerBench(TRunnerOptions Options) : FOptions(std::move(Options)) {
        FWatchdog.setSingleShot(true);
        FWatchdog.setInterval(FOptions.TimeoutSeconds * 1000);
        QObject::connect(&FWatchdog, &QTimer::timeout, [this] {
            Fail(QStringLiteral("the run took longer than %1 seconds").arg(FOptions.TimeoutSeconds));
            // The engine is stopped where it stands: a server that hangs must not keep the rig waiting.
            QCoreApplication::exit(EXIT_FAILURE);
        });
        Wire();
    }

    int Run() {
        FFtp.SetFtpServer(FOptions.Host);
        FFtp.SetFtpPort(FOptions.Port);
        FFtp.SetUserName(FOptions.User);
        FFtp.SetUserPassword(FOptions.Password);
        FFtp.SetPassive(FOptions.Passive);
        FFtp.SetSecurity(ftpsecPlain);
        FFtp.SetTransferMode(BinaryTransfer);
        FFtp.SetServerType(ftpstAutoDetect);
        FFtp.SetTimeOutConnect(30);
        FFtp.SetTimeOutArp(20);
        FWatchdog.start();
        FClock.start();
        if (!FFtp.Login() && !FFtp.LookupPending()) {
            Fail(QStringLiteral("the login could not start"));
            return EXIT_FAILURE;
        }
        const int Status = QCoreApplication::exec();
        return FFailed ? EXIT_FAILURE : Status;
    }

private:
    void Wire() {
        FFtp.OnFtpInfo = [this](TStarFtp*, FtpInfo Info, const QByteArray& AddInfo) {
            FJobs.NoteInfo(Info, AddInfo);
            if (FOptions.Trace && (Info == ftpiSent || Info == ftpiReceived))
                Trace("0 ", (Info == ftpiSent ? "> " : "< ") + AddInfo);
            // The remote pane's directory is the one the listing's PWD names: the next 257 after it, as
            // PWD goes out in one write with the commands after it.
            if (Info == ftpiSent && AddInfo.startsWith("PWD"))
                FAwaitingPwd = true;
            else if (const auto Path = PathOf257Reply(AddInfo);
                     Info == ftpiReceived && Path && FAwaitingPwd && !FJobs.JobRunning()) {
                FListedDirectory = *Path;
                FAwaitingPwd = false;
            }
        };
        FFtp.OnFtpError = [this](TStarFtp*, FtpError Error, const QByteArray& AddInfo) {
            const QString Message = FtpErrorMessage(Error, DisplayName(AddInfo), FFtp.TimeOutReply());
            // A queued row's error lands in its row, and the run's end reports it.
            if (!FJobs.NoteError(Error, Message))
                Fail(Message);
        };
        FFtp.OnLoggedIn = [this](TStarFtp*) {
            if (!FFtp.Success()) {
                Fail(QStringLiteral("the login failed: ") + QString::fromUtf8(FJobs.LastReply()));
                return Quit();
            }
            if (FOptions.Action == raList)
                FFtp.ChangeDirectory(FOptions.Names.first());
            else
                FFtp.GetListing();
        };
        FJobs.OnPassive = [this] {
            return FOptions.Passive;
        };
        FSessions.OnPassive = [this] {
            return FOptions.Passive;
        };
        FSessions.OnLog = [this](int Session, const QByteArray& Text) {
            if (FOptions.Trace)
                Trace(QByteArray::number(Session) + ' ', Text);
        };
        FJobs.OnDirectoryChanged = [this](TStarFtp*) {
            if (!FFtp.Success()) {
                Fail(QStringLiteral("cannot enter the folder: ") + QString::fromUtf8(FJobs.LastReply()));
                return Quit();
            }
            FFtp.GetListing();
        };
        FJobs.OnListingDone = [this](TStarFtp*) {
            ListingDone();
        };
        FJobs.OnFtpQuit = [this](TStarFtp*) {
            if (!FQuitting)
                Fail(QStringLiteral("the connection was closed"));
            QCoreApplication::exit(FFailed ? EXIT_FAILURE : EXIT_SUCCESS);
        };
        FRunner.OnListedDirectory = [this] {
            return FListedDirectory;
        };
        FRunner.OnListedEntries = [this] {
            return FListed;
        };
        // As in the window, a run that ends while the local walk still brings rows waits for them.
        FRunner.OnRunEnded = [this](bool) {
            if (!FLocalWalk.Walking())
                RunEnded();
        };
        FLocalWalk.OnRows = [this](const QList<TTransferItem>& Rows) {
            FQueue.Add(Rows);
        };
        FLocalWalk.OnIdle = [this] {
            if (!FQueue.Active())
                RunEnded();
        };
        // Every run starts on an empty target; an existing one means the rig is wrong, so the row is
        // skipped and the run fails rather than overwrite or merge into it unnoticed.
        FQueue.OnConflict = [](const TTransferItem&, std::int64_t, bool, bool&) {
            return caSkip;
        };
    }

    void ListingDone() {
        if (!FFtp.Success()) {
            Fail(QStringLiteral("the listing failed: ") + QString::fromUtf8(FJobs.LastReply()));
            return Quit();
        }
        if (FOptions.Action == raList)
            return ListingRound();
        FListed.clear();
        for (const TFtpListEntry& Entry : FFtp.Entries())
            FListed.insert(Entry.Name, {Entry.IsDir, Entry.Size, Entry.Modified});
        if (FQueue.rowCount() == 0)
            StartQueue();
    }

    void ListingRound() {
        const qsizetype Names = FFtp.Entries().size();
        if (FOptions.ExpectEntries >= 0 && Names != FOptions.ExpectEntries) {
            Fail(QStringLiteral("listing %1 held %2 names, not %3")
                     .arg(FListingsDone + 1)
                     .arg(Names)
                     .arg(FOptions.ExpectEntries));
            return Quit();
        }
        if (++FListingsDone < FOptions.Listings)
            return FFtp.GetListing();
        std::printf("runnerbench: %d listings of %s, %lld names each\n", FListingsDone,
                    FOptions.Names.first().constData(), static_cast<long long>(Names));
        Quit();
    }

    // The rows the copy buttons would queue for the names, from the listed directory: downloads at
    // once, uploads as the local walk finds them. The queue's sessions log in as the browsing one did.
    void StartQueue() {
        TSessionLogin Login;
        Login.Host = FOptions.Host;
        Login.Port = FOptions.Port;
        Login.Security = ftpsecPlain;
        Login.User = FOptions.User;
        Login.Password = FOptions.Password;
        Login.TimeOutReply = FFtp.TimeOutReply();
        FSessions.SetLogin(Login);
        FRunner.SetSessionLimit(FOptions.Sessions);
        if (FOptions.Action == raPut) {
            QList<TUploadChoice> Choices;
            for (const QByteArray& Path : FOptions.Names)
                Choices.append({Path, FileNamePart(Path), FListedDirectory});
            return FLocalWalk.Walk(Choices);
        }
        QList<TTransferItem> Items;
        for (const QByteArray& Name : FOptions.Names) {
            const auto Entry = FListed.constFind(Name);
            if (Entry == FListed.cend()) {
                Fail(QStringLiteral("%1 is not in the remote listing").arg(DisplayName(Name)));
                return Quit();
            }
            Items.append(DownloadItem(Entry->IsDir, Entry->Size,
                                      JoinPath(FOptions.LocalDir, LocalNameFor(Name)), Name));
            Items.last().RemoteHome = FListedDirectory;
        }
        FQueue.Add(Items);
    }

    void RunEnded() {
        if (std::exchange(FRunOver, true))
            return;
        int Done = 0;
        std::int64_t Bytes = 0;
        for (int Row = 0; Row < FQueue.rowCount(); ++Row) {
            const TTransferItem& Item = FQueue.Item(Row);
            if (Item.State == tsDone) {
                ++Done;
                Bytes += Item.Moved;
                continue;
            }
            Fail(QStringLiteral("%1: %2").arg(DisplayName(Item.RemoteName),
                                              FQueue.data(FQueue.index(Row, qcOutcome)).toString()));
        }
        std::printf("runnerbench: %d of %d rows done, %lld bytes\n", Done,
                    static_cast<int>(FQueue.rowCount()), static_cast<long long>(Bytes));
        Quit();
    }

    // QUIT, and the exit once the engine reports the connection gone; at once when it is gone already.
    void Quit() {
        FQuitting = true;
        FSessions.Forget();
        std::fflush(stdout);
        if (FFtp.Connected())
            FFtp.Quit();
        else
            QCoreApplication::exit(FFailed ? EXIT_FAILURE : EXIT_SUCCESS);
    }

    // One line per line of the dialogue, after the session's number (0: the browsing session); the
    // engine also reports empty reads.
    void Trace(const QByteArray& Session, const QByteArray& Text) {
        for (const QByteArray& Line : Text.split('\n')) {
            const QByteArray Trimmed = Line.trimmed();
            if (!Trimmed.isEmpty())
                std::fprintf(stderr, "%7lld %s%s\n", static_cast<long long>(FClock.elapsed()),
                             Session.constData(), Trimmed.constData());
        }
    }

    void Fail(const QString& Message) {
        FFailed = true;
        std::fprintf(stderr, "runnerbench: %s\n", qPrintable(Message));
    }

    TRunnerOptions FOptions;
    TStarFtp FFtp;
    TRemoteJobs FJobs{FFtp};
    TTransferQueue FQueue;
    TRunnerSessions FSessions;
    TTransferRunner FRunner{FQueue, FSessions};
    TLocalWalk FLocalWalk;
    QTimer FWatchdog;
    QElapsedTimer FClock;
    QByteArray FListedDirectory;
    TRemoteFolder FListed;
    bool FAwaitingPwd = false;
    bool FQuitting = false;
    bool FFailed = false;
    bool FRunOver = false;
    int FListingsDone = 0;
};

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            return EXIT_SUCCESS;
        }
    }
    std::optional<TRunnerOptions> Options = ParseOptions(argc, argv);
    if (!Options) {
        std::fputs(Usage, stderr);
        return 2;
    }
    QCoreApplication App(argc, argv);
    TRunnerBench Bench(std::move(*Options));
    return Bench.Run();
}
