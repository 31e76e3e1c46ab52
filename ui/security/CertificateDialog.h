// TCertificateDialog: asks the user about a server certificate that failed verification, showing what
// the engine reports of it (problem, subject and the names it is for, issuer, validity, key, SHA-256
// fingerprint) and of the connection (TLS version, cipher). A certificate nothing was trusted for can
// be accepted for this connection only (the default button) or trusted for this server from now on; one
// whose only fault is its validity period, for this connection only. When another certificate is
// trusted for the same host and port, the dialog says so first and plainly, shows both fingerprints and
// makes "Do not connect" the default, because that is what an interception looks like. Cancel, the
// Escape key and the close box refuse the certificate.
#pragma once

#include "net/TlsCertificate.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

enum TCertificateDecision {
    cdRefuse,         // Cancel: the session ends before anything of the user's is sent
    cdTrust,          // trusted for this server, remembered
    cdThisConnection, // accepted for this connection only, never written anywhere
};

class TCertificateDialog : public QDialog {
public:
    // What the dialog tells of the connection besides the certificate.
    struct TConnection {
        QString Server;           // "host:port"
        QString Protocol;         // "TLSv1.3"
        QString Cipher;           // "TLS_AES_256_GCM_SHA384"
        QByteArray TrustedSha256; // another certificate trusted for this server: its fingerprint
    };

    TCertificateDialog(const TTlsCertificate& Certificate, const TConnection& Connection,
                       QWidget* Parent = nullptr);

    TCertificateDecision Decision() const { return FDecision; }

    QLabel* Warning;               // what is wrong, in a sentence or two
    QLabel* Details;               // the certificate's and the connection's particulars
    QPushButton* ConnectionButton; // "Accept for this connection only"
    QPushButton* TrustButton;      // "Always trust this certificate"; absent for an expired one
    QPushButton* CancelButton;     // "Do not connect"

private:
    void Decide(TCertificateDecision Decision);

    TCertificateDecision FDecision = cdRefuse;
};
