/*
 * Polls every 5 ms from a timer that the blocked test's nested exec() loop keeps running, and
 * passes the active modal widget to a function that answers it. ModalAnswer does this once;
 * ModalSequence works through a list, moving on when the previous dialog has gone. The functions
 * built by answerInput and answerBox write what they saw through the caller's pointers, so those
 * targets must outlive the dialog. Create the answerer before the action that opens the dialog,
 * and keep it alive until exec() returns.
 */
#include "ModalDialogs.h"

#include "ui/window/Ftpinput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

struct ModalAnswer::State {
    QTimer poll;
    QElapsedTimer clock;
    bool answered = false;
};

ModalAnswer::ModalAnswer(std::function<void(QWidget*)> answer, int timeoutMs)
    : FState(std::make_unique<State>()) {
    // The lambda can hold a bare pointer because the timer is a member of State: destroying State
    // also ends the connection.
    State* state = FState.get();
    state->poll.setInterval(5);
    state->clock.start();
    QObject::connect(&state->poll, &QTimer::timeout, [state, answer, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible()) {
            // Stopped before the answer runs, since an answer that enters another event loop would
            // otherwise let the timer fire again and answer twice.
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

namespace {

// Notes that a watched widget has been hidden, so a dialog that is shown again counts as a new one.
class HideWatcher : public QObject {
public:
    bool hidden = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            hidden = true;
        // Returning false lets the dialog still receive the event.
        return false;
    }
};

} // namespace

struct ModalSequence::State {
    QTimer poll;
    QElapsedTimer clock;
    QList<std::function<void(QWidget*)>> answers;
    int next = 0;
    QPointer<QWidget> last; // the dialog answered last, until it has gone
    HideWatcher lastHidden;
};

ModalSequence::ModalSequence(QList<std::function<void(QWidget*)>> answers, int timeoutMs)
    : FState(std::make_unique<State>()) {
    State* state = FState.get();
    state->answers = std::move(answers);
    state->poll.setInterval(5);
    state->clock.start();
    QObject::connect(&state->poll, &QTimer::timeout, [state, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        // A dialog hidden and shown again between two ticks is the same pointer both times, so
        // only the recorded Hide event tells the two showings apart. QPointer turns null by itself
        // if the dialog is deleted.
        if (state->last != nullptr && (state->lastHidden.hidden || modal != state->last)) {
            state->last->removeEventFilter(&state->lastHidden);
            state->last = nullptr;
        }
        if (modal != nullptr && modal->isVisible() && state->last == nullptr) {
            state->last = modal;
            state->lastHidden.hidden = false;
            modal->installEventFilter(&state->lastHidden);
            state->clock.restart();
            // Advanced before the answer runs, so a tick inside a nested loop takes the following
            // answer. With two answers, the second dialog gets index 1, next becomes 2 and polling
            // stops, which keeps the index within the list.
            const int index = state->next++;
            if (state->next == state->answers.size())
                state->poll.stop();
            state->answers[index](modal);
        } else if (state->clock.hasExpired(timeoutMs)) {
            state->poll.stop();
        }
    });
    // An empty list has no index 0 to call, so polling never starts and allAnswered() is true at
    // once.
    if (!state->answers.isEmpty())
        state->poll.start();
}

ModalSequence::~ModalSequence() = default;

// Counts answers begun, including one that is still running.
int ModalSequence::answered() const {
    return FState->next;
}

bool ModalSequence::allAnswered() const {
    return FState->next == FState->answers.size();
}

void closeUnexpected(QWidget* modal) {
    const auto* box = qobject_cast<QMessageBox*>(modal);
    qWarning("unexpected dialog \"%s\": %s", qPrintable(modal->windowTitle()),
             qPrintable(box != nullptr ? box->text() : modal->metaObject()->className()));
    modal->close();
}

std::function<void(QWidget*)> answerInput(const QString& text, bool ok, InputQuestion* asked) {
    return [text, ok, asked](QWidget* modal) {
        auto* dialog = dynamic_cast<TInputForm*>(modal);
        if (dialog == nullptr) {
            closeUnexpected(modal);
            return;
        }
        // Recorded before the click, which may end the dialog and hide its check box.
        if (asked != nullptr)
            *asked = {dialog->windowTitle(), dialog->Prompt->text(),
                      dialog->Input->echoMode() == QLineEdit::Password, dialog->CheckBox1->isVisible()};
        dialog->Input->setText(text);
        (ok ? dialog->SpeedButton1 : dialog->SpeedButton2)->click();
    };
}

std::function<void(QWidget*)> answerBox(int button, QString* text, QString* title) {
    return [button, text, title](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            closeUnexpected(modal);
            return;
        }
        if (text != nullptr)
            *text = box->text();
        if (title != nullptr)
            *title = box->windowTitle();
        // The button must be one the box has, as button() returns null for others.
        box->button(QMessageBox::StandardButton(button))->click();
    };
}

std::function<void(QWidget*)> answerBox(int button, BoxShown* shown) {
    return [button, shown](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            closeUnexpected(modal);
            return;
        }
        *shown = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        // Escape and 0 are handled first because neither names a button to look up.
        if (button == QMessageBox::Escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else if (button == 0)
            box->close();
        else
            box->button(QMessageBox::StandardButton(button))->click();
    };
}
