// TInputForm: the one small modal dialog that asks the user for a line of text: the engine's questions
// for host name, user ID, password and account, and the new names for renaming and creating
// directories. The caller sets the caption, Prompt's text, Input's text and masking and CheckBox1's
// state, calls ShowModal and reads Input back; the dialog keeps all of these between uses and resets
// none of them itself.
//
// Its two buttons (mouse, Alt+O, Alt+C) end it, and so do the keys every desktop dialog answers to:
// Enter is Ok, Escape and the close box are Cancel. The buttons take no focus. Input holds its text
// whichever way the dialog ended: the caller reads the result to tell an answer from a Cancel.
#pragma once

#include <QDialog>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QStyle;
class QToolButton;

enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
};

class TInputForm : public QDialog {
public:
    explicit TInputForm(QWidget* Parent = nullptr);
    ~TInputForm() override;

    // Centres the dialog on the screen and runs it application-modal with Input focused and the arrow
    // cursor; the cursor in force before comes back afterwards. Returns mrOk or mrCancel.
    int ShowModal();

    QLabel* Prompt;
    // Its password echo shows every character as "*".
    QLineEdit* Input;
    QCheckBox* CheckBox1;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;

    // The close box ends the dialog as Cancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void CheckBox1Click(QObject* Sender);
    void SpeedButton1Click(QObject* Sender);
    void SpeedButton2Click(QObject* Sender);

    std::unique_ptr<QStyle> FMaskStyle;
};
