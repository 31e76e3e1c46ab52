// TPermissionsDialog: the mode to give remote entries, as owner, group and others' read, write and
// execute boxes beside its octal form (setuid, setgid and sticky have octal's first digit alone), the
// two kept in step both ways; and, when folders are among the entries, whether everything inside them
// gets the mode too. OK stays disabled while the octal field holds no mode.
#pragma once

#include <QDialog>
#include <QString>
#include <array>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;

class TPermissionsDialog : public QDialog {
public:
    // What names the entries ("notes.txt", "these 3 entries"); Bits is the mode to start from;
    // HasFolders offers the change of their contents.
    TPermissionsDialog(const QString& What, int Bits, bool HasFolders, QWidget* Parent = nullptr);

    int Bits() const { return FBits; }
    bool Recursive() const;

    QLineEdit* OctalEdit;
    QCheckBox* RecursiveBox;
    // Owner's read, write, execute, then the group's, then the others'.
    std::array<QCheckBox*, 9> ModeBoxes{};
    QDialogButtonBox* Buttons;

private:
    void BoxesChanged();
    void OctalChanged();
    void ShowBits();

    int FBits = 0;
    bool FShowing = false; // the boxes and the field are being set from FBits
};
