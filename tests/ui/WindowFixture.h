// The fixture shared by the tests that drive the whole main window against a server. Each test makes
// its own server and its own current directory (where the local pane starts), then opens the window:
// with its input dialog, shown at a size where every control fits, under the default cursor. The
// window goes before the test's server, which its session may still be talking to.
#pragma once

#include "ShowWindow.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/window/Ftpinput.h"
#include "ui/window/Ftpmain.h"

#include <QCheckBox>
#include <QDir>
#include <QObject>
#include <QSize>
#include <memory>

class WindowFixture : public QObject {
protected:
    // For init(), once the test's server and directory are in place.
    bool openWindow() {
        SetScreenCursor(crDefault);
        FInput = std::make_unique<TInputForm>();
        FForm = std::make_unique<TForm1>(*FInput);
        // The window starts passive, but the shared scripts are active-mode conversations (PORT, the
        // server connects); a test of passive mode checks the box itself.
        FForm->PassiveCheckBox->setChecked(false);
        return ShowAtSize(*FForm, QSize(900, 600));
    }

    // For cleanup(), before the server goes.
    void closeWindow() {
        FForm.reset();
        FInput.reset();
        SetScreenCursor(crDefault);
    }

    // Back to the directory the program started in, so that a test's scratch directory can go.
    void returnToStartDirectory() const { QDir::setCurrent(FStartDirectory); }

    std::unique_ptr<TInputForm> FInput;
    std::unique_ptr<TForm1> FForm;

private:
    const QString FStartDirectory = QDir::currentPath();
};
