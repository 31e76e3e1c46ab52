// TCertificateDialog: asks the user about a server certificate that failed verification, showing what
// the engine reports of it (problem, subject, issuer, validity, SHA-256 fingerprint). A certificate
// whose only fault is its validity period can be accepted for this session only; any other can be
// trusted for this server from now on. When another certificate is trusted for the same host and port,
// the dialog says so first and plainly, because that is what an interception looks like. Cancel, the
// Escape key and the close box refuse the certificate.
#pragma once

#include "net/TlsCertificate.h"

#include <QDialog>
#include <cstdint>

class QLabel;
class QPushButton;

enum TCertificateDecision {
    cdRefuse,      // Cancel: the session ends before anything of the user's is sent
    cdTrust,       // trusted for this server, remembered
    cdThisSession, // accepted for this session only, not remembered
};

class TCertificateDialog : public QDialog {
public:
    // Changed: another certificate is trusted for this host and port.
    TCertificateDialog(const TTlsCertificate& Certificate, const QString& Server, bool Changed,
                       QWidget* Parent = nullptr);

    TCertificateDecision Decision() const { return FDecision; }

    QLabel* Warning;            // what is wrong, in a sentence or two
    QLabel* Details;            // problem, subject, issuer, validity, fingerprint
    QPushButton* TrustButton;   // "Trust this certificate for this server"; absent for an expired one
    QPushButton* SessionButton; // "Accept for this session only"; only for an expired one
    QPushButton* CancelButton;

private:
    void Decide(TCertificateDecision Decision);

    TCertificateDecision FDecision = cdRefuse;
};
