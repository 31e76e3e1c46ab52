// The input dialog, the message boxes and the wait-cursor lock, driven through the real widgets.
#include "ModalDialogs.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/MessageBoxes.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/window/Ftpinput.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Checks modal windows by answering them from inside. A test hands a callback to a ModalAnswer
// before it makes the blocking call; the callback works the widgets and ends the dialog, and the
// test compares the results once the call has returned. What the callback saw is carried out in
// local variables, since the dialog is closed by then. The screen cursor is state shared by the
// whole application, so init puts it back to the default before each run. Ending names the ways
// out of the input dialog: inputEndings_data pairs them with a modal result, and end carries them
// out.
enum class Ending { ClickOk, ClickCancel, AltO, AltC, Return, KeypadEnter, Escape, CloseBox };

// Keys are sent to the Input field, not to a button or the dialog, because that is where the focus
// sits while a user types. Alt+O, Return and Escape therefore have to work from inside the field.
void end(TInputForm& dialog, Ending ending) {
    switch (ending) {
    case Ending::ClickOk:
        QTest::mouseClick(dialog.SpeedButton1, Qt::LeftButton);
        break;
    case Ending::ClickCancel:
        QTest::mouseClick(dialog.SpeedButton2, Qt::LeftButton);
        break;
    case Ending::AltO:
        QTest::keyClick(dialog.Input, Qt::Key_O, Qt::AltModifier);
        break;
    case Ending::AltC:
        QTest::keyClick(dialog.Input, Qt::Key_C, Qt::AltModifier);
        break;
    case Ending::Return:
        QTest::keyClick(dialog.Input, Qt::Key_Return);
        break;
    case Ending::KeypadEnter:
        // Qt reports the Enter key of the keypad as Key_Enter with the keypad modifier, which is a
        // different key code from Key_Return, so it needs its own case.
        QTest::keyClick(dialog.Input, Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case Ending::Escape:
        QTest::keyClick(dialog.Input, Qt::Key_Escape);
        break;
    case Ending::CloseBox:
        dialog.close();
        break;
    }
}

// Sets the dialog up as a caller does.
void ask(TInputForm& dialog, const QString& caption, const QString& prompt, bool masked) {
    // One dialog object can be asked several times, as maskCheckBox does, so caption, prompt,
    // text, masking and check box are all set anew and nothing of the previous question remains.
    dialog.setWindowTitle(caption);
    dialog.Prompt->setText(prompt);
    dialog.Input->clear();
    // The echo mode is set directly as well as through the check box: setChecked signals a toggle
    // only when the state changes, so a box that is already right would leave the echo mode as it
    // was.
    dialog.Input->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    dialog.CheckBox1->setChecked(masked);
    dialog.CheckBox1->setVisible(masked);
}

} // namespace

// Lets the enum travel in a QVariant, as the test table's column and QFETCH require. It has to
// stand at global scope, after the enum is complete.
Q_DECLARE_METATYPE(Ending)

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each table row. An override cursor belongs to the whole
    // application, so an hourglass left by a failed test would otherwise reach the next one.
    void init() { SetScreenCursor(crDefault); }

    void inputFormLayout();
    void inputEndings_data();
    void inputEndings();
    void keysThatDoNotEnd_data();
    void keysThatDoNotEnd();
    void maskCheckBox();
    void dialogShowsArrowAndRestoresCursor();
    void cursorSetUnderADialogStays();
    void promptGrowsToItsText();

    void waitCursorIsOneOverride();
    void confirmation_data();
    void confirmation();
    void plainAndErrorBoxes();
};

void TestDialogs::inputFormLayout() {
    TInputForm dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("InputForm"));
    QCOMPARE(dialog.size(), QSize(245, 97));
    // Equal minimum and maximum sizes make the dialog impossible to resize.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(!(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(dialog.Prompt->text(), QStringLiteral("Prompt"));
    QCOMPARE(dialog.CheckBox1->text(), QStringLiteral("Mask Password"));
    QCOMPARE(dialog.SpeedButton1->text(), QStringLiteral("&Ok"));
    QCOMPARE(dialog.SpeedButton2->text(), QStringLiteral("&Cancel"));
    // Positions are relative to the dialog. The field runs from 10 to 235 and so leaves 10 pixels
    // on the right of a width of 245; Ok ends at 51 + 72 = 123, two pixels before Cancel.
    QCOMPARE(dialog.Input->geometry(), QRect(10, 20, 225, 23));
    QCOMPARE(dialog.SpeedButton1->geometry(), QRect(51, 67, 72, 25));
    QCOMPARE(dialog.SpeedButton2->geometry(), QRect(125, 67, 72, 25));
    QCOMPARE(dialog.palette().color(QPalette::Window), QColor(192, 192, 192));
    // QFont::family gives the requested name, so this holds even where Arial is not installed and
    // another font is drawn.
    QCOMPARE(dialog.font().family(), QStringLiteral("Arial"));
    QCOMPARE(dialog.font().pixelSize(), 12);
    QCOMPARE(dialog.Input->nextInFocusChain(), dialog.CheckBox1);
}

void TestDialogs::inputEndings_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("result");
    // QFETCH needs exactly the column's type, hence the casts of the modal results to int.
    QTest::newRow("click Ok") << Ending::ClickOk << int(mrOk);
    QTest::newRow("click Cancel") << Ending::ClickCancel << int(mrCancel);
    QTest::newRow("Alt+O") << Ending::AltO << int(mrOk);
    QTest::newRow("Alt+C") << Ending::AltC << int(mrCancel);
    QTest::newRow("Return") << Ending::Return << int(mrOk);
    QTest::newRow("keypad Enter") << Ending::KeypadEnter << int(mrOk);
    QTest::newRow("Escape") << Ending::Escape << int(mrCancel);
    QTest::newRow("close box") << Ending::CloseBox << int(mrCancel);
}

void TestDialogs::inputEndings() {
    QFETCH(Ending, ending);
    QFETCH(int, result);
    TInputForm dialog;
    ask(dialog, "Rename", "Enter new name:", false);
    // The focus is noted here and judged after ShowModal. A failing QVERIFY inside the callback
    // would return from the callback alone and leave the dialog open.
    bool focused = false;
    ModalAnswer answer([&](QWidget*) {
        // The dialog is visible before the window system has activated it, and focus follows the
        // activation; on a loaded machine the answer can come between the two.
        focused = QTest::qWaitFor([&] { return dialog.Input->hasFocus(); }, 2000);
        QTest::keyClicks(dialog.Input, "new.txt");
        end(dialog, ending);
    });
    QCOMPARE(dialog.ShowModal(), result);
    QVERIFY(answer.answered());
    QVERIFY(focused);
    // This holds for the cancelled rows too: the typed text stays in the field, so a caller must
    // go by the modal result to recognise a cancel.
    QCOMPARE(dialog.Input->text(), QStringLiteral("new.txt"));
}

void TestDialogs::keysThatDoNotEnd_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("O without Alt") << int(Qt::Key_O) << Qt::KeyboardModifiers();
}

void TestDialogs::keysThatDoNotEnd() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    TInputForm dialog;
    ask(dialog, "Create Directory", "Enter new directory name:", false);
    bool stillOpen = false;
    ModalAnswer answer([&](QWidget*) {
        QTest::keyClick(dialog.Input, Qt::Key(key), modifiers);
        // Lets pending events run, so that a close triggered by the key would have taken effect
        // before the visibility is read.
        QTest::qWait(20);
        stillOpen = dialog.isVisible();
        QTest::mouseClick(dialog.SpeedButton2, Qt::LeftButton);
    });
    QCOMPARE(dialog.ShowModal(), int(mrCancel));
    QVERIFY(answer.answered());
    QVERIFY(stillOpen);
}

void TestDialogs::maskCheckBox() {
    TInputForm dialog;
    ask(dialog, "Password", "Enter the password.", true);
    QString masked, clear, maskedAgain;
    ModalAnswer answer([&](QWidget*) {
        QTest::keyClicks(dialog.Input, "s3cret");
        // displayText is what the field shows, text what it holds. Six typed characters give six
        // asterisks here, while text stays "s3cret" throughout.
        masked = dialog.Input->displayText();
        QTest::mouseClick(dialog.CheckBox1, Qt::LeftButton);
        clear = dialog.Input->displayText();
        QTest::mouseClick(dialog.CheckBox1, Qt::LeftButton);
        maskedAgain = dialog.Input->displayText();
        QTest::mouseClick(dialog.SpeedButton2, Qt::LeftButton);
    });
    QCOMPARE(dialog.ShowModal(), int(mrCancel));
    QVERIFY(answer.answered());
    QCOMPARE(masked, QStringLiteral("******"));
    QCOMPARE(clear, QStringLiteral("s3cret"));
    QCOMPARE(maskedAgain, QStringLiteral("******"));
    QCOMPARE(dialog.Input->text(), QStringLiteral("s3cret"));

    // The next, unmasked question shows its input in clear, whatever the password question left.
    ask(dialog, "Rename File", "Enter new File name:", false);
    QString shown;
    ModalAnswer second([&](QWidget*) {
        QTest::keyClicks(dialog.Input, "abc");
        shown = dialog.Input->displayText();
        QTest::keyClick(dialog.Input, Qt::Key_O, Qt::AltModifier);
    });
    QCOMPARE(dialog.ShowModal(), int(mrOk));
    QCOMPARE(shown, QStringLiteral("abc"));
    // By now the dialog is closed, so isVisible would be false for any of its children; isHidden
    // tells that this box was hidden explicitly.
    QVERIFY(dialog.CheckBox1->isHidden());
}

void TestDialogs::dialogShowsArrowAndRestoresCursor() {
    TInputForm dialog;
    ask(dialog, "User ID", "Enter the user id.", false);
    SetScreenCursor(crHourGlass);
    // Starts with the value that must not be seen, so the comparison also fails if the callback
    // did not run.
    TCursor during = crHourGlass;
    ModalAnswer answer([&](QWidget*) {
        during = ScreenCursor();
        dialog.close();
    });
    dialog.ShowModal();
    QCOMPARE(during, crDefault);
    QCOMPARE(ScreenCursor(), crHourGlass);
}

// A session that ends while a question is up (the server closed, the reply time-out) sets the default
// cursor under the dialog; closing the dialog must not bring the wait cursor, the window's lock, back.
void TestDialogs::cursorSetUnderADialogStays() {
    TInputForm dialog;
    ask(dialog, "Password", "Enter the password.", true);
    SetScreenCursor(crHourGlass);
    ModalAnswer answer([&](QWidget*) {
        SetScreenCursor(crDefault);
        dialog.close();
    });
    dialog.ShowModal();
    QVERIFY(answer.answered());
    QCOMPARE(ScreenCursor(), crDefault);
    // A null override means that nothing is left on Qt's cursor stack, which is more than a
    // default shape on top of it.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestDialogs::promptGrowsToItsText() {
    TInputForm dialog;
    ask(dialog, "Create Directory", "Enter new directory name:", false);
    int width = 0;
    ModalAnswer answer([&](QWidget*) {
        // Measured while the dialog is up. The width starts at 0, so a callback that did not run
        // fails the comparison with the size hint below.
        width = dialog.Prompt->width();
        dialog.close();
    });
    dialog.ShowModal();
    QVERIFY(width >= dialog.Prompt->sizeHint().width());
    QCOMPARE(dialog.Prompt->pos(), QPoint(11, 2));
}

void TestDialogs::waitCursorIsOneOverride() {
    SetScreenCursor(crHourGlass);
    // Qt stacks override cursors and needs one restore for each. If the second call pushed
    // another, the single reset below would leave an hourglass behind.
    SetScreenCursor(crHourGlass);
    QCOMPARE(ScreenCursor(), crHourGlass);
    SetScreenCursor(crDefault);
    QCOMPARE(ScreenCursor(), crDefault);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestDialogs::confirmation_data() {
    QTest::addColumn<int>("answerWith"); // a button, or 0 for the close box
    QTest::addColumn<bool>("goesOn");
    // Yes is the one row that goes on; dismissing the box without a choice has to count as a
    // refusal.
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No") << int(QMessageBox::No) << false;
    QTest::newRow("Escape") << int(QMessageBox::Escape) << false;
    QTest::newRow("close box") << 0 << false;
}

void TestDialogs::confirmation() {
    QFETCH(int, answerWith);
    QFETCH(bool, goesOn);
    BoxShown shown;
    ModalAnswer answer(answerBox(answerWith, &shown));
    QCOMPARE(Confirm(nullptr, "Are you sure you want to remove .. ?"), goesOn);
    QVERIFY(answer.answered());
    QCOMPARE(shown.title, QStringLiteral("Confirm"));
    QCOMPARE(shown.text, QStringLiteral("Are you sure you want to remove .. ?"));
    QCOMPARE(shown.icon, QMessageBox::Question);
    QCOMPARE(shown.buttons, QMessageBox::Yes | QMessageBox::No);
}

void TestDialogs::plainAndErrorBoxes() {
    SetApplicationTitle("FTP - Quayrell");
    BoxShown plain;
    {
        // The block ends this answer's life before another one is set up for the error box.
        ModalAnswer answer(answerBox(QMessageBox::Ok, &plain));
        ShowMessage(nullptr, "No server specified");
    }
    QCOMPARE(plain.title, QStringLiteral("FTP - Quayrell"));
    QCOMPARE(plain.text, QStringLiteral("No server specified"));
    QCOMPARE(plain.icon, QMessageBox::NoIcon);
    QCOMPARE(plain.buttons, QMessageBox::Ok);

    BoxShown error;
    {
        ModalAnswer answer(answerBox(QMessageBox::Ok, &error));
        ShowErrorBox(nullptr, "No internet connection..");
    }
    QCOMPARE(error.title, QStringLiteral("Error"));
    QCOMPARE(error.text, QStringLiteral("No internet connection.."));
    QCOMPARE(error.icon, QMessageBox::Critical);
    QCOMPARE(error.buttons, QMessageBox::Ok);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
