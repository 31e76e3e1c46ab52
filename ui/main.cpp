// ftpquay: the desktop FTP client. Reads the command line, then sets the application's title, version
// and help file, creates the main window and the input dialog, connects to the command line's server
// if it names one, and runs the message loop until the window closes or posts the quit.
#include "net/MessageLoop.h"
#include "ui/Application.h"
#include "ui/CommandLine.h"
#include "ui/Ftpinput.h"
#include "ui/Ftpmain.h"
#include "ui/Version.h"

#include <QApplication>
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

    TInputForm InputForm;
    TForm1 Form1(InputForm);
    Form1.show();
    // Once the loop runs, so that the window is on the screen before the first question.
    if (Command.Address)
        QTimer::singleShot(0, &Form1, [&Form1, &Command] { Form1.ConnectToAddress(*Command.Address); });
    return RunMessageLoop();
}
