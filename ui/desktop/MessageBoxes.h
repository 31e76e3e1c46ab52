// The three message boxes of the user interface. Each is application-modal, shows the arrow while it
// is up (TModalCursor) and returns when the user has answered.
#pragma once

#include <QString>

class QWidget;

// Plain message: the text and an OK button under the application title, no icon.
void ShowMessage(QWidget* Parent, const QString& Text);

// Confirmation: question-mark icon, title "Confirm", Yes and No. True only for Yes; No, Escape and the
// close box all answer false.
bool Confirm(QWidget* Parent, const QString& Text);

// Error box: error icon, title "Error", an OK button.
void ShowErrorBox(QWidget* Parent, const QString& Text);

// A failed system call, as the desktop reports one: error icon under the application title, OK.
void ShowSystemError(QWidget* Parent, const QString& Text);
