// The window's side of FTP over TLS: the question when a server does not offer encryption, the
// certificate dialog with the certificates the user trusts (ui/security/CertificateTrust.h), and the
// session's state in the bottom bar. Both questions come from the engine while it waits (its events are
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
#include "ui/window/Ftpmain.h"

#include <QLabel>
#include <QSettings>

void TForm1::ConnectSecurityHandlers() {
    Ftp1->OnCertificateCheck = [this](TStarFtp* Sender, const TTlsCertificate& Certificate, bool& Accept) {
        Ftp1CertificateCheck(Sender, Certificate, Accept);
    };
    Ftp1->OnTlsRefused = [this](TStarFtp* Sender, bool& ContinuePlain) {
        Ftp1TlsRefused(Sender, ContinuePlain);
    };
}

// A new login of a session the server ended keeps the answer the user gave for it.
void TForm1::Ftp1TlsRefused(TStarFtp*, bool& ContinuePlain) {
    if (FSessionKeeper->Reconnecting() && FPlainAccepted) {
        ContinuePlain = true;
        return;
    }
    ContinuePlain =
        Confirm(this, QStringLiteral("The server does not support encryption. Your password and files "
                                     "would be sent in plain text. Continue?"));
    FUserDeclined = !ContinuePlain;
    FPlainAccepted = ContinuePlain;
}

// A certificate trusted before by its fingerprint goes through without a question, unless it has
// expired since: that is asked again, and can only be accepted for the session. A new login of a
// session the server ended takes the certificate accepted for it; another one is a changed certificate.
void TForm1::Ftp1CertificateCheck(TStarFtp*, const TTlsCertificate& Certificate, bool& Accept) {
    const std::unique_ptr<QSettings> Settings = OpenSettings();
    const QByteArray Host = Ftp1->FtpServer();
    const std::uint16_t Port = Ftp1->FtpPort();
    const TCertificateStanding Standing = CertificateStanding(*Settings, Host, Port, Certificate.Sha256);
    const bool Reconnecting = FSessionKeeper->Reconnecting() && !FAcceptedCertificate.isEmpty();
    if ((Standing == csTrusted || (Reconnecting && Certificate.Sha256 == FAcceptedCertificate)) &&
        !Certificate.Expired) {
        Accept = true;
        return;
    }
    TCertificateDialog Dialog(Certificate, QStringLiteral("%1:%2").arg(QString::fromUtf8(Host)).arg(Port),
                              Standing == csChanged || Reconnecting, this);
    {
        TModalCursor Arrow;
        Dialog.exec();
    }
    if (Dialog.Decision() == cdTrust)
        TrustCertificate(*Settings, Host, Port, Certificate.Sha256);
    Accept = Dialog.Decision() != cdRefuse;
    FUserDeclined = !Accept;
    FAcceptedCertificate = Accept ? Certificate.Sha256 : QByteArray();
}

// Read from the engine whenever the session may have changed: at the handshake, the login, the end.
void TForm1::ShowSecurityState() {
    const QByteArray Protocol = Ftp1->Connected() ? Ftp1->TlsProtocol() : QByteArray();
    SecurityLabel->setText(Protocol.isEmpty() ? QStringLiteral("Not encrypted")
                                              : QString::fromLatin1(Protocol));
}
