/*
 * Builds a small certificate authority in a "ca" subfolder and runs the openssl program there, one
 * command after another, to make keys, requests and certificates. The commands form one chain that
 * stops at the first failure, so the error text describes the step that broke. File names are
 * collected in a local set and handed to the caller once the whole chain has succeeded. A separate
 * function hashes a finished PEM file, so a test can compare it with what a client saw.
 */
#include "support/TestCertificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace {

// Applies separately to starting and to finishing, so one openssl run may take up to twice this
// long.
constexpr int OpensslTimeoutMs = 10000;
// Shared by the CA's extension section and the self-signed certificate, so that both cover the
// same names and differ in who signed them.
const QString ServerNames = QStringLiteral("IP:127.0.0.1,IP:::1,DNS:localhost");

// `openssl ca` is the one command of OpenSSL 3.0 that signs with a validity window in the past; it
// needs a configuration, a database and a serial file of its own.
QByteArray caConfiguration() {
    // The relative names resolve against the working directory, which OpensslRun sets to the CA
    // folder. "unique_subject = no" is needed because the server and the expired certificate are
    // issued by this CA with the same subject.
    return "[ca]\n"
           "default_ca = test_ca\n"
           "[test_ca]\n"
           "database = index.txt\n"
           "new_certs_dir = .\n"
           "serial = serial\n"
           "default_md = sha256\n"
           "policy = any_name\n"
           "unique_subject = no\n"
           "x509_extensions = server_ext\n"
           "[any_name]\n"
           "commonName = supplied\n"
           "[server_ext]\n"
           "basicConstraints = critical,CA:FALSE\n"
           "keyUsage = critical,digitalSignature\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = " +
           ServerNames.toLatin1() + '\n';
}

// Holds the folder and the error pointer for a series of runs, so each call needs just its
// arguments. The pointer is not owned and must outlive the object; it may be null.
class OpensslRun {
public:
    OpensslRun(const QString& dir, QString* error) : FDir(dir), FError(error) {}

    bool operator()(const QStringList& arguments) {
        QProcess openssl;
        openssl.setWorkingDirectory(FDir);
        // openssl explains failures on standard error; merging puts that text into the readAll()
        // below.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        const bool finished =
            openssl.waitForStarted(OpensslTimeoutMs) && openssl.waitForFinished(OpensslTimeoutMs);
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        if (finished && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0)
            return true;
        // Passing the three texts in one arg() call keeps a percent sign in the arguments or the
        // output from being taken for a placeholder.
        if (FError != nullptr)
            *FError = QStringLiteral("openssl %1: %2%3")
                          .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(),
                               QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }

private:
    QString FDir;
    QString* FError;
};

// "-nodes" leaves the private key unencrypted, so neither openssl nor a server loading it asks for
// a passphrase.
QStringList newKeyArguments(const QString& keyFile) {
    return {QStringLiteral("-newkey"),
            QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:P-256"),
            QStringLiteral("-nodes"),
            QStringLiteral("-keyout"),
            keyFile};
}

bool writeFile(const QString& path, const QByteArray& contents, QString* error) {
    QFile file(path);
    // A short write counts as a failure. Empty contents succeed with 0 bytes written, which is how
    // the empty index.txt is made.
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size())
        return true;
    if (error != nullptr)
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace

bool makeTestCertificates(const QString& dir, TestCertificates& out, QString* error) {
    const QDir root(dir);
    const QString caDir = root.filePath(QStringLiteral("ca"));
    // mkpath() also creates missing parents, so dir itself may be a folder that is not there yet,
    // as VsftpdServer passes it.
    if (!root.mkpath(QStringLiteral("ca"))) {
        if (error != nullptr)
            *error = QStringLiteral("cannot create %1").arg(caDir);
        return false;
    }
    // `openssl ca` expects its database and serial file to exist: an empty index means nothing
    // issued so far, and "01" is the first serial number in hex.
    if (!writeFile(caDir + QStringLiteral("/ca.cnf"), caConfiguration(), error) ||
        !writeFile(caDir + QStringLiteral("/index.txt"), QByteArray(), error) ||
        !writeFile(caDir + QStringLiteral("/serial"), "01\n", error))
        return false;

    // These paths keep the form of dir, while openssl runs inside caDir, so dir has to be absolute
    // for both to mean the same files.
    TestCertificates made;
    made.caFile = root.filePath(QStringLiteral("ca.pem"));
    made.serverCert = root.filePath(QStringLiteral("server.pem"));
    made.serverKey = root.filePath(QStringLiteral("server.key"));
    made.expiredCert = root.filePath(QStringLiteral("expired.pem"));
    made.expiredKey = root.filePath(QStringLiteral("expired.key"));
    made.selfSignedCert = root.filePath(QStringLiteral("selfsigned.pem"));
    made.selfSignedKey = root.filePath(QStringLiteral("selfsigned.key"));
    const QString caKey = caDir + QStringLiteral("/ca.key");
    const QString serverRequest = caDir + QStringLiteral("/server.csr");
    const QString expiredRequest = caDir + QStringLiteral("/expired.csr");
    const QString oneMonth = QStringLiteral("30");
    const QString leafSubject = QStringLiteral("/CN=127.0.0.1");

    OpensslRun openssl(caDir, error);
    // Makes a fresh key and a signing request for it in one command; the key goes where the caller
    // will find it, the request stays in the CA folder.
    const auto request = [&](const QString& key, const QString& csr) {
        return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + newKeyArguments(key) +
                       QStringList{QStringLiteral("-subj"), leafSubject, QStringLiteral("-out"), csr});
    };
    // "-batch" suppresses the confirmation questions, which nobody could answer here, and
    // "-notext" keeps the readable dump out of the PEM file. The validity arguments are the one
    // difference between the good and the expired certificate.
    const auto sign = [&](const QString& csr, const QStringList& validity, const QString& cert) {
        return openssl(QStringList{QStringLiteral("ca"), QStringLiteral("-config"), QStringLiteral("ca.cnf"),
                                   QStringLiteral("-batch"), QStringLiteral("-notext"),
                                   QStringLiteral("-cert"), made.caFile, QStringLiteral("-keyfile"), caKey,
                                   QStringLiteral("-in"), csr, QStringLiteral("-out"), cert} +
                       validity);
    };
    // The order matters: signing needs the CA's certificate and key from the first command, and
    // each request must exist before it is signed.
    const bool ok =
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKeyArguments(caKey) +
                QStringList{QStringLiteral("-days"), oneMonth, QStringLiteral("-subj"),
                            QStringLiteral("/CN=ftpquay test CA"), QStringLiteral("-addext"),
                            QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                            QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-out"),
                            made.caFile}) &&
        request(made.serverKey, serverRequest) &&
        sign(serverRequest, {QStringLiteral("-days"), oneMonth}, made.serverCert) &&
        request(made.expiredKey, expiredRequest) &&
        sign(expiredRequest,
             {QStringLiteral("-startdate"), QStringLiteral("20200101000000Z"), QStringLiteral("-enddate"),
              QStringLiteral("20200201000000Z")},
             made.expiredCert) &&
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} +
                newKeyArguments(made.selfSignedKey) +
                QStringList{QStringLiteral("-days"), oneMonth, QStringLiteral("-subj"), leafSubject,
                            QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + ServerNames,
                            QStringLiteral("-out"), made.selfSignedCert});
    // On failure `out` keeps its old value, though files from the finished steps may remain in
    // dir.
    if (ok)
        out = made;
    return ok;
}

QByteArray certificateSha256(const QString& pemFile) {
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray pem = file.readAll();
    const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    const QByteArray end = "-----END CERTIFICATE-----";
    const qsizetype from = pem.indexOf(begin);
    // Without a begin marker `from` is -1 and this search finds nothing useful either; the check
    // below rejects both cases.
    const qsizetype to = pem.indexOf(end, from);
    if (from < 0 || to < 0)
        return QByteArray();
    // Takes the text between the markers of the first certificate in the file. With `from` 0 and
    // `to` 627, the 27-character begin marker is skipped and 600 characters are decoded; the line
    // breaks among them are ignored by fromBase64.
    const QByteArray der = QByteArray::fromBase64(pem.mid(from + begin.size(), to - from - begin.size()));
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}
