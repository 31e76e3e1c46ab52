// The session's upkeep: the window's side of TSessionKeeper (ui/jobs/SessionKeeper.h). Every command of
// the window's own goes through RunOnSession, so that one the user gives after the server ended the
// session logs in again first, and one the session's end cut short runs once more (but Send command's
// line, which runs once: rrOnce); so does the queue panel's Retry. The keep-alive goes only while the
// window and the queue are idle, and rows queued while it ran start after it.
#include "ftp/Ftp.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/jobs/RemoteJobs.h"
#include "ui/jobs/SessionKeeper.h"
#include "ui/jobs/TransferQueue.h"
#include "ui/views/TransferPanel.h"
#include "ui/window/Ftpmain.h"

#include <QLabel>
#include <QPushButton>

void TForm1::ConnectSessionKeeper() {
    FSessionKeeper->OnLog = [this](const QString& Line) {
        AppendToLog(Line.toUtf8());
    };
    FSessionKeeper->OnReconnecting = [] {
        SetScreenCursor(crHourGlass);
    };
    FSessionKeeper->OnIdle = [this] {
        return !RemoteCommandRunning() && !TransferQueue->Active() && !FRemoteJobs->JobRunning();
    };
    FSessionKeeper->OnKeepAliveDone = [this] {
        if (!RemoteCommandRunning())
            TransferQueue->StartNext();
    };
    // The panel has made the rows wait again; on a lost session they start after the new login.
    connect(QueuePanel->RetryBtn, &QPushButton::clicked, this, [this] {
        if (FSessionKeeper->Lost() && !RemoteCommandRunning())
            RunOnSession([this] {
                TransferQueue->StartNext();
                FSessionKeeper->Ended();
            });
    });
}

void TForm1::RunOnSession(const std::function<void()>& Command) {
    FSessionKeeper->Run(Command, rrRepeat);
}

void TForm1::RunOnSession(const std::function<void()>& Command, TRepeatRule Rule) {
    FSessionKeeper->Run(Command, Rule);
}

void TForm1::ShowSessionLost() {
    RemotePath->setText(QStringLiteral("Disconnected: %1. The next command connects again.")
                            .arg(FSessionKeeper->LostReason()));
    RemotePath->show();
}
