/*
 * Plays the server end of TLS connections, one script at a time, over blocking sockets. The
 * constructor prepares the context, certificate and listener, which live as long as the object and
 * serve each connection in turn. serve() starts a thread whose run() waits for a client, does the
 * handshake and lends the script a TlsPeerConnection; the SSL object and accepted socket end with
 * that run. The test's thread learns the outcome through FFinished and FFailure.
 */
#include "TlsPeer.h"

#include <QCryptographicHash>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int StepTimeoutSeconds = 10;
constexpr long Day = 24 * 60 * 60;

// Removes the oldest entry from the calling thread's OpenSSL queue, so it must run on the thread
// that failed and before ERR_clear_error().
QByteArray OpenSslError() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

// A self-signed certificate for 127.0.0.1 (subject alternative name IP:127.0.0.1), valid from an hour
// ago for a day, or expired since yesterday.
X509* MakeCertificate(EVP_PKEY* Key, bool Expired) {
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Offsets are seconds from now: an expired certificate runs from -172800 to -86400, so it
    // ended a day ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate), Expired ? -2 * Day : -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), Expired ? -Day : Day);
    X509_set_pubkey(certificate, Key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        // X509_add_ext stores a copy, so this one is still ours to free.
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // The signature covers everything set above, so signing comes last.
    X509_sign(certificate, Key, EVP_sha256());
    return certificate;
}

QByteArray PemOf(X509* Certificate) {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, Certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    // data points into the BIO's own buffer; the bytes must be copied before BIO_free.
    QByteArray pem(data, static_cast<qsizetype>(size));
    BIO_free(memory);
    return pem;
}

QByteArray FingerprintOf(X509* Certificate) {
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer. fromRawData does not copy it, so it is freed
    // only after hashing.
    const int length = i2d_X509(Certificate, &der);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(reinterpret_cast<const char*>(der), length), QCryptographicHash::Sha256);
    OPENSSL_free(der);
    return digest;
}

void SetTimeouts(int Socket) {
    const timeval limit{StepTimeoutSeconds, 0};
    ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

} // namespace

bool TlsPeerConnection::write(const QByteArray& Bytes, int RecordSize) {
    for (qsizetype sent = 0; sent < Bytes.size();) {
        // For example, 40000 bytes with the default size go out as 16384, 16384 and 7232.
        const int piece = static_cast<int>(std::min<qsizetype>(RecordSize, Bytes.size() - sent));
        const int written = SSL_write(FSsl, Bytes.constData() + sent, piece);
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

QByteArray TlsPeerConnection::readToEnd(bool& CleanEnd) {
    QByteArray received;
    char buffer[16384];
    for (;;) {
        const int got = SSL_read(FSsl, buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, got);
            continue;
        }
        // Only a close_notify counts as clean; a time-out, a reset or a bare TCP close gives
        // false, with the bytes so far still returned. SSL_get_error consults the error queue, so
        // clearing comes after it.
        CleanEnd = SSL_get_error(FSsl, got) == SSL_ERROR_ZERO_RETURN;
        ERR_clear_error();
        return received;
    }
}

void TlsPeerConnection::closeNotify() {
    // One call sends our close_notify without waiting for the client's.
    SSL_shutdown(FSsl);
}

void TlsPeerConnection::closeWithoutNotify() {
    // The session is not shut down, so OpenSSL sends nothing when it is freed: the peer sees a bare
    // TCP close.
    ::shutdown(FSocket, SHUT_RDWR);
}

bool TlsPeerConnection::waitForClientClose() {
    char buffer[4096];
    for (;;) {
        // Reads beneath TLS and discards the bytes, so the session cannot be read afterwards. A
        // reset also counts as closed; a time-out does not.
        const ssize_t got = ::recv(FSocket, buffer, sizeof buffer, 0);
        if (got == 0)
            return true;
        if (got < 0)
            return errno == ECONNRESET;
    }
}

bool TlsPeerConnection::waitForClientBytes() {
    pollfd waiting{FSocket, POLLIN, 0};
    return ::poll(&waiting, 1, StepTimeoutSeconds * 1000) == 1;
}

bool TlsPeerConnection::sessionReused() const {
    return SSL_session_reused(FSsl) == 1;
}

TlsPeer::TlsPeer(bool Expired) : FContext(SSL_CTX_new(TLS_server_method())) {
    // OpenSSL writes with write(): a client that has gone must fail the write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = MakeCertificate(key, Expired);
    SSL_CTX_use_certificate(FContext, certificate);
    SSL_CTX_use_PrivateKey(FContext, key);
    SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION);
    FCertificatePem = PemOf(certificate);
    FFingerprint = FingerprintOf(certificate);
    X509_free(certificate);
    EVP_PKEY_free(key);

    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so bind picks a free one and getsockname reads it back. FPort
    // stays 0 if a step fails.
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(FListener, 4) == 0 &&
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        FPort = ntohs(address.sin_port);
}

TlsPeer::~TlsPeer() {
    // run() uses the listener and the context, so the thread must end before they are released.
    if (FThread.joinable())
        FThread.join();
    ::close(FListener);
    SSL_CTX_free(FContext);
}

void TlsPeer::setMaxVersion(int Version) {
    // SSL_new copies this limit from the context, so it must be set before serve().
    SSL_CTX_set_max_proto_version(FContext, Version);
}

void TlsPeer::serve(TScript Script) {
    // Waits for the previous connection; assigning to a thread that is still joinable would
    // terminate the program.
    if (FThread.joinable())
        FThread.join();
    FFailure.clear();
    FFinished = false;
    // The listener is already open, so a client may connect before this thread reaches its poll.
    FThread = std::thread([this, Script = std::move(Script)] { run(Script); });
}

QString TlsPeer::failure() const {
    return FFinished ? FFailure : QStringLiteral("the peer is still running");
}

void TlsPeer::run(TScript Script) {
    pollfd waiting{FListener, POLLIN, 0};
    if (::poll(&waiting, 1, StepTimeoutSeconds * 1000) != 1) {
        FFailure = "no client connected";
        FFinished = true;
        return;
    }
    const int socket = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    // Set before the handshake, so that a silent client cannot block SSL_accept forever.
    SetTimeouts(socket);
    SSL* ssl = SSL_new(FContext);
    SSL_set_fd(ssl, socket);
    if (SSL_accept(ssl) != 1) {
        FFailure = "handshake failed: " + QString::fromLatin1(OpenSslError());
    } else {
        TlsPeerConnection connection(ssl, socket);
        if (!Script(connection))
            FFailure = "the script failed: " + QString::fromLatin1(OpenSslError());
    }
    ERR_clear_error();
    // Sends no close_notify; a script that wants a clean end calls closeNotify() itself.
    // SSL_set_fd leaves the socket ours to close.
    SSL_free(ssl);
    ::close(socket);
    // Set last: once it is true, failure() reads FFailure from the other thread without a lock.
    FFinished = true;
}
