#include "ui/security/CertificateDialog.h"

#include "ui/security/CertificateTrust.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QString DateText(const QDateTime& When) {
    return When.isValid() ? When.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))
                          : QStringLiteral("-");
}

QString DetailsText(const TTlsCertificate& Certificate) {
    const QString Row = QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>");
    return QStringLiteral("<table cellspacing=\"4\">") +
           Row.arg(QStringLiteral("Problem:"), QString::fromUtf8(Certificate.Problem).toHtmlEscaped()) +
           Row.arg(QStringLiteral("Subject:"), QString::fromUtf8(Certificate.Subject).toHtmlEscaped()) +
           Row.arg(QStringLiteral("Issuer:"), QString::fromUtf8(Certificate.Issuer).toHtmlEscaped()) +
           Row.arg(QStringLiteral("Valid from:"), DateText(Certificate.NotBefore)) +
           Row.arg(QStringLiteral("Valid until:"), DateText(Certificate.NotAfter)) +
           Row.arg(QStringLiteral("SHA-256 fingerprint:"), FingerprintText(Certificate.Sha256)) +
           QStringLiteral("</table>");
}

QString WarningText(const TTlsCertificate& Certificate, const QString& Server, bool Changed) {
    QString Text =
        Changed
            ? QStringLiteral("<b>Warning: the certificate of %1 has changed since you chose to trust it.</b> "
                             "Someone may be intercepting the connection to read your password and files. "
                             "Go on only if you know that the server's certificate was replaced.")
                  .arg(Server.toHtmlEscaped())
            : QStringLiteral("The certificate of %1 could not be verified, so there is no proof that the "
                             "connection goes to the server you meant.")
                  .arg(Server.toHtmlEscaped());
    if (Certificate.Expired)
        Text +=
            QStringLiteral("<br><br>The certificate is outside its validity period; it can be accepted for "
                           "this session only.");
    return Text;
}

} // namespace

TCertificateDialog::TCertificateDialog(const TTlsCertificate& Certificate, const QString& Server,
                                       bool Changed, QWidget* Parent)
    : QDialog(Parent), TrustButton(nullptr), SessionButton(nullptr) {
    setObjectName(QStringLiteral("CertificateDialog"));
    setWindowTitle(QStringLiteral("Server certificate"));
    auto* Icon = new QLabel;
    const int Size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    Icon->setPixmap(style()
                        ->standardIcon(Changed ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning,
                                       nullptr, this)
                        .pixmap(Size, Size));
    Warning = new QLabel(WarningText(Certificate, Server, Changed));
    Warning->setObjectName(QStringLiteral("Warning"));
    Warning->setWordWrap(true);
    Details = new QLabel(DetailsText(Certificate));
    Details->setObjectName(QStringLiteral("Details"));
    Details->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    if (Certificate.Expired) {
        SessionButton = new QPushButton(QStringLiteral("Accept for this &session only"));
        SessionButton->setObjectName(QStringLiteral("SessionButton"));
        connect(SessionButton, &QPushButton::clicked, this, [this] { Decide(cdThisSession); });
        Buttons->addWidget(SessionButton);
    } else {
        TrustButton = new QPushButton(QStringLiteral("&Trust this certificate for this server"));
        TrustButton->setObjectName(QStringLiteral("TrustButton"));
        connect(TrustButton, &QPushButton::clicked, this, [this] { Decide(cdTrust); });
        Buttons->addWidget(TrustButton);
    }
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Enter cancels: accepting a certificate must never be what a hurried key press does.
    CancelButton->setDefault(true);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    Buttons->addWidget(CancelButton);

    auto* Top = new QHBoxLayout;
    Top->addWidget(Icon, 0, Qt::AlignTop);
    auto* Texts = new QVBoxLayout;
    Texts->addWidget(Warning);
    Texts->addWidget(Details);
    Top->addLayout(Texts, 1);
    auto* Column = new QVBoxLayout(this);
    Column->addLayout(Top);
    Column->addLayout(Buttons);
}

void TCertificateDialog::Decide(TCertificateDecision Decision) {
    FDecision = Decision;
    accept();
}
