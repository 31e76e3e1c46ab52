// The window's side of FTP over TLS: the question when a server does not offer encryption (with the
// servers allowed plain FTP for good, ui/sites/PlainFtpAnswers.h), the certificate dialog with the
// certificates the user trusts (ui/security/CertificateTrust.h), and the session's state in the bottom
// bar. Both questions come from the engine while it waits (its events are
// raised synchronously), before anything of the user's has been sent; the wait cursor stays the lock against
// a second command, the arrow shows over the dialog.
#include "ftp/Ftp.h"
#include "ui/desktop/Application.h"
#include "ui/desktop/MessageBoxes.h"
#include "ui/desktop/ScreenCursor.h"
#include "ui/desktop/Settings.h"
#include "ui/jobs/SessionKeeper.h"
#include "ui/security/CertificateDialog.h"
#include "ui/security/CertificateTrust.h"
#include "ui/sites/PlainFtpAnswers.h"
#include "ui/window/Ftpmain.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>

void TForm1::ConnectSecurityHandlers() {
    Ftp1->OnCertificateCheck = [this](TStarFtp* Sender, const TTlsCertificate& Certificate, bool& Accept) {
        Ftp1CertificateCheck(Sender, Certificate, Accept);
    };
    Ftp1->OnTlsRefused = [this](TStarFtp* Sender, bool& ContinuePlain) {
        Ftp1TlsRefused(Sender, ContinuePlain);
    };
}

// A server allowed before, or in this attempt (a password asked again connects anew), goes on without
// the question. Escape and the close box are No: plain text is never what a hurried key does.
void TForm1::Ftp1TlsRefused(TStarFtp*, bool& ContinuePlain) {
    const QByteArray Host = Ftp1->FtpServer();
    const std::uint16_t Port = Ftp1->FtpPort();
    const std::unique_ptr<QSettings> Settings = OpenSettings();
    const QString Server = PlainFtpServer(Host, Port);
    // A new login of a session the server ended keeps the answer the user gave for it.
    if (FLogin.PlainAllowed || PlainFtpAllowed(*Settings, Host, Port) ||
        (FSessionKeeper->Reconnecting() && FPlainAccepted)) {
        AppendToLog(QStringLiteral("%1 offers no encryption: plain FTP, as allowed").arg(Server).toUtf8());
        ContinuePlain = true;
        return;
    }
    QMessageBox Box(QMessageBox::Warning, QStringLiteral("Confirm"),
                    QStringLiteral("The server %1 does not support encryption. Your password and files "
                                   "would be sent in plain text. Continue?")
                        .arg(Server),
                    QMessageBox::Yes | QMessageBox::No, this);
    Box.setWindowModality(Qt::ApplicationModal);
    Box.setDefaultButton(QMessageBox::No);
    auto* Remember = new QCheckBox(QStringLiteral("&Always allow plain FTP for this server"));
    Remember->setObjectName(QStringLiteral("RememberPlainFtp"));
    Box.setCheckBox(Remember);
    int Answer = QMessageBox::No;
    {
        TModalCursor Arrow;
        Answer = Box.exec();
    }
    ContinuePlain = Answer == QMessageBox::Yes;
    if (!ContinuePlain) {
        FLogin.Cancelled = true;
        AppendToLog(QStringLiteral("Connection cancelled: %1 offers no encryption").arg(Server).toUtf8());
        return;
    }
    FLogin.PlainAllowed = true;
    FPlainAccepted = true;
    if (Remember->isChecked())
        AllowPlainFtp(*Settings, Host, Port);
}

// A certificate trusted before by its fingerprint goes through without a question, unless it has
// expired since: that is asked again, and can only be accepted for this connection. One accepted for
// this connection only holds through the attempt's password questions and is kept nowhere, but for a
// new login of a session the server ended: there it goes through, and another one is a changed one.
void TForm1::Ftp1CertificateCheck(TStarFtp*, const TTlsCertificate& Certificate, bool& Accept) {
    const std::unique_ptr<QSettings> Settings = OpenSettings();
    const QByteArray Host = Ftp1->FtpServer();
    const std::uint16_t Port = Ftp1->FtpPort();
    const TCertificateStanding Standing = CertificateStanding(*Settings, Host, Port, Certificate.Sha256);
    const bool Reconnecting = FSessionKeeper->Reconnecting() && !FAcceptedCertificate.isEmpty();
    if ((Standing == csTrusted && !Certificate.Expired) || FLogin.AcceptedSha256 == Certificate.Sha256 ||
        (Reconnecting && FAcceptedCertificate == Certificate.Sha256 && !Certificate.Expired)) {
        Accept = true;
        FAcceptedCertificate = Certificate.Sha256;
        return;
    }
    TCertificateDialog::TConnection Connection;
    Connection.Server = QStringLiteral("%1:%2").arg(QString::fromUtf8(Host)).arg(Port);
    Connection.Protocol = QString::fromLatin1(Ftp1->TlsProtocol());
    Connection.Cipher = QString::fromLatin1(Ftp1->TlsCipher());
    if (Standing == csChanged)
        Connection.TrustedSha256 = TrustedFingerprint(*Settings, Host, Port);
    else if (Reconnecting)
        Connection.TrustedSha256 = FAcceptedCertificate;
    TCertificateDialog Dialog(Certificate, Connection, this);
    {
        TModalCursor Arrow;
        Dialog.exec();
    }
    Accept = Dialog.Decision() != cdRefuse;
    if (Dialog.Decision() == cdTrust)
        TrustCertificate(*Settings, Host, Port, Certificate.Sha256);
    else if (Dialog.Decision() == cdThisConnection)
        FLogin.AcceptedSha256 = Certificate.Sha256;
    FAcceptedCertificate = Accept ? Certificate.Sha256 : QByteArray();
    if (!Accept) {
        FLogin.Cancelled = true;
        AppendToLog(QStringLiteral("Connection cancelled: the certificate of %1 was not accepted")
                        .arg(Connection.Server)
                        .toUtf8());
    }
}

// Read from the engine whenever the session may have changed: at the handshake, the login, the end.
void TForm1::ShowSecurityState() {
    const QByteArray Protocol = Ftp1->Connected() ? Ftp1->TlsProtocol() : QByteArray();
    SecurityLabel->setText(Protocol.isEmpty() ? QStringLiteral("Not encrypted")
                                              : QString::fromLatin1(Protocol));
}
