// TTlsCertificate: what a host is shown about a server certificate that failed verification, so that
// it can decide whether to go on. A plain value, filled by the TLS layer from the peer's certificate.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

struct TTlsCertificate {
    QByteArray Subject; // one line, RFC 2253 form
    QByteArray Issuer;
    QList<QByteArray> AltNames; // the subject alternative names: DNS names and IP addresses
    QByteArray KeyType;         // the public key's algorithm as OpenSSL names it ("RSA", "EC", "ED25519")
    int KeyBits = 0;
    QDateTime NotBefore; // UTC
    QDateTime NotAfter;
    QByteArray Sha256;    // 32 raw bytes of the DER certificate's SHA-256
    QByteArray Problem;   // why verification failed, in words (OpenSSL's text, or "host name mismatch")
    bool Expired = false; // the only problem is the validity period (expired or not yet valid)
};
