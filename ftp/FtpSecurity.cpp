// The session's TLS side (RFC 4217): the context a login prepares, AUTH TLS and the control
// connection's handshake (or implicit TLS from the first byte), the host's decision on a certificate
// that fails verification, and PBSZ/PROT, which put every data connection under TLS as well.
#include "ftp/Ftp.h"

namespace {

// The versions a TFtpTlsVersion offers: both, or exactly one.
std::uint16_t MinimumVersion(TFtpTlsVersion Version) {
    return Version == ftptls13 ? TlsVersion13 : TlsVersion12;
}

std::uint16_t MaximumVersion(TFtpTlsVersion Version) {
    return Version == ftptls12 ? TlsVersion12 : TlsVersion13;
}

} // namespace

QByteArray TStarFtp::TlsProtocol() const {
    return Tls() != nullptr ? Tls()->Protocol() : QByteArray();
}

QByteArray TStarFtp::TlsCipher() const {
    return Tls() != nullptr ? Tls()->Cipher() : QByteArray();
}

// Each login starts from a fresh configuration: the versions and trust store asked for now, no
// session of an earlier server, and data connections in the clear until PROT P is accepted.
bool TStarFtp::PrepareTls() {
    FData->SetProtection(nullptr, QByteArray(), QByteArray());
    if (FSecurity == ftpsecPlain)
        return true;
    if (!FTlsContext)
        FTlsContext = std::make_unique<TTlsContext>();
    if (FTlsContext->Configure(MinimumVersion(FTlsVersion), MaximumVersion(FTlsVersion),
                               FTrustedCertificates))
        return true;
    ReportError(ftpeTlsFailed, FTlsContext->ErrorText());
    return false;
}

// The handshake verifies the name as the user typed it (FFtpServer), not the address it resolved to.
void TStarFtp::StartControlTls() {
    SetState(stTlsHandshake);
    StartTlsClient(*FTlsContext, FFtpServer, false);
}

void TStarFtp::AuthTlsReply(const QByteArray& Line) {
    if (Line[0] == '2')
        StartControlTls();
    else
        TlsRefused();
}

// The server does not offer TLS: with ftpsecTlsRequired, or when the host says no, the session ends
// before the user name or the password could go out in the clear.
void TStarFtp::TlsRefused() {
    bool continuePlain = FSecurity == ftpsecTlsIfOffered;
    if (continuePlain && OnTlsRefused && !AskHost([&] { OnTlsRefused(this, continuePlain); }))
        return;
    if (continuePlain)
        SendUser();
    else
        FatalError(ftpeTlsNotOffered, false, "The server does not offer TLS (AUTH TLS refused)");
}

void TStarFtp::ControlTlsDone(TStarSocket*) {
    if (CheckSocketError() || !ControlCertificateAccepted())
        return;
    ReportInfo(ftpiTlsEstablished, Tls()->Protocol() + ' ' + Tls()->Cipher());
    FLastControlActivity = GetTickCount();
    if (FSecurity == ftpsecImplicitTls)
        SetState(stGreeting);
    else
        SendUser();
}

// A certificate that verifies goes through; any other is the host's to accept, and refused without a
// handler. The decision comes before anything of the user's is sent.
bool TStarFtp::ControlCertificateAccepted() {
    if (Tls()->PeerVerified())
        return true;
    const TTlsCertificate certificate = Tls()->PeerCertificate();
    bool accept = false;
    if (OnCertificateCheck && !AskHost([&] { OnCertificateCheck(this, certificate, accept); }))
        return false;
    if (!accept) {
        FatalError(ftpeCertificateRejected, false,
                   "The server's certificate was not accepted: " + certificate.Problem);
        return false;
    }
    return true;
}

// Without PROT P the files would travel in the clear beside an encrypted login: the session ends.
void TStarFtp::ProtectionReply(const QByteArray& Line) {
    if (Line[0] != '2') {
        FatalError(ftpeTlsNotOffered, false,
                   "The server refused to protect data connections: " + Line.trimmed());
        return;
    }
    if (FState == stPbsz) {
        SendCommand("PROT P", stProt);
        return;
    }
    FData->SetProtection(FTlsContext.get(), FFtpServer, Tls()->PeerFingerprint());
    OpenInitialDirectory();
}
