// Fuzz target for the control path: the fuzzer's bytes are what a server says, fed to a real engine
// over loopback. The input is cut at every "\n~~\n" into pieces: the first is what the data
// connection carries, each further piece is sent, as it stands, in answer to the next command line
// the engine sends, or after a short pause without one (a reply piece that is no whole reply leaves
// the engine waiting); when the pieces run out the server closes the connection. The engine logs in,
// lists and downloads (active mode, so the server opens the data connection to the PORT address).
//
// Checked on every run, besides crashes and sanitizer reports: the engine ends within its time-outs
// (never a hang); a listing reported as a success holds every line the data connection brought; a
// download reported as a success left exactly the data connection's bytes on disk.
#include "ftp/Ftp.h"
#include "support/PosixSocket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Longer than the engine's one-second reply time-out plus the quit grace: a run that takes this long
// is a hang.
constexpr qint64 HangMs = 6000;
// A server that heard nothing for this long says its next piece anyway.
constexpr qint64 PauseMs = 30;

void Fail(const char* why) {
    std::fprintf(stderr, "invariant broken: %s\n", why);
    std::abort();
}

QCoreApplication& Application() {
    static int argc = 1;
    static char name[] = "fuzz_control";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The server side: one control connection, answered piece by piece, and the data connection it opens
// to the last PORT address when the engine asks for LIST or RETR.
class PieceServer {
public:
    PieceServer(QList<QByteArray> Replies, QByteArray Data)
        : FReplies(std::move(Replies)), FData(std::move(Data)) {}

    quint16 Port() const { return FListener.localPort(); }

    // One round: accept, read command lines, answer them.
    void Step() {
        if (!FControl.isValid() && !FClosed) {
            FControl = FListener.accept();
            if (FControl.isValid())
                Answer(); // the greeting is the first piece
            return;
        }
        if (FClosed)
            return;
        const QByteArray Received = FControl.receiveAvailable();
        if (Received.isEmpty() && FQuiet.elapsed() > PauseMs)
            Answer();
        if (FClosed)
            return;
        if (!Received.isEmpty())
            FQuiet.start();
        FPending += Received;
        for (qsizetype End; (End = FPending.indexOf("\r\n")) >= 0;) {
            const QByteArray Line = FPending.left(End);
            FPending.remove(0, End + 2);
            if (Line.startsWith("PORT "))
                FPortLine = Line.mid(5);
            if (Line.endsWith("LIST") || Line.startsWith("RETR "))
                SendData();
            Answer();
            if (FClosed)
                return;
        }
    }

    // The data connection could not take all its bytes, so what the engine got is not known.
    bool DataCut() const { return FDataCut; }

private:
    void Answer() {
        FQuiet.start();
        if (FNext >= FReplies.size()) {
            FControl.close();
            FClosed = true;
            return;
        }
        FControl.sendAll(FReplies[FNext++], 200);
    }

    void SendData() {
        const QList<QByteArray> Fields = FPortLine.split(',');
        if (Fields.size() != 6)
            return;
        const auto DataPort = static_cast<quint16>(Fields[4].toInt() * 256 + Fields[5].toInt());
        PosixSocket Data = PosixSocket::connectTo("127.0.0.1", DataPort);
        if (!Data.isValid() || !Data.waitWritable(200) || Data.pendingError() != 0)
            return;
        FDataCut = FDataCut || !Data.sendAll(FData, 500);
        Data.close();
    }

    PosixSocket FListener = PosixSocket::listenLoopback();
    PosixSocket FControl;
    QList<QByteArray> FReplies;
    QByteArray FData;
    QByteArray FPending;
    QByteArray FPortLine;
    qsizetype FNext = 0;
    bool FClosed = false;
    bool FDataCut = false;
    QElapsedTimer FQuiet;
};

int CountLines(const QByteArray& Data) {
    return static_cast<int>(Data.count("\r\n"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Bytes, std::size_t Size) {
    Application();
    const QByteArray Input(reinterpret_cast<const char*>(Bytes), static_cast<qsizetype>(Size));
    QList<QByteArray> Pieces;
    for (qsizetype Start = 0;;) {
        const qsizetype End = Input.indexOf("\n~~\n", Start);
        Pieces.append(Input.mid(Start, End < 0 ? -1 : End - Start));
        if (End < 0)
            break;
        Start = End + 4;
    }
    const QByteArray Data = Pieces.takeFirst();
    PieceServer Server(Pieces, Data);
    QTemporaryDir Dir;
    const QByteArray Local = QFile::encodeName(Dir.filePath("download.bin"));

    TStarFtp Ftp;
    Ftp.SetTimeOutReply(1);
    Ftp.SetFtpServer("127.0.0.1");
    Ftp.SetFtpPort(Server.Port());
    Ftp.SetUserName("joe");
    Ftp.SetUserPassword("secret");
    Ftp.SetRemoteFile("file.bin");
    Ftp.SetLocalFile(Local);
    int ListingLines = 0;
    bool Over = false;
    Ftp.OnFtpInfo = [&](TStarFtp*, FtpInfo Info, const QByteArray&) {
        if (Info == ftpiListingLine)
            ++ListingLines;
    };
    Ftp.OnFtpQuit = [&](TStarFtp*) {
        Over = true;
    };
    Ftp.OnLoggedIn = [&](TStarFtp* Sender) {
        Sender->GetListing();
    };
    Ftp.OnListingDone = [&](TStarFtp* Sender) {
        if (Sender->Success() && !Server.DataCut() && ListingLines != CountLines(Data))
            Fail("a listing reported as a success lost lines");
        Sender->RetrieveFile(false);
    };
    Ftp.OnFileReceived = [&](TStarFtp* Sender) {
        if (Sender->Success() && !Server.DataCut()) {
            QFile File(QFile::decodeName(Local));
            if (!File.open(QIODevice::ReadOnly) || File.readAll() != Data)
                Fail("a download reported as a success does not have its bytes on disk");
        }
        Over = true;
    };
    Ftp.Login();

    QElapsedTimer Clock;
    Clock.start();
    while (!Over) {
        if (Clock.elapsed() > HangMs)
            Fail("the engine hung");
        Server.Step();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return 0;
}
