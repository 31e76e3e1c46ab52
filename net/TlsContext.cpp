#include "net/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// A server hands out two tickets per connection; a few are enough to never run dry.
constexpr std::size_t MaxFreshSessions = 8;

QByteArray LastOpenSslError() {
    char Text[256] = {};
    ERR_error_string_n(ERR_get_error(), Text, sizeof Text);
    ERR_clear_error();
    return QByteArray(Text);
}

} // namespace

void TTlsContext::TSessionFree::operator()(ssl_session_st* Session) const {
    SSL_SESSION_free(Session);
}

TTlsContext::TTlsContext() : FContext(SSL_CTX_new(TLS_client_method())) {
    SSL_CTX_set_app_data(FContext, this);
    // Sessions are kept here, not in OpenSSL's cache: only this session's server is ever resumed.
    SSL_CTX_set_session_cache_mode(FContext, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(FContext, &TTlsContext::NewSession);
    // Reads take what the socket has in one go, so a read that fills its buffer means more may wait,
    // as it does on a plain socket.
    SSL_CTX_set_read_ahead(FContext, 1);
    SSL_CTX_set_mode(FContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TTlsContext::~TTlsContext() {
    FFreshSessions.clear();
    FOfferedSession.reset();
    SSL_CTX_free(FContext);
}

bool TTlsContext::Configure(std::uint16_t MinVersion, std::uint16_t MaxVersion,
                            const QByteArray& TrustedPemFile) {
    FFreshSessions.clear();
    FOfferedSession.reset();
    FErrorText.clear();
    ERR_clear_error();
    SSL_CTX_set_min_proto_version(FContext, std::max(MinVersion, TlsVersion12));
    SSL_CTX_set_max_proto_version(FContext, MaxVersion);
    // A fresh store each time, so a trust file given for one login never stays for the next.
    X509_STORE* Store = X509_STORE_new();
    SSL_CTX_set_cert_store(FContext, Store);
    const bool Loaded = TrustedPemFile.isEmpty()
                            ? SSL_CTX_set_default_verify_paths(FContext) == 1
                            : SSL_CTX_load_verify_file(FContext, TrustedPemFile.constData()) == 1;
    if (!Loaded)
        FErrorText = "Cannot load the trusted certificates " + TrustedPemFile + ": " + LastOpenSslError();
    return Loaded;
}

ssl_session_st* TTlsContext::SessionToResume() {
    if (!FFreshSessions.empty()) {
        FOfferedSession = std::move(FFreshSessions.back().Session);
        FFreshSessions.pop_back();
    }
    return FOfferedSession.get();
}

void TTlsContext::ForgetSessionsFrom(const ssl_st* Ssl) {
    std::erase_if(FFreshSessions, [Ssl](const TFreshSession& Fresh) { return Fresh.From == Ssl; });
}

int TTlsContext::NewSession(ssl_st* Ssl, ssl_session_st* Session) {
    auto* Self = static_cast<TTlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(Ssl)));
    if (SSL_SESSION_is_resumable(Session) != 1)
        return 0;
    Self->FFreshSessions.push_back({TSessionRef(Session), Ssl});
    if (Self->FFreshSessions.size() > MaxFreshSessions)
        Self->FFreshSessions.pop_front();
    // 1: the reference is ours now.
    return 1;
}
