#include "ui/desktop/ScreenCursor.h"

#include <QCursor>
#include <QGuiApplication>

TCursor ScreenCursor() {
    const QCursor* Override = QGuiApplication::overrideCursor();
    return Override != nullptr && Override->shape() == Qt::WaitCursor ? crHourGlass : crDefault;
}

void SetScreenCursor(TCursor Cursor) {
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

TModalCursor::TModalCursor() : FSaved(ScreenCursor()) {
    SetScreenCursor(crDefault);
}

TModalCursor::~TModalCursor() {
    SetScreenCursor(FSaved);
}
