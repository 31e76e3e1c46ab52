/*
 * Edits a copy of the site list: the row chosen in SiteList is the index into both FSites and
 * FPasswords, so the three must grow and shrink together. Choosing a row runs ShowSite, which
 * fills the fields; a change in a field runs StoreFields, which writes them back to the current
 * row at once. FShowing keeps the first from setting off the second. Nothing here touches the
 * settings or the secret store: the edited sites, typed passwords, chosen row and forgotten plain
 * FTP servers are only collected in members.
 */
#include "ui/sites/SitesDialog.h"

#include "ui/texts/SecurityModes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

template <typename T> T* Named(T* Control, const char* Name) {
    Control->setObjectName(QLatin1String(Name));
    return Control;
}

} // namespace

// FPasswords starts with one empty entry for each site, so the password field is blank even for a
// site whose password is remembered; it holds only what is typed here.
TSitesDialog::TSitesDialog(const QList<TSite>& Sites, const TSecretStoreState& Store, QWidget* Parent)
    : QDialog(Parent), FSites(Sites), FPasswords(Sites.size()), FStoreAvailable(Store.Available) {
    setObjectName(QStringLiteral("SitesDialog"));
    setWindowTitle(QStringLiteral("Sites"));
    SiteList = Named(new QListWidget, "SiteList");
    NameEdit = Named(new QLineEdit, "NameEdit");
    HostEdit = Named(new QLineEdit, "HostEdit");
    PortEdit = Named(new QSpinBox, "PortEdit");
    PortEdit->setRange(1, 65535);
    UserEdit = Named(new QLineEdit, "UserEdit");
    PassiveBox = Named(new QCheckBox(QStringLiteral("Passive")), "PassiveBox");
    SecurityBox = Named(new QComboBox, "SecurityBox");
    // The stored text travels as the item's data: ShowSite looks the site's mode up by it and
    // StoreFields reads it back, so the shown wording can change freely.
    for (const TSecurityMode& Mode : SecurityModes())
        SecurityBox->addItem(Mode.Shown, Mode.Stored);
    RemoteFolderEdit = Named(new QLineEdit, "RemoteFolderEdit");
    LocalFolderEdit = Named(new QLineEdit, "LocalFolderEdit");
    RememberBox = Named(new QCheckBox(QStringLiteral("Remember password")), "RememberBox");
    PasswordEdit = Named(new QLineEdit, "PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    if (!Store.Available)
        RememberBox->setToolTip(Store.Why);
    AddButton = Named(new QPushButton(QStringLiteral("&Add")), "AddButton");
    DeleteButton = Named(new QPushButton(QStringLiteral("&Delete")), "DeleteButton");
    ConnectButton = Named(new QPushButton(QStringLiteral("C&onnect")), "ConnectButton");
    CloseButton = Named(new QPushButton(QStringLiteral("Close")), "CloseButton");

    auto* Fields = new QFormLayout;
    Fields->addRow(QStringLiteral("Name:"), NameEdit);
    Fields->addRow(QStringLiteral("Host:"), HostEdit);
    Fields->addRow(QStringLiteral("Port:"), PortEdit);
    Fields->addRow(QStringLiteral("User ID:"), UserEdit);
    Fields->addRow(QStringLiteral("Security:"), SecurityBox);
    Fields->addRow(QString(), PassiveBox);
    Fields->addRow(QStringLiteral("Remote folder:"), RemoteFolderEdit);
    Fields->addRow(QStringLiteral("Local folder:"), LocalFolderEdit);
    Fields->addRow(QString(), RememberBox);
    Fields->addRow(QStringLiteral("Password:"), PasswordEdit);
    auto* Buttons = new QHBoxLayout;
    for (QPushButton* Button : {AddButton, DeleteButton, ConnectButton, CloseButton}) {
        // Otherwise Enter in a text field would press one of the buttons.
        Button->setAutoDefault(false);
        Buttons->addWidget(Button);
    }
    auto* Top = new QHBoxLayout;
    Top->addWidget(SiteList, 1);
    Top->addLayout(Fields, 2);
    PlainFtpList = Named(new QListWidget, "PlainFtpList");
    PlainFtpList->setAccessibleName(QStringLiteral("Servers allowed plain FTP without asking"));
    ForgetPlainFtpButton = Named(new QPushButton(QStringLiteral("&Forget")), "ForgetPlainFtpButton");
    ForgetPlainFtpButton->setAutoDefault(false);
    ForgetPlainFtpButton->setAccessibleDescription(
        QStringLiteral("Asks again before plain FTP to the chosen server"));
    auto* PlainFtp = new QGroupBox(QStringLiteral("Plain FTP allowed without asking"));
    auto* PlainFtpRow = new QHBoxLayout(PlainFtp);
    PlainFtpRow->addWidget(PlainFtpList, 1);
    PlainFtpRow->addWidget(ForgetPlainFtpButton, 0, Qt::AlignTop);
    auto* Column = new QVBoxLayout(this);
    Column->addLayout(Top);
    Column->addWidget(PlainFtp);
    Column->addLayout(Buttons);

    for (const TSite& Site : FSites)
        SiteList->addItem(ListText(Site));
    connect(SiteList, &QListWidget::currentRowChanged, this, [this](int Row) { ShowSite(Row); });
    // textEdited comes only from the user's editing, not from setText; the port, boxes and mode
    // below signal changes made by code too, which is why FShowing is needed.
    for (QLineEdit* Edit : {NameEdit, HostEdit, UserEdit, RemoteFolderEdit, LocalFolderEdit, PasswordEdit})
        connect(Edit, &QLineEdit::textEdited, this, [this] { StoreFields(); });
    connect(PortEdit, &QSpinBox::valueChanged, this, [this] { StoreFields(); });
    connect(PassiveBox, &QCheckBox::toggled, this, [this] { StoreFields(); });
    connect(SecurityBox, &QComboBox::currentIndexChanged, this, [this] { SecurityChosen(); });
    connect(RememberBox, &QCheckBox::toggled, this, [this] { StoreFields(); });
    connect(AddButton, &QPushButton::clicked, this, [this] { AddClick(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteClick(); });
    connect(ConnectButton, &QPushButton::clicked, this, [this] { ConnectClick(); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ForgetPlainFtpButton, &QPushButton::clicked, this, [this] { ForgetPlainFtpClick(); });
    connect(PlainFtpList, &QListWidget::currentRowChanged, this,
            [this](int Row) { ForgetPlainFtpButton->setEnabled(Row >= 0); });
    ForgetPlainFtpButton->setEnabled(false);
    SiteList->setCurrentRow(FSites.isEmpty() ? -1 : 0);
    // Called outright because setting row -1 on an empty list changes nothing and sends no signal;
    // the fields would stay enabled with no site behind them.
    ShowSite(SiteList->currentRow());
}

void TSitesDialog::SetPlainFtpServers(const QStringList& Servers) {
    PlainFtpList->clear();
    PlainFtpList->addItems(Servers);
    // Choosing a row also enables the Forget button through currentRowChanged.
    PlainFtpList->setCurrentRow(Servers.isEmpty() ? -1 : 0);
}

void TSitesDialog::ForgetPlainFtpClick() {
    const int Row = PlainFtpList->currentRow();
    if (Row < 0)
        return;
    FForgottenPlainFtp << PlainFtpList->item(Row)->text();
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete PlainFtpList->takeItem(Row);
}

// Without a name of its own a site is listed by its host.
QString TSitesDialog::ListText(const TSite& Site) const {
    return Site.Name.isEmpty() ? Site.Host : Site.Name;
}

void TSitesDialog::AddClick() {
    TSite Site;
    Site.Name = QStringLiteral("New site");
    FSites.append(Site);
    // Both lists grow before the row is chosen, because setCurrentRow runs ShowSite at once: with
    // two sites before, it reads index 2 of each.
    FPasswords.append(QByteArray());
    SiteList->addItem(ListText(Site));
    SiteList->setCurrentRow(int(FSites.size()) - 1);
    NameEdit->setFocus();
    NameEdit->selectAll();
}

void TSitesDialog::DeleteClick() {
    const int Row = SiteList->currentRow();
    if (Row < 0)
        return;
    FSites.removeAt(Row);
    FPasswords.removeAt(Row);
    delete SiteList->takeItem(Row);
    // takeItem may report the next row by its number before the removal: deleting the first of
    // three sites gives row 1, by then the third site. Showing the final current row, 0, puts the
    // fields right.
    ShowSite(SiteList->currentRow());
}

// A site without a host has nothing to connect to.
void TSitesDialog::ConnectClick() {
    const int Row = SiteList->currentRow();
    if (Row < 0 || FSites[Row].Host.isEmpty())
        return;
    FChosen = Row;
    accept();
}

void TSitesDialog::ShowSite(int Index) {
    const bool Valid = Index >= 0 && Index < FSites.size();
    const TSite Site = Valid ? FSites[Index] : TSite();
    // The current row is already the new one while the fields are still being filled. Without the
    // flag, a new port would run StoreFields halfway and write the previous site's user into the
    // site just chosen.
    FShowing = true;
    NameEdit->setText(Site.Name);
    HostEdit->setText(Site.Host);
    PortEdit->setValue(Site.Port);
    UserEdit->setText(Site.User);
    PassiveBox->setChecked(Site.Passive);
    SecurityBox->setCurrentIndex(SecurityBox->findData(Site.SecurityMode));
    RemoteFolderEdit->setText(QString::fromUtf8(Site.RemoteFolder));
    LocalFolderEdit->setText(QFile::decodeName(Site.LocalFolder));
    RememberBox->setChecked(Site.RememberPassword);
    PasswordEdit->setText(Valid ? QString::fromUtf8(FPasswords[Index]) : QString());
    FShowing = false;
    // The password is only taken to be remembered: the connection asks for it otherwise.
    RememberBox->setEnabled(Valid && FStoreAvailable);
    PasswordEdit->setEnabled(Valid && FStoreAvailable && Site.RememberPassword);
    for (QWidget* Control :
         std::initializer_list<QWidget*>{NameEdit, HostEdit, PortEdit, UserEdit, SecurityBox, PassiveBox,
                                         RemoteFolderEdit, LocalFolderEdit, DeleteButton, ConnectButton})
        Control->setEnabled(Valid);
}

// Remote names go out as UTF-8 like every typed name; the local folder takes the disk's encoding.
void TSitesDialog::StoreFields() {
    const int Row = SiteList->currentRow();
    if (FShowing || Row < 0 || Row >= FSites.size())
        return;
    TSite& Site = FSites[Row];
    Site.Name = NameEdit->text();
    // Spaces alone count as no host, so ConnectClick does nothing for such a site.
    Site.Host = HostEdit->text().trimmed();
    Site.Port = std::uint16_t(PortEdit->value());
    Site.User = UserEdit->text();
    Site.Passive = PassiveBox->isChecked();
    // A stored text this version does not know stays as it was (it shows as no choice).
    if (SecurityBox->currentIndex() >= 0)
        Site.SecurityMode = SecurityBox->currentData().toString();
    Site.RemoteFolder = RemoteFolderEdit->text().toUtf8();
    Site.LocalFolder = QFile::encodeName(LocalFolderEdit->text());
    Site.RememberPassword = RememberBox->isChecked();
    PasswordEdit->setEnabled(FStoreAvailable && Site.RememberPassword);
    // Unticking the box drops the typed password from the list but not from the field, so ticking
    // it again before another site is shown brings it back.
    FPasswords[Row] = Site.RememberPassword ? PasswordEdit->text().toUtf8() : QByteArray();
    SiteList->item(Row)->setText(ListText(Site));
}

// Moves the port along with the mode only while it is still the old mode's default; a port that
// differs from that default is kept.
void TSitesDialog::SecurityChosen() {
    const int Row = SiteList->currentRow();
    if (FShowing || Row < 0 || Row >= FSites.size())
        return;
    // Read before anything is stored: setValue below runs StoreFields through valueChanged, which
    // overwrites the old mode.
    const TFtpSecurity Before = SecurityForMode(FSites[Row].SecurityMode);
    const TFtpSecurity Now = SecurityForMode(SecurityBox->currentData().toString());
    if (PortEdit->value() == DefaultPortFor(Before))
        PortEdit->setValue(DefaultPortFor(Now));
    // Needed when the port did not change, as no signal has stored the new mode then.
    StoreFields();
}
