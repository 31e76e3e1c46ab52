// Answering modal dialogs in tests: exec() blocks the test, so the answer is given from a timer once
// the dialog is up.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

// Calls `answer` with the application's modal widget as soon as one is visible, once. Gives up after
// timeoutMs; answered() tells whether the answer was given.
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer, int timeoutMs = 5000);
    ~ModalAnswer();

    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    bool answered() const;

private:
    struct State;
    std::unique_ptr<State> FState;
};

// Answers a run of modal dialogs in order, one answer each: an answer is given once the dialog of the
// previous one has gone (the same dialog shown again counts as the next). Gives up timeoutMs after the
// last answer (or the start) without a new dialog.
class ModalSequence {
public:
    explicit ModalSequence(QList<std::function<void(QWidget*)>> answers, int timeoutMs = 10000);
    ~ModalSequence();

    ModalSequence(const ModalSequence&) = delete;
    ModalSequence& operator=(const ModalSequence&) = delete;

    int answered() const;
    bool allAnswered() const;

private:
    struct State;
    std::unique_ptr<State> FState;
};

class TInputForm;

// An answer for the input dialog: records its caption, prompt and masking, types `text` and ends it
// with Ok or Cancel.
struct InputQuestion {
    QString caption;
    QString prompt;
    bool masked = false;
    bool checkBoxShown = false;
};
std::function<void(QWidget*)> answerInput(const QString& text, bool ok = true,
                                          InputQuestion* asked = nullptr);
// Closes a dialog that a test did not expect, saying which it was.
void closeUnexpected(QWidget* modal);
// An answer for a message box: records its text (and title), then presses `button`.
std::function<void(QWidget*)> answerBox(int button, QString* text = nullptr, QString* title = nullptr);

// Everything a message box showed, for tests of the box itself.
struct BoxShown {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};
// The same answer, recording all the box showed. Besides a standard button, `button` may be
// QMessageBox::Escape for the Escape key or 0 for the close box.
std::function<void(QWidget*)> answerBox(int button, BoxShown* shown);
