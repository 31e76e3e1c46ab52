// Answering modal dialogs in tests: exec() blocks the test, so the answer is given from a timer once
// the dialog is up.
#pragma once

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
