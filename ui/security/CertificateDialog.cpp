/*
 * Builds the question about an unverified certificate in the constructor: free functions turn the
 * particulars into label text, and two flags, a changed fingerprint and an expired certificate,
 * choose the wording, icon, buttons and default. The accepting buttons go through Decide, which
 * stores the answer and closes the dialog. Rejecting leaves the stored answer at its initial
 * refusal, so the caller can read Decision() without checking how the dialog ended. Texts from the
 * certificate or the connection are HTML-escaped before they enter a label.
 */
#include "ui/security/CertificateDialog.h"

#include "ui/security/CertificateTrust.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Times are shown in UTC whatever zone they come in, so two people comparing them read the same:
// 01:30 at UTC+2 becomes 23:30 of the day before. An invalid time becomes a dash.
QString DateText(const QDateTime& When) {
    return When.isValid() ? When.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))
                          : QStringLiteral("-");
}

QString DetailsText(const TTlsCertificate& Certificate, const TCertificateDialog::TConnection& Connection) {
    // Both places are filled by one arg call with two strings, so a "%1" or "%2" inside a
    // certificate's own text stays as it is instead of being taken for a place to fill.
    const QString Row = QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>");
    // Escaping keeps a "<" in a subject or issuer from being read as markup by the label.
    const auto Text = [](const QByteArray& Value) {
        return Value.isEmpty() ? QStringLiteral("-") : QString::fromUtf8(Value).toHtmlEscaped();
    };
    QStringList Names;
    for (const QByteArray& Name : Certificate.AltNames)
        Names << QString::fromUtf8(Name).toHtmlEscaped();
    const QString Key =
        Certificate.KeyType.isEmpty()
            ? QStringLiteral("-")
            : QStringLiteral("%1, %2 bits").arg(Text(Certificate.KeyType)).arg(Certificate.KeyBits);
    const QString Tls = Connection.Protocol.isEmpty()
                            ? QStringLiteral("-")
                            : QStringLiteral("%1, %2").arg(Connection.Protocol.toHtmlEscaped(),
                                                           Connection.Cipher.toHtmlEscaped());
    QString Rows = Row.arg(QStringLiteral("Problem:"), Text(Certificate.Problem)) +
                   Row.arg(QStringLiteral("Subject:"), Text(Certificate.Subject)) +
                   Row.arg(QStringLiteral("Names:"),
                           Names.isEmpty() ? QStringLiteral("-") : Names.join(QStringLiteral(", "))) +
                   Row.arg(QStringLiteral("Issuer:"), Text(Certificate.Issuer)) +
                   Row.arg(QStringLiteral("Valid from:"), DateText(Certificate.NotBefore)) +
                   Row.arg(QStringLiteral("Valid until:"), DateText(Certificate.NotAfter)) +
                   Row.arg(QStringLiteral("Key:"), Key) + Row.arg(QStringLiteral("Connection:"), Tls);
    // A trusted fingerprint here means that the new certificate differs from it, so both are
    // listed, old above new, for comparison.
    if (!Connection.TrustedSha256.isEmpty())
        Rows += Row.arg(QStringLiteral("Trusted SHA-256:"), FingerprintText(Connection.TrustedSha256)) +
                Row.arg(QStringLiteral("New SHA-256:"), FingerprintText(Certificate.Sha256));
    else
        Rows += Row.arg(QStringLiteral("SHA-256 fingerprint:"), FingerprintText(Certificate.Sha256));
    return QStringLiteral("<table cellspacing=\"4\">") + Rows + QStringLiteral("</table>");
}

QString WarningText(const TTlsCertificate& Certificate, const QString& Server, bool Changed) {
    QString Text =
        Changed
            ? QStringLiteral("<b>Warning: the certificate of %1 has changed since you chose to trust it.</b> "
                             "Someone may be intercepting the connection to read your password and files. "
                             "Go on only if you know that the server's certificate was replaced: compare "
                             "the new fingerprint with the one its administrator gives.")
                  .arg(Server.toHtmlEscaped())
            : QStringLiteral("The certificate of %1 could not be verified, so there is no proof that the "
                             "connection goes to the server you meant.")
                  .arg(Server.toHtmlEscaped());
    // Added to either warning, since a certificate can be both changed and expired. The
    // constructor leaves out the trust button on the same flag; the two must stay in step or the
    // text would contradict the buttons.
    if (Certificate.Expired)
        Text +=
            QStringLiteral("<br><br>The certificate is outside its validity period; it can be accepted for "
                           "this connection only.");
    return Text;
}

// The button has no parent yet; it becomes the dialog's child, and is owned by it, once its row is
// added to the dialog's layout.
QPushButton* MakeButton(const QString& Text, const char* Name) {
    auto* Button = new QPushButton(Text);
    Button->setObjectName(QLatin1String(Name));
    // Only the one default button answers Enter, whichever has the focus.
    Button->setAutoDefault(false);
    return Button;
}

} // namespace

// Enter takes the default button: for a certificate nothing was trusted for, this connection only,
// which leaves nothing behind; whenever there is more to fear (a changed or expired certificate), no
// connection at all. The default also has the focus, so Space does the same.
TCertificateDialog::TCertificateDialog(const TTlsCertificate& Certificate, const TConnection& Connection,
                                       QWidget* Parent)
    : QDialog(Parent), TrustButton(nullptr) {
    // The dialog compares no fingerprints itself: the caller must leave TrustedSha256 empty unless
    // a different certificate is trusted, or an unchanged one would be reported as changed.
    const bool Changed = !Connection.TrustedSha256.isEmpty();
    setObjectName(QStringLiteral("CertificateDialog"));
    setWindowTitle(QStringLiteral("Server certificate"));
    auto* Icon = new QLabel;
    const int Size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    Icon->setPixmap(style()
                        ->standardIcon(Changed ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning,
                                       nullptr, this)
                        .pixmap(Size, Size));
    Warning = new QLabel(WarningText(Certificate, Connection.Server, Changed));
    Warning->setObjectName(QStringLiteral("Warning"));
    Warning->setWordWrap(true);
    Details = new QLabel(DetailsText(Certificate, Connection));
    Details->setObjectName(QStringLiteral("Details"));
    Details->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    ConnectionButton = MakeButton(QStringLiteral("Accept for this &connection only"), "ConnectionButton");
    connect(ConnectionButton, &QPushButton::clicked, this, [this] { Decide(cdThisConnection); });
    Buttons->addWidget(ConnectionButton);
    if (!Certificate.Expired) {
        TrustButton = MakeButton(Changed ? QStringLiteral("&Always trust the new certificate")
                                         : QStringLiteral("&Always trust this certificate"),
                                 "TrustButton");
        connect(TrustButton, &QPushButton::clicked, this, [this] { Decide(cdTrust); });
        Buttons->addWidget(TrustButton);
    }
    CancelButton = MakeButton(QStringLiteral("Do &not connect"), "CancelButton");
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    Buttons->addWidget(CancelButton);
    QPushButton* Default = Changed || Certificate.Expired ? CancelButton : ConnectionButton;
    Default->setDefault(true);

    auto* Top = new QHBoxLayout;
    Top->addWidget(Icon, 0, Qt::AlignTop);
    auto* Texts = new QVBoxLayout;
    Texts->addWidget(Warning);
    Texts->addWidget(Details);
    Top->addLayout(Texts, 1);
    auto* Column = new QVBoxLayout(this);
    Column->addLayout(Top);
    Column->addLayout(Buttons);
    // Comes after the layouts, which make the button a child of the dialog; focus set on it
    // earlier would not be the dialog's.
    Default->setFocus();
}

// The answer is stored before accept(), which ends the dialog: whatever runs on its end already
// reads the new Decision().
void TCertificateDialog::Decide(TCertificateDecision Decision) {
    FDecision = Decision;
    accept();
}
