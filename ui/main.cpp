// ftpquay: the desktop FTP client. Sets the application's title and help file, creates the main window
// and the input dialog, and runs the message loop until the window closes or posts the quit.
#include "net/MessageLoop.h"
#include "ui/Application.h"
#include "ui/Ftpinput.h"
#include "ui/Ftpmain.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication Application(argc, argv);
    SetApplicationTitle(QStringLiteral("FTP - Quayrell"));
    SetApplicationHelpFile(QStringLiteral("ftpquay.html"));

    TInputForm InputForm;
    TForm1 Form1(InputForm);
    Form1.show();
    return RunMessageLoop();
}
