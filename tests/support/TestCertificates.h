// TestCertificates: the certificates the TLS tests serve, made at run time with the openssl program in a
// directory the caller owns (so nothing secret or expiring lives in the tree). A test CA signs a server
// certificate for 127.0.0.1, ::1 and localhost, and an expired one for the same names whose only fault
// is its validity period (January 2020); a self-signed certificate for the same names stands for a server
// nobody vouches for. All keys are EC P-256, so the whole set takes a few tens of milliseconds.
#pragma once

#include <QByteArray>
#include <QString>

struct TestCertificates {
    QString caFile; // the CA's certificate (PEM), to trust instead of the system's store
    QString serverCert;
    QString serverKey;
    QString expiredCert;
    QString expiredKey;
    QString selfSignedCert;
    QString selfSignedKey;
};

// Makes the set in dir (which must exist) and fills out with the file names. False when the openssl
// program failed; error (when given) then holds what it printed.
bool makeTestCertificates(const QString& dir, TestCertificates& out, QString* error = nullptr);

// The SHA-256 of the certificate in a PEM file (32 raw bytes of its DER form), as a TLS client sees
// it; empty when the file holds no certificate.
QByteArray certificateSha256(const QString& pemFile);
