// windowbench: measures the real main window, offscreen, while the engine works under it: the
// longest stall of the event loop (the largest gap between ticks of a 10 ms timer) during a transfer,
// the time from the listing command until both remote lists show the listing, and the peak resident
// memory.
//
//   QT_QPA_PLATFORM=offscreen windowbench [--passive] HOST:PORT USER PASSWORD get REMOTE LOCAL
//   QT_QPA_PLATFORM=offscreen windowbench [--passive] HOST:PORT USER PASSWORD put LOCAL REMOTE
//   QT_QPA_PLATFORM=offscreen windowbench [--passive] [--folders] HOST:PORT USER PASSWORD list DIR
//
// With --folders DIR holds folders, and a listing counts only once the folder list shows every one of
// them (and ".." on top when the listing has none).
//
// It sets the engine's properties and starts its operations directly, so every event goes through
// the window's own handlers (log, progress, lists) as after a click. One line of results,
// "key=value" pairs, then exit status 0, or 1 when the operation failed.
#include "ftp/Ftp.h"
#include "ui/views/FileView.h"
#include "ui/views/FolderView.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

// Peak resident set size of this process so far, in KiB (VmHWM).
long PeakResidentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Runs the loop until `done` holds (or a minute has passed), keeping the largest gap between ticks of a
// 10 ms timer.
qint64 RunMeasuringStalls(const std::function<bool()>& done) {
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 largest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        largest = std::max(largest, now - last);
        last = now;
        if (done() || now > 60000)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return largest;
}

int Usage() {
    std::fprintf(stderr, "usage: windowbench [--passive] [--folders] HOST:PORT USER PASSWORD get REMOTE "
                         "LOCAL|put LOCAL REMOTE|list DIR\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    bool passive = false;
    bool folders = false;
    while (!args.isEmpty() && args.first().startsWith("--")) {
        const QString option = args.takeFirst();
        if (option == "--passive")
            passive = true;
        else if (option == "--folders")
            folders = true;
        else
            return Usage();
    }
    if (args.size() < 5 || (folders && args[3] != "list"))
        return Usage();
    const QString hostPort = args[0];
    const QString verb = args[3];
    if ((verb == "list" && args.size() != 5) || (verb != "list" && args.size() != 6) ||
        (verb != "get" && verb != "put" && verb != "list"))
        return Usage();

    TInputForm inputForm;
    TForm1 form(inputForm);
    form.resize(1280, 800);
    form.show();
    TStarFtp& ftp = *form.Ftp1;
    form.PassiveCheckBox->setChecked(passive);
    ftp.SetFtpServer(hostPort.section(':', 0, 0).toUtf8());
    ftp.SetFtpPort(static_cast<std::uint16_t>(hostPort.section(':', 1, 1).toUInt()));
    ftp.SetUserName(args[1].toUtf8());
    ftp.SetUserPassword(args[2].toUtf8());
    ftp.SetPassive(passive);

    bool finished = false;

    // Log in; the window asks for the first listing itself once logged in.
    ftp.Login();
    RunMeasuringStalls([&] { return ftp.Connected() && !ftp.Busy() && form.ListBox1->count() > 0; });
    if (!ftp.Connected()) {
        std::fprintf(stderr, "windowbench: login failed\n");
        return 1;
    }

    QElapsedTimer clock;
    qint64 stall = 0;
    if (verb == "list") {
        const auto listsFilling = [&] {
            return form.ListBox1->Entries()->Filling() || form.ListBox2->Entries()->Filling();
        };
        // The window lists DIR itself after the CWD: that listing must have shown before the measured one.
        ftp.ChangeDirectory(args[4].toUtf8());
        RunMeasuringStalls([&] { return (!ftp.Busy() && !listsFilling()) || !ftp.Connected(); });
        ftp.OnListingDone = [&, inner = ftp.OnListingDone](TStarFtp* sender) {
            inner(sender);
            finished = true;
        };
        clock.start();
        ftp.GetListing();
        // Both lists take a large listing in slices after the listing's end: done when both show it.
        stall = RunMeasuringStalls([&] { return (finished && !listsFilling()) || !ftp.Connected(); });
        const qint64 ms = clock.elapsed();
        const QList<QByteArray>& listed = ftp.DirectoryList();
        const qsizetype folderRows = listed.size() + (listed.contains("..") ? 0 : 1);
        const bool foldersShown = !folders || (listed.size() > 0 && form.ListBox1->count() == folderRows);
        std::printf(
            "op=list entries=%lld directories=%d detail_rows=%d ms=%lld stall_ms=%lld peak_rss_kib=%ld\n",
            static_cast<long long>(ftp.Entries().size()), form.ListBox1->count(), form.ListBox2->count(),
            static_cast<long long>(ms), static_cast<long long>(stall), PeakResidentKiB());
        if (!foldersShown)
            std::fprintf(stderr, "windowbench: the folder list shows %d rows of %lld\n",
                         form.ListBox1->count(), static_cast<long long>(folderRows));
        return ftp.Success() && foldersShown ? 0 : 1;
    }

    const bool get = verb == "get";
    ftp.SetRemoteFile((get ? args[4] : args[5]).toUtf8());
    ftp.SetLocalFile(QFile::encodeName(get ? args[5] : args[4]));
    // Taken before the window's own handler runs: after an upload it asks for a new listing at once.
    bool succeeded = false;
    double bytes = 0;
    TNotifyEvent& completion = get ? ftp.OnFileReceived : ftp.OnFileStored;
    completion = [&, inner = completion](TStarFtp* sender) {
        succeeded = sender->Success();
        bytes = sender->BytesTransferred();
        inner(sender);
        finished = true;
    };
    clock.start();
    if (get)
        ftp.RetrieveFile(false);
    else
        ftp.StoreFile(false);
    stall = RunMeasuringStalls([&] { return finished || !ftp.Connected(); });
    const qint64 ms = clock.elapsed();
    std::printf("op=%s bytes=%.0f ms=%lld mb_s=%.1f stall_ms=%lld peak_rss_kib=%ld\n", get ? "get" : "put",
                bytes, static_cast<long long>(ms), ms > 0 ? bytes / 1e6 / (ms / 1000.0) : 0.0,
                static_cast<long long>(stall), PeakResidentKiB());
    return succeeded ? 0 : 1;
}
