// TSitesDialog: the "Sites" dialog of the window's Sites menu. The site list on the left, the chosen
// site's fields on the right; "Add" makes a new site (passive, TLS if offered, port 21), "Delete" removes the
// chosen one, "Connect" ends the dialog with the chosen site to connect to, "Close" ends it without. Edits go
// into the list as they are typed; the caller reads Sites() back whichever way the dialog ended and
// stores it. A password typed for a site with "Remember password" ticked is handed to the caller
// (Passwords()) for the secret store and kept nowhere else; without a store the box is disabled, its
// tooltip saying why. Below the sites, the servers allowed plain FTP without the question
// (ui/sites/PlainFtpAnswers.h): "Forget" takes the chosen one off the list, and the caller forgets
// each of ForgottenPlainFtp().
#pragma once

#include "ui/desktop/SecretStore.h"
#include "ui/sites/Sites.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

class TSitesDialog : public QDialog {
public:
    TSitesDialog(const QList<TSite>& Sites, const TSecretStoreState& Store, QWidget* Parent = nullptr);

    const QList<TSite>& Sites() const { return FSites; }
    // The site "Connect" chose, or -1 after "Close".
    int ChosenSite() const { return FChosen; }
    // The password typed for each site, empty where none was; one per site, in the list's order.
    const QList<QByteArray>& Passwords() const { return FPasswords; }
    // The servers allowed plain FTP, as "host:port"; those taken off the list since.
    void SetPlainFtpServers(const QStringList& Servers);
    const QStringList& ForgottenPlainFtp() const { return FForgottenPlainFtp; }

    QListWidget* SiteList;
    QLineEdit* NameEdit;
    QLineEdit* HostEdit;
    QSpinBox* PortEdit;
    QLineEdit* UserEdit;
    QCheckBox* PassiveBox;
    QComboBox* SecurityBox; // the modes of ui/texts/SecurityModes.h, by their shown words
    QLineEdit* RemoteFolderEdit;
    QLineEdit* LocalFolderEdit;
    QCheckBox* RememberBox; // "Remember password"
    QLineEdit* PasswordEdit;
    QPushButton* AddButton;
    QPushButton* DeleteButton;
    QPushButton* ConnectButton;
    QPushButton* CloseButton;
    QListWidget* PlainFtpList; // "Plain FTP allowed without asking"
    QPushButton* ForgetPlainFtpButton;

private:
    void AddClick();
    void DeleteClick();
    void ConnectClick();
    void ForgetPlainFtpClick();
    // Shows the chosen site's fields, or empty disabled ones when there is none.
    void ShowSite(int Index);
    // Puts the fields back into the chosen site.
    void StoreFields();
    // Implicit TLS has a port of its own: choosing it or leaving it moves a port still at the other
    // mode's default along.
    void SecurityChosen();
    QString ListText(const TSite& Site) const;

    QList<TSite> FSites;
    QList<QByteArray> FPasswords;
    QStringList FForgottenPlainFtp;
    const bool FStoreAvailable;
    int FChosen = -1;
    // Set while ShowSite fills the fields, whose change signals would otherwise write them back.
    bool FShowing = false;
};
