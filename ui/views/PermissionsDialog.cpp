/*
 * Edits a Unix mode through nine check boxes and an octal field that both work on FBits. A toggled
 * box goes to BoxesChanged, which rebuilds FBits and has ShowBits write it to all the controls;
 * typing goes to OctalChanged, which parses the field and sets the boxes only. FShowing is raised
 * while code sets the boxes, so that their signals do not come back as the user's clicks.
 */
#include "ui/views/PermissionsDialog.h"

#include "ui/texts/Permissions.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <optional>

namespace {

// The bit of each box, in ModeBoxes' order.
constexpr std::array<int, 9> BoxBits = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};

} // namespace

// The mask drops the file type bits: a mode of 0100644 starts as 0644.
TPermissionsDialog::TPermissionsDialog(const QString& What, int Bits, bool HasFolders, QWidget* Parent)
    : QDialog(Parent), FBits(Bits & 07777) {
    setObjectName(QStringLiteral("PermissionsDialog"));
    setWindowTitle(QStringLiteral("Permissions"));
    auto* Column = new QVBoxLayout(this);
    Column->addWidget(new QLabel(QStringLiteral("Permissions of %1:").arg(What)));

    auto* Grid = new QGridLayout;
    const char* const Rights[] = {"Read", "Write", "Execute"};
    const char* const Classes[] = {"Owner", "Group", "Others"};
    for (int Right = 0; Right < 3; ++Right)
        Grid->addWidget(new QLabel(QLatin1String(Rights[Right])), 0, Right + 1);
    for (int Class = 0; Class < 3; ++Class) {
        Grid->addWidget(new QLabel(QLatin1String(Classes[Class])), Class + 1, 0);
        for (int Right = 0; Right < 3; ++Right) {
            auto* Box = new QCheckBox;
            Box->setAccessibleName(QStringLiteral("%1 %2").arg(QLatin1String(Classes[Class]),
                                                               QString::fromLatin1(Rights[Right]).toLower()));
            // The index must match BoxBits: the group's write box is 1 * 3 + 1 = 4, and BoxBits[4]
            // is 020.
            ModeBoxes[static_cast<std::size_t>(Class * 3 + Right)] = Box;
            Grid->addWidget(Box, Class + 1, Right + 1, Qt::AlignCenter);
            connect(Box, &QCheckBox::toggled, this, [this] { BoxesChanged(); });
        }
    }
    Column->addLayout(Grid);

    auto* Form = new QFormLayout;
    OctalEdit = new QLineEdit;
    OctalEdit->setObjectName(QStringLiteral("OctalEdit"));
    // Up to four octal digits can be typed, and the field may be empty; whether that makes a mode
    // is for ParseOctalMode to say in OctalChanged.
    OctalEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{0,4}")), OctalEdit));
    OctalEdit->setToolTip(QStringLiteral("The mode in octal: 644, 755, 1777..."));
    Form->addRow(QStringLiteral("&Octal:"), OctalEdit);
    Column->addLayout(Form);
    // textEdited reports the user's typing only, so ShowBits can call setText without ending up in
    // OctalChanged.
    connect(OctalEdit, &QLineEdit::textEdited, this, [this] { OctalChanged(); });

    RecursiveBox = new QCheckBox(QStringLiteral("Apply to everything inside the folders too"));
    RecursiveBox->setObjectName(QStringLiteral("RecursiveBox"));
    RecursiveBox->setVisible(HasFolders);
    Column->addWidget(RecursiveBox);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Column->addWidget(Buttons);
    // Comes last, as it writes to the boxes, the field and the OK button, which must all exist by
    // now.
    ShowBits();
}

bool TPermissionsDialog::Recursive() const {
    return RecursiveBox->isVisible() && RecursiveBox->isChecked();
}

// The special bits have no box: they stay as the octal field set them.
void TPermissionsDialog::BoxesChanged() {
    if (FShowing)
        return;
    // With FBits at 01755, clearing the others' execute box keeps 01000 and collects 0754, giving
    // 01754.
    int Bits = FBits & 07000;
    for (std::size_t Index = 0; Index < ModeBoxes.size(); ++Index)
        if (ModeBoxes[Index]->isChecked())
            Bits |= BoxBits[Index];
    FBits = Bits;
    ShowBits();
}

// Leaves the field's own text alone, so that the cursor and a half-typed number are not disturbed.
// Without a valid mode FBits keeps the last good one, and the next box toggled builds on it and
// enables OK again.
void TPermissionsDialog::OctalChanged() {
    const std::optional<int> Bits = ParseOctalMode(OctalEdit->text());
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(Bits.has_value());
    if (!Bits)
        return;
    FBits = *Bits;
    FShowing = true;
    for (std::size_t Index = 0; Index < ModeBoxes.size(); ++Index)
        ModeBoxes[Index]->setChecked((FBits & BoxBits[Index]) != 0);
    FShowing = false;
}

void TPermissionsDialog::ShowBits() {
    // setChecked emits toggled as a click does. Without the flag, going from 0 to 0644 would call
    // BoxesChanged after the first box, and FBits would become 0400 before the others were set.
    FShowing = true;
    for (std::size_t Index = 0; Index < ModeBoxes.size(); ++Index)
        ModeBoxes[Index]->setChecked((FBits & BoxBits[Index]) != 0);
    const QString Octal = OctalMode(FBits);
    // The first digit is dropped when no special bit is set: 0644 shows as "644", while 01777
    // stays "1777".
    OctalEdit->setText(FBits & 07000 ? Octal : Octal.mid(1));
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
    FShowing = false;
}
