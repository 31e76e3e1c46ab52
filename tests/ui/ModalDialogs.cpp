#include "ModalDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

struct ModalAnswer::State {
    QTimer poll;
    QElapsedTimer clock;
    bool answered = false;
};

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> answer, int timeoutMs)
    : FState(std::make_unique<State>()) {
    State* state = FState.get();
    state->poll.setInterval(5);
    state->clock.start();
    QObject::connect(&state->poll, &QTimer::timeout, [state, answer, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible()) {
            state->poll.stop();
            state->answered = true;
            answer(modal);
        } else if (state->clock.hasExpired(timeoutMs)) {
            state->poll.stop();
        }
    });
    state->poll.start();
}

ModalAnswer::~ModalAnswer() = default;

bool ModalAnswer::answered() const {
    return FState->answered;
}
