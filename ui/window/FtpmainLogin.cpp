// The login's questions: the host, user, password and account the engine asks for when it was not
// given them, and the rules that make the questions safe to answer. The input dialog hands back its
// text on Ok and Cancel alike; here Cancel, Escape or the close box end the attempt, and nothing more
// of the login goes out (the engine stops once Quit is called from its question, ftp/Ftp.h). A password
// the server refuses is asked again, host and user kept, up to PasswordTries times: the engine has
// closed the session by then, so the login connects again and asks only the password.
#include "ftp/Ftp.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/texts/HostAnswer.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QMetaObject>
#include <QPlainTextEdit>

namespace {

QString QuestionCaption(TFtpInfoNeeded Need) {
    switch (Need) {
    case ftpniHost:
        return QStringLiteral("Hostname");
    case ftpniUser:
        return QStringLiteral("User ID");
    case ftpniPassword:
        return QStringLiteral("Password");
    case ftpniAccount:
        return QStringLiteral("Account");
    }
    return QString();
}

} // namespace

void TForm1::StartLogin() {
    FLogin = {};
    FLogin.Running = true;
    SetScreenCursor(crHourGlass);
    Ftp1->Login();
}

// The host and user questions start with the last session's answers, which the user may take or type
// over. The host answer may carry a port and a scheme (ui/texts/HostAnswer.h).
void TForm1::Ftp1FtpNeedInfo(TStarFtp*, TFtpInfoNeeded Need, QByteArray& Value) {
    QString Caption = QuestionCaption(Need);
    QString Prompt = QStringLiteral("Enter the %1.").arg(Caption.toLower());
    if (Need == ftpniPassword && FLogin.PasswordsRefused > 0) {
        Caption =
            QStringLiteral("Password, try %1 of %2").arg(FLogin.PasswordsRefused + 1).arg(PasswordTries);
        Prompt = QStringLiteral("Access denied. Enter the password.");
    }
    const QString Suggested =
        Need == ftpniHost ? FLastSession.Host : (Need == ftpniUser ? FLastSession.User : QString());
    QByteArray Answer;
    if (AskInput(Caption, Prompt, Need == ftpniPassword, Answer, Suggested) != mrOk) {
        CancelLogin(QuestionCaption(Need));
        return;
    }
    if (Need != ftpniHost) {
        Value = Answer;
        return;
    }
    const THostAnswer Host = ParseHostAnswer(Answer);
    Ftp1->SetFtpPort(Host.Port);
    Ftp1->SetSecurity(Host.Security);
    Value = Host.Host;
}

// Before the host is known there is no connection yet: the empty answer ends the login in the engine.
// Afterwards QUIT goes out in place of the answer, and the session closes as after a Disconnect.
void TForm1::CancelLogin(const QString& Question) {
    FLogin.Cancelled = true;
    AppendToLog(QStringLiteral("Connection cancelled at the %1 question").arg(Question).toUtf8());
    if (Ftp1->Connected())
        Ftp1->Quit();
}

bool TForm1::LoginErrorHandled(FtpError Error) {
    if (!FLogin.Running)
        return false;
    if (FLogin.Cancelled) {
        // Cancelled at the host question there is no session whose end would close the login.
        if (!Ftp1->Connected())
            FLogin.Running = false;
        SetScreenCursor(crDefault);
        return true;
    }
    if (Error != ftpeAccessDenied || FLogin.PasswordsRefused + 1 >= PasswordTries)
        return false;
    ++FLogin.PasswordsRefused;
    FLogin.AskPasswordAgain = true;
    return true;
}

// Posted, so that the engine has finished with the session it ended before the next one starts.
void TForm1::LoginSessionEnded() {
    if (!FLogin.AskPasswordAgain) {
        FLogin.Running = false;
        return;
    }
    FLogin.AskPasswordAgain = false;
    SetScreenCursor(crHourGlass);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (FClosing || Ftp1->Connected()) {
                FLogin.Running = false;
                SetScreenCursor(crDefault);
                return;
            }
            Ftp1->SetUserPassword(QByteArray());
            Ftp1->Login();
        },
        Qt::QueuedConnection);
}
