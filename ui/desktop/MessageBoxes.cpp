/*
 * Runs each box through one helper that builds it on the stack, blocks until it is answered and
 * returns the button pressed. The public functions differ in icon, title and buttons, and only the
 * confirmation reads the answer.
 */
#include "ui/desktop/MessageBoxes.h"

#include "ui/desktop/Application.h"
#include "ui/desktop/ScreenCursor.h"

#include <QMessageBox>

namespace {

int RunBox(QWidget* Parent, QMessageBox::Icon Icon, const QString& Title, const QString& Text,
           QMessageBox::StandardButtons Buttons) {
    QMessageBox Box(Icon, Title, Text, Buttons, Parent);
    Box.setWindowModality(Qt::ApplicationModal);
    // Must outlive exec: its destructor brings back the cursor last set, once no other modal
    // dialog is up.
    TModalCursor Arrow;
    return Box.exec();
}

} // namespace

void ShowMessage(QWidget* Parent, const QString& Text) {
    RunBox(Parent, QMessageBox::NoIcon, ApplicationTitle(), Text, QMessageBox::Ok);
}

bool Confirm(QWidget* Parent, const QString& Text) {
    return RunBox(Parent, QMessageBox::Question, QStringLiteral("Confirm"), Text,
                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void ShowErrorBox(QWidget* Parent, const QString& Text) {
    RunBox(Parent, QMessageBox::Critical, QStringLiteral("Error"), Text, QMessageBox::Ok);
}

void ShowSystemError(QWidget* Parent, const QString& Text) {
    RunBox(Parent, QMessageBox::Critical, ApplicationTitle(), Text, QMessageBox::Ok);
}
