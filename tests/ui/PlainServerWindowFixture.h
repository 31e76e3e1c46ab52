// The window against a real pyftpdlib without TLS: a scratch folder for the local pane, the server,
// and the Connect conversation (host, the plain-text question answered Yes, user, password).
#pragma once

#include "ModalDialogs.h"
#include "WindowFixture.h"
#include "ftp/Ftp.h"
#include "support/PyFtpdServer.h"
#include "support/WaitUntil.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/views/Controls.h"
#include "ui/views/FolderView.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class PlainServerWindowFixture : public WindowFixture {
protected:
    // For init(): the scratch folder becomes the current one, the server starts, the window opens.
    bool openWithServer() {
        FLocal = std::make_unique<QTemporaryDir>();
        if (!FLocal->isValid() || !QDir::setCurrent(FLocal->path()))
            return false;
        FServer = std::make_unique<PyFtpdServer>();
        if (!FServer->start()) {
            qWarning("%s", FServer->output().constData());
            return false;
        }
        return openWindow();
    }

    // For cleanup(): the window first, then the server it may still be talking to, then the folder.
    void closeWithServer() {
        closeWindow();
        FServer.reset();
        returnToStartDirectory();
        FLocal.reset();
    }

    // Connects through the dialogs and waits until the first listing is in and the window is idle.
    bool connectToServer(int TimeoutMs) {
        ModalSequence answers({answerInput("127.0.0.1:" + QString::number(FServer->port())),
                               answerBox(QMessageBox::Yes), answerInput(QString::fromLatin1(FServer->user())),
                               answerInput(QString::fromLatin1(FServer->password())), closeUnexpected});
        FForm->ConnectBtn->click();
        // The last answer is only there to close a dialog that should not come.
        return WaitUntil(
                   [&] {
                       return answers.answered() == 4 && FForm->ListBox1->count() > 0 &&
                              !FForm->Ftp1->Busy() && ScreenCursor() == crDefault;
                   },
                   TimeoutMs) &&
               FForm->Ftp1->Connected();
    }

    std::unique_ptr<QTemporaryDir> FLocal;
    std::unique_ptr<PyFtpdServer> FServer;
};
