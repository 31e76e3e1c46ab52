/*
 * Runs one TLS client connection on a transport that never blocks and judges the server's
 * certificate on the side. OpenSSL's record traffic passes through a custom BIO, which calls the
 * owner's raw read and write and leaves end of stream or errno in the session. Calls that OpenSSL
 * does not complete are mostly sorted by one function, which combines SSL_get_error with those two
 * notes and remembers how the connection ended. Certificate errors are only collected during the
 * handshake. The owner repeats the handshake call until it reports done, then reads the findings
 * and decides.
 */
#include "net/TlsSession.h"

#include "net/TlsContext.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// The BIO that puts OpenSSL's reads and writes onto the owner's transport. Would-block becomes
// OpenSSL's retry, so SSL_get_error says WANT_READ or WANT_WRITE and the operation waits for the
// socket's next notification.
struct TTlsBio {
    static BIO_METHOD* Method();
    static int Read(BIO* Bio, char* Buf, int Len);
    static int Write(BIO* Bio, const char* Buf, int Len);
    static long Control(BIO* Bio, int Command, long Number, void* Pointer);
};

namespace {

// EINTR counts as would-block too: an interrupted call has moved nothing and can simply be
// repeated.
bool WouldBlock(int Error) {
    return Error == EAGAIN || Error == EWOULDBLOCK || Error == EINTR;
}

QByteArray OpenSslErrorText() {
    // The code has to be taken before the queue is emptied. The last entry is the newest one;
    // older entries are dropped with it.
    const unsigned long Code = ERR_peek_last_error();
    ERR_clear_error();
    if (Code == 0)
        return "unknown error";
    // OpenSSL has no text for some codes, and the bare number is reported then.
    const char* Reason = ERR_reason_error_string(Code);
    return Reason != nullptr ? QByteArray(Reason) : QByteArray::number(static_cast<qulonglong>(Code));
}

QDateTime UtcTime(const ASN1_TIME* Time) {
    // A missing or unparsable time gives an invalid QDateTime. Otherwise tm counts years from 1900
    // and months from 0, so tm_year 124 with tm_mon 0 becomes January 2024.
    std::tm Fields{};
    if (Time == nullptr || ASN1_TIME_to_tm(Time, &Fields) != 1)
        return QDateTime();
    return QDateTime(QDate(Fields.tm_year + 1900, Fields.tm_mon + 1, Fields.tm_mday),
                     QTime(Fields.tm_hour, Fields.tm_min, Fields.tm_sec), Qt::UTC);
}

QByteArray NameText(const X509_NAME* Name) {
    BIO* Memory = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(Memory, Name, 0, XN_FLAG_RFC2253);
    char* Data = nullptr;
    // Data points into the memory BIO and carries no terminating NUL, so the text is copied by its
    // size before the BIO is freed.
    const long Size = BIO_get_mem_data(Memory, &Data);
    QByteArray Text(Data, static_cast<qsizetype>(Size));
    BIO_free(Memory);
    return Text;
}

// The names a certificate is for (RFC 5280 4.2.1.6): host names as they stand, addresses in their
// usual text; other kinds are rare for a server and are left out.
QList<QByteArray> AltNames(const X509* Peer) {
    QList<QByteArray> Names;
    // The decoded list is a fresh allocation that this function must free; null means that no
    // usable extension was found, and the result stays empty.
    auto* General =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(Peer, NID_subject_alt_name, nullptr, nullptr));
    if (General == nullptr)
        return Names;
    for (int Index = 0; Index < sk_GENERAL_NAME_num(General); ++Index) {
        const GENERAL_NAME* Name = sk_GENERAL_NAME_value(General, Index);
        if (Name->type == GEN_DNS) {
            const ASN1_IA5STRING* Dns = Name->d.dNSName;
            Names.append(QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(Dns)),
                                    ASN1_STRING_length(Dns)));
        } else if (Name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* Address = Name->d.iPAddress;
            const int Length = ASN1_STRING_length(Address);
            char Text[INET6_ADDRSTRLEN] = {};
            if ((Length == 4 || Length == 16) &&
                inet_ntop(Length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(Address), Text,
                          sizeof Text) != nullptr)
                Names.append(Text);
        }
    }
    GENERAL_NAMES_free(General);
    return Names;
}

bool IsValidityProblem(int Error) {
    return Error == X509_V_ERR_CERT_HAS_EXPIRED || Error == X509_V_ERR_CERT_NOT_YET_VALID;
}

// The slot in which an SSL object carries its TTlsSession. It is registered once, on first use,
// and shared by every session.
int SessionIndex() {
    static const int Index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return Index;
}

} // namespace

BIO_METHOD* TTlsBio::Method() {
    // Built once and kept for the life of the process, since each session's BIO refers to the same
    // method table.
    static BIO_METHOD* const Shared = [] {
        BIO_METHOD* Made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ftpquay socket");
        BIO_meth_set_read(Made, &TTlsBio::Read);
        BIO_meth_set_write(Made, &TTlsBio::Write);
        BIO_meth_set_ctrl(Made, &TTlsBio::Control);
        return Made;
    }();
    return Shared;
}

int TTlsBio::Read(BIO* Bio, char* Buf, int Len) {
    auto* Session = static_cast<TTlsSession*>(BIO_get_data(Bio));
    // A retry flag left from an earlier call would make a hard error or the end of the stream look
    // like would-block.
    BIO_clear_retry_flags(Bio);
    int Error = 0;
    const ssize_t Received = Session->FTransport.ReadRaw(Buf, static_cast<std::size_t>(Len), Error);
    if (Received > 0)
        return static_cast<int>(Received);
    if (Received == 0) {
        // OpenSSL alone does not tell the owner plainly that the stream ended, so it is noted here
        // for Outcome.
        Session->FSawEnd = true;
        return 0;
    }
    if (WouldBlock(Error))
        BIO_set_retry_read(Bio);
    else
        Session->FSystemError = Error;
    return -1;
}

int TTlsBio::Write(BIO* Bio, const char* Buf, int Len) {
    auto* Session = static_cast<TTlsSession*>(BIO_get_data(Bio));
    BIO_clear_retry_flags(Bio);
    int Error = 0;
    const ssize_t Sent = Session->FTransport.WriteRaw(Buf, static_cast<std::size_t>(Len), Error);
    if (Sent >= 0)
        return static_cast<int>(Sent);
    if (WouldBlock(Error))
        BIO_set_retry_write(Bio);
    else
        Session->FSystemError = Error;
    return -1;
}

// Every write goes straight to the socket, so there is never anything to flush.
long TTlsBio::Control(BIO*, int Command, long, void*) {
    // OpenSSL flushes during the handshake and takes a result of 0 as failure, so the flush must
    // answer 1.
    return Command == BIO_CTRL_FLUSH ? 1 : 0;
}

TTlsSession::TTlsSession(TTlsContext& Context, TTlsTransport& Transport, const QByteArray& PeerName,
                         ssl_session_st* Resume)
    : FContext(Context), FTransport(Transport), FSsl(SSL_new(Context.Handle())) {
    // VerifyCallback is static and finds its way back to this object through this slot.
    SSL_set_ex_data(FSsl, SessionIndex(), this);
    BIO* Bio = BIO_new(TTlsBio::Method());
    BIO_set_data(Bio, this);
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(Bio, 1);
    SSL_set_bio(FSsl, Bio, Bio);
    // Verification never stops the handshake: the owner sees every problem and decides.
    SSL_set_verify(FSsl, SSL_VERIFY_NONE, &TTlsSession::VerifyCallback);
    X509_VERIFY_PARAM* Param = SSL_get0_param(FSsl);
    // An IPv6 address may come in brackets ("[::1]"), as in an address line.
    const QByteArray Name =
        PeerName.startsWith('[') && PeerName.endsWith(']') ? PeerName.mid(1, PeerName.size() - 2) : PeerName;
    // The attempt to parse the name as an address decides its kind: "::1" is checked against the
    // certificate's addresses, while "ftp.example.org" fails to parse and is checked as a host
    // name.
    if (X509_VERIFY_PARAM_set1_ip_asc(Param, Name.constData()) != 1) {
        X509_VERIFY_PARAM_set1_host(Param, Name.constData(), 0);
        // RFC 6066: server name indication carries host names only, never an address.
        SSL_set_tlsext_host_name(FSsl, Name.constData());
    }
    // Errors left by the setup calls must not linger, because SSL_get_error consults the queue and
    // would report a later would-block as a failure.
    ERR_clear_error();
    if (Resume != nullptr)
        SSL_set_session(FSsl, Resume);
    SSL_set_connect_state(FSsl);
}

TTlsSession::~TTlsSession() {
    // Sessions received on this connection stay usable only if our close_notify was sent. This
    // must happen before SSL_free, as the sessions are matched by the address of the SSL object,
    // which a later one may reuse.
    if ((SSL_get_shutdown(FSsl) & SSL_SENT_SHUTDOWN) == 0)
        FContext.ForgetSessionsFrom(FSsl);
    SSL_free(FSsl);
}

TTlsSession::TTlsStatus TTlsSession::Handshake() {
    // The end is tested before the established flag, so a connection that was set up and has since
    // ended reports its end. After tsWouldBlock, calling again continues the handshake where it
    // stopped.
    if (FEnded != tsDone)
        return FEnded;
    if (FEstablished)
        return tsDone;
    const int Result = SSL_do_handshake(FSsl);
    if (Result != 1)
        return Outcome(Result, "TLS handshake failed: ");
    FEstablished = true;
    if (const X509* Peer = SSL_get0_peer_certificate(FSsl)) {
        unsigned char Digest[EVP_MAX_MD_SIZE];
        unsigned int Length = 0;
        if (X509_digest(Peer, EVP_sha256(), Digest, &Length) == 1)
            FPeerSha256 = QByteArray(reinterpret_cast<const char*>(Digest), static_cast<qsizetype>(Length));
    } else {
        // Without a certificate there is no chain for VerifyCallback to complain about, so a
        // problem is recorded by hand and PeerVerified stays false.
        NoteProblem(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT);
    }
    return tsDone;
}

TTlsSession::TTlsStatus TTlsSession::Read(void* Buf, std::int32_t Len, std::int32_t& Got) {
    Got = 0;
    if (FEnded != tsDone)
        return FEnded;
    const int Result = SSL_read(FSsl, Buf, Len);
    if (Result > 0) {
        Got = Result;
        return tsDone;
    }
    return Outcome(Result, "TLS record failed: ");
}

TTlsSession::TTlsStatus TTlsSession::Peek() {
    if (FEnded != tsDone)
        return FEnded;
    char Probe = 0;
    // Peeking may take a record off the socket and decrypt it, but its application data stays for
    // the next Read.
    const int Result = SSL_peek(FSsl, &Probe, 1);
    return Result > 0 ? tsDone : Outcome(Result, "TLS record failed: ");
}

TTlsSession::TTlsStatus TTlsSession::Write(const void* Buf, std::int32_t Len, std::int32_t& Taken) {
    Taken = 0;
    if (FEnded != tsDone)
        return FEnded;
    // The context allows partial writes, so Taken can be less than Len and the caller offers the
    // rest again. After tsWouldBlock the same bytes must be offered again, though the buffer may
    // have moved.
    const int Result = SSL_write(FSsl, Buf, Len);
    if (Result > 0) {
        Taken = Result;
        return tsDone;
    }
    return Outcome(Result, "TLS record failed: ");
}

TTlsSession::TTlsStatus TTlsSession::Shutdown() {
    // OpenSSL must not be asked to shut down after a fatal error. A connection ended by the peer's
    // close_notify still passes.
    if (FEnded == tsTruncated || FEnded == tsFailed)
        return FEnded;
    // 0: our close_notify is out and the peer's has not come; 1: both have.
    const int Result = SSL_shutdown(FSsl);
    return Result >= 0 ? tsDone : Outcome(Result, "TLS close failed: ");
}

bool TTlsSession::Buffered() const {
    // This also counts raw bytes read ahead but not yet decrypted, so an incomplete record makes
    // it true while Read still reports tsWouldBlock.
    return SSL_has_pending(FSsl) == 1;
}

// What a call that did not finish means; the end of the connection is kept, so every later call
// reports it again.
TTlsSession::TTlsStatus TTlsSession::Outcome(int Result, const char* During) {
    switch (SSL_get_error(FSsl, Result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return tsWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
        // RFC 8446 6.1: close_notify is answered with close_notify. A server that sees the connection
        // end without it takes it for an attack and forgets the TLS session, so that no later data
        // connection could resume it. Best effort: a socket that cannot take the alert now ends anyway.
        ERR_clear_error();
        SSL_shutdown(FSsl);
        ERR_clear_error();
        FEnded = tsClosed;
        return tsClosed;
    default:
        break;
    }
    // A bare end of stream is truncation only once the handshake is done. Before that no data
    // could be lost, and it falls through to tsFailed.
    if (FSawEnd && FSystemError == 0 && FEstablished) {
        ERR_clear_error();
        FEnded = tsTruncated;
        FErrorText = "The server ended the connection without closing TLS (no close_notify): data may be "
                     "missing";
        return tsTruncated;
    }
    FEnded = tsFailed;
    // The most specific cause wins: the socket's errno, then the end of the stream, then OpenSSL's
    // own reason.
    if (FSystemError != 0) {
        ERR_clear_error();
        FErrorText = During + QByteArray(std::strerror(FSystemError));
    } else if (FSawEnd) {
        ERR_clear_error();
        FErrorText = During + QByteArray("the server closed the connection");
    } else {
        FErrorText = During + OpenSslErrorText();
    }
    return tsFailed;
}

QByteArray TTlsSession::Protocol() const {
    return FEstablished ? QByteArray(SSL_get_version(FSsl)) : QByteArray();
}

QByteArray TTlsSession::Cipher() const {
    return FEstablished ? QByteArray(SSL_get_cipher_name(FSsl)) : QByteArray();
}

bool TTlsSession::SessionReused() const {
    return SSL_session_reused(FSsl) == 1;
}

TTlsCertificate TTlsSession::PeerCertificate() const {
    TTlsCertificate Certificate;
    if (const X509* Peer = SSL_get0_peer_certificate(FSsl)) {
        Certificate.Subject = NameText(X509_get_subject_name(Peer));
        Certificate.Issuer = NameText(X509_get_issuer_name(Peer));
        Certificate.NotBefore = UtcTime(X509_get0_notBefore(Peer));
        Certificate.NotAfter = UtcTime(X509_get0_notAfter(Peer));
        Certificate.AltNames = AltNames(Peer);
        if (EVP_PKEY* Key = X509_get0_pubkey(Peer)) {
            Certificate.KeyType = EVP_PKEY_get0_type_name(Key);
            Certificate.KeyBits = EVP_PKEY_get_bits(Key);
        }
    }
    Certificate.Sha256 = FPeerSha256;
    // FOnlyValidity starts out true, so it means something only after a problem was counted;
    // otherwise Expired keeps its false.
    if (FProblems > 0) {
        Certificate.Problem = X509_verify_cert_error_string(FFirstProblem);
        Certificate.Expired = FOnlyValidity;
    }
    return Certificate;
}

int TTlsSession::VerifyCallback(int Ok, x509_store_ctx_st* Store) {
    if (Ok != 1) {
        auto* Ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(Store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        static_cast<TTlsSession*>(SSL_get_ex_data(Ssl, SessionIndex()))
            ->NoteProblem(X509_STORE_CTX_get_error(Store));
    }
    // Go on, so every problem is found.
    return 1;
}

void TTlsSession::NoteProblem(int Error) {
    const bool Validity = IsValidityProblem(Error);
    // This test needs FOnlyValidity as it was before this problem. With an expired certificate
    // followed by an untrusted issuer, the first call stores the expiry, the second replaces it
    // with the issuer error and clears the flag, and later problems no longer change the stored
    // one.
    if (FProblems == 0 || (FOnlyValidity && !Validity))
        FFirstProblem = Error;
    FOnlyValidity = FOnlyValidity && Validity;
    ++FProblems;
}
