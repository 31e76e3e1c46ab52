#include "ui/desktop/ScreenCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace {

// What the window last set, and how many modal dialogs show the arrow over it. A cursor set while a
// dialog is up (the session ended under a question, say) is the one that comes back when the last
// dialog closes, never the one in force when it opened.
TCursor GSetCursor = crDefault;
int GModalDepth = 0;

void ShowCursor(TCursor Cursor) {
    if (Cursor == crHourGlass) {
        if (QGuiApplication::overrideCursor() != nullptr)
            QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    while (QGuiApplication::overrideCursor() != nullptr)
        QGuiApplication::restoreOverrideCursor();
}

} // namespace

TCursor ScreenCursor() {
    const QCursor* Override = QGuiApplication::overrideCursor();
    return Override != nullptr && Override->shape() == Qt::WaitCursor ? crHourGlass : crDefault;
}

void SetScreenCursor(TCursor Cursor) {
    GSetCursor = Cursor;
    ShowCursor(Cursor);
}

TModalCursor::TModalCursor() {
    ++GModalDepth;
    ShowCursor(crDefault);
}

TModalCursor::~TModalCursor() {
    if (--GModalDepth == 0)
        ShowCursor(GSetCursor);
}
