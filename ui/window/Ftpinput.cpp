/*
 * Asks the user for one line of text in a small fixed-size modal form, with an option to hide what
 * is typed. ShowModal places the form, gives Input the focus and runs the dialog; the buttons,
 * Enter, Escape and the close box all end it through done() with mrOk or mrCancel. The text stays
 * in Input for the caller to read afterwards. FMaskStyle belongs to the form and is lent to Input,
 * which ties the two lifetimes together.
 */
#include "ui/window/Ftpinput.h"

#include "ui/desktop/ScreenCursor.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QToolButton>

namespace {

// The style of Input: the application's style with "*" as the password character.
class TAsteriskMaskStyle : public QProxyStyle {
public:
    // Changes this one hint and leaves the rest to the proxied style; the hint is the character's
    // code, so '*' converts to int.
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* ReturnData) const override {
        if (Hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(Hint, Option, Widget, ReturnData);
    }
};

// Sizes are in pixels, as the form's geometry is, so that the text keeps its proportion to the
// widgets whatever the screen's DPI.
QFont ArialFont(int PixelSize) {
    QFont Font(QStringLiteral("Arial"));
    Font.setPixelSize(PixelSize);
    Font.setBold(false);
    return Font;
}

QToolButton* MakeSpeedButton(const QString& Name, const QString& Caption, const QRect& Geometry,
                             QWidget* Parent) {
    auto* Button = new QToolButton(Parent);
    Button->setObjectName(Name);
    Button->setText(Caption);
    // A click on the button leaves the focus, and with it the cursor, in Input.
    Button->setFocusPolicy(Qt::NoFocus);
    Button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Button->setGeometry(Geometry);
    return Button;
}

} // namespace

TInputForm::TInputForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FMaskStyle(std::make_unique<TAsteriskMaskStyle>()) {
    setObjectName(QStringLiteral("InputForm"));
    setWindowTitle(QStringLiteral("InputForm"));
    setFixedSize(245, 97);
    setFont(ArialFont(12));
    QPalette Colours = palette();
    Colours.setColor(QPalette::Window, QColor(192, 192, 192));
    Colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(Colours);
    setAutoFillBackground(true);

    Prompt = new QLabel(QStringLiteral("Prompt"), this);
    Prompt->setObjectName(QStringLiteral("Prompt"));
    Prompt->setFont(ArialFont(13));
    Prompt->setGeometry(11, 2, 51, 16);

    Input = new QLineEdit(this);
    Input->setObjectName(QStringLiteral("Input"));
    Input->setGeometry(10, 20, 225, 23);
    // setStyle does not take ownership, so the form has to keep the style alive while Input uses
    // it.
    Input->setStyle(FMaskStyle.get());

    CheckBox1 = new QCheckBox(QStringLiteral("Mask Password"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setFont(ArialFont(13));
    CheckBox1->setGeometry(12, 45, 117, 17);

    SpeedButton1 =
        MakeSpeedButton(QStringLiteral("SpeedButton1"), QStringLiteral("&Ok"), {51, 67, 72, 25}, this);
    SpeedButton2 =
        MakeSpeedButton(QStringLiteral("SpeedButton2"), QStringLiteral("&Cancel"), {125, 67, 72, 25}, this);

    SpeedButton1->setAccessibleDescription(QStringLiteral("Gives the answer typed"));
    SpeedButton2->setAccessibleDescription(
        QStringLiteral("Answers nothing; a login's question ends the login"));
    CheckBox1->setAccessibleDescription(QStringLiteral("Shows the password as stars while it is typed"));
    // Only these two take part, as the buttons accept no focus.
    setTabOrder(Input, CheckBox1);

    // toggled also follows a setChecked from code, so the echo mode keeps up with a box ticked
    // before the form shows.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(CheckBox1); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(SpeedButton1); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(SpeedButton2); });
}

// Input is destroyed with the dialog's children, after the members; it must not outlive its style.
TInputForm::~TInputForm() {
    Input->setStyle(nullptr);
}

int TInputForm::ShowModal() {
    // The label was laid out 51 pixels wide for its first text; a longer question would be cut
    // off.
    Prompt->adjustSize();
    const QScreen* Screen = QGuiApplication::primaryScreen();
    // On a 1920 by 1080 screen at the origin the centres are (959, 539) and (122, 48), which puts
    // the form at (837, 491).
    if (Screen != nullptr)
        move(Screen->geometry().center() - rect().center());
    Input->setFocus();
    TModalCursor Arrow;
    return exec();
}

// QDialog calls this for the close box too, so that way out also returns mrCancel instead of
// QDialog's own code.
void TInputForm::reject() {
    done(mrCancel);
}

// The buttons are tool buttons, which a dialog never makes its default, so Enter is answered here.
void TInputForm::keyPressEvent(QKeyEvent* Event) {
    // The keypad's Enter carries KeypadModifier and must pass; with Shift, Ctrl or Alt held, the
    // key goes to QDialog.
    if (Event->modifiers() & ~Qt::KeypadModifier) {
        QDialog::keyPressEvent(Event);
        return;
    }
    switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Event->accept();
        done(mrOk);
        return;
    case Qt::Key_Escape:
        Event->accept();
        done(mrCancel);
        return;
    default:
        QDialog::keyPressEvent(Event);
    }
}

// Works from the box's state, so calling it again changes nothing. The echo mode affects the
// display only: Input's text stays as typed.
void TInputForm::CheckBox1Click(QObject*) {
    Input->setEchoMode(CheckBox1->isChecked() ? QLineEdit::Password : QLineEdit::Normal);
}

void TInputForm::SpeedButton1Click(QObject*) {
    done(mrOk);
}

void TInputForm::SpeedButton2Click(QObject*) {
    done(mrCancel);
}
