// ftpquay: the desktop FTP client. Reads the command line, then sets the application's title, version,
// help file, desktop file name and icon, creates the main window and the input dialog, gives the window what
// it remembered from the last run, connects to the command line's server if it names one, runs the message
// loop until the window closes or posts the quit, and stores what the window remembers.
#include "net/MessageLoop.h"
#include "ui/Version.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/Settings.h"
#include "ui/jobs/QueueStore.h"
#include "ui/texts/CommandLine.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <cstdio>

namespace {

// The command line is read under a plain core application, so that --help, --version and a wrong
// argument answer on a terminal without a display, where the window's application would abort.
TCommandLine ReadCommandLine(int& argc, char* argv[]) {
    QCoreApplication Reader(argc, argv);
    return ParseCommandLine(QCoreApplication::arguments());
}

} // namespace

int main(int argc, char* argv[]) {
    const TCommandLine Command = ReadCommandLine(argc, argv);
    switch (Command.Action) {
    case claHelp:
    case claVersion:
        std::fputs(Command.Text.toLocal8Bit().constData(), stdout);
        return 0;
    case claError:
        std::fprintf(stderr, "%s\n", Command.Text.toLocal8Bit().constData());
        return CommandLineErrorStatus;
    case claStart:
        break;
    }

    QApplication Application(argc, argv);
    SetApplicationTitle(QStringLiteral("FTP - Quayrell"));
    QCoreApplication::setApplicationVersion(QLatin1String(FtpquayVersion));
    SetApplicationHelpFile(QStringLiteral("ftpquay.html"));
    QCoreApplication::setOrganizationName(QLatin1String(SettingsOrganization));
    // The desktop entry's name: docks and the Wayland compositor find the icon and the entry by it.
    QGuiApplication::setDesktopFileName(QLatin1String(FtpquayAppId));
    QApplication::setWindowIcon(ApplicationIcon());

    TInputForm InputForm;
    TForm1 Form1(InputForm);
    const std::unique_ptr<QSettings> Settings = OpenSettings();
    Form1.LoadSettings(*Settings);
    Form1.KeepQueueIn(TQueueStore::DefaultPath(QLatin1String(SettingsApplication)));
    Form1.show();
    // Once the loop runs, so that the window is on the screen before the first question.
    if (Command.Address)
        QTimer::singleShot(0, &Form1, [&Form1, &Command] { Form1.ConnectToAddress(*Command.Address); });
    const int Status = RunMessageLoop();
    // Here rather than in the close event: a window closed in the middle of a session ends the loop
    // only once the engine has quit, and either way the window is still there to be asked.
    Form1.SaveSettings(*Settings);
    return Status;
}
