// TSitesDialog: the "Sites" dialog of the window's Sites menu. The site list on the left, the chosen
// site's fields on the right; "Add" makes a new site (passive, port 21), "Delete" removes the chosen
// one, "Connect" ends the dialog with the chosen site to connect to, "Close" ends it without. Edits go
// into the list as they are typed; the caller reads Sites() back whichever way the dialog ended and
// stores it. It never asks for or holds a password.
#pragma once

#include "ui/Sites.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

class TSitesDialog : public QDialog {
public:
    explicit TSitesDialog(const QList<TSite>& Sites, QWidget* Parent = nullptr);

    const QList<TSite>& Sites() const { return FSites; }
    // The site "Connect" chose, or -1 after "Close".
    int ChosenSite() const { return FChosen; }

    QListWidget* SiteList;
    QLineEdit* NameEdit;
    QLineEdit* HostEdit;
    QSpinBox* PortEdit;
    QLineEdit* UserEdit;
    QCheckBox* PassiveBox;
    QLineEdit* RemoteFolderEdit;
    QLineEdit* LocalFolderEdit;
    QPushButton* AddButton;
    QPushButton* DeleteButton;
    QPushButton* ConnectButton;
    QPushButton* CloseButton;

private:
    void AddClick();
    void DeleteClick();
    void ConnectClick();
    // Shows the chosen site's fields, or empty disabled ones when there is none.
    void ShowSite(int Index);
    // Puts the fields back into the chosen site.
    void StoreFields();
    QString ListText(const TSite& Site) const;

    QList<TSite> FSites;
    int FChosen = -1;
    // Set while ShowSite fills the fields, whose change signals would otherwise write them back.
    bool FShowing = false;
};
