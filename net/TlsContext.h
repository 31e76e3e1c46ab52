// TTlsContext: the client side of TLS for one FTP session, shared by its control connection and all
// its data connections. It holds the OpenSSL context (the versions offered, the certificates trusted)
// and the sessions the server handed out, so that every data connection can resume the control
// connection's session: servers that insist on that (vsftpd's require_ssl_reuse) refuse a data
// connection that does not.
//
// Main thread only; the TTlsSession objects made from it must not outlive it.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <deque>
#include <memory>

struct ssl_ctx_st;
struct ssl_session_st;
struct ssl_st;

// Protocol versions as TLS numbers them (RFC 8446 4.2.1).
constexpr std::uint16_t TlsVersion12 = 0x0303;
constexpr std::uint16_t TlsVersion13 = 0x0304;

class TTlsContext {
public:
    TTlsContext();
    ~TTlsContext();

    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // The versions offered (never below TLS 1.2) and the trust store: the system's, or only the CA
    // certificates of a PEM file when one is named. Forgets the sessions kept so far. False when the
    // file cannot be used; ErrorText says why.
    bool Configure(std::uint16_t MinVersion, std::uint16_t MaxVersion, const QByteArray& TrustedPemFile);
    const QByteArray& ErrorText() const { return FErrorText; }

    ssl_ctx_st* Handle() const { return FContext; }

    // The session a new connection offers to resume, nullptr when the server gave none: the newest
    // one not offered before, else the one offered last. A TLS 1.3 ticket is meant for one use and a
    // server may hold it to that; the server hands out fresh ones on every connection, and they are
    // kept here as they arrive.
    ssl_session_st* SessionToResume();
    // A connection ended without close_notify from our side (an abort, a failure): the server may
    // hold that against the sessions it handed out on it, so none of them is offered again.
    void ForgetSessionsFrom(const ssl_st* Ssl);

private:
    struct TSessionFree {
        void operator()(ssl_session_st* Session) const;
    };
    using TSessionRef = std::unique_ptr<ssl_session_st, TSessionFree>;

    static int NewSession(ssl_st* Ssl, ssl_session_st* Session);

    struct TFreshSession {
        TSessionRef Session;
        const ssl_st* From; // the connection it came on, only ever compared
    };

    ssl_ctx_st* FContext = nullptr;
    std::deque<TFreshSession> FFreshSessions; // not offered yet, newest last
    TSessionRef FOfferedSession;
    QByteArray FErrorText;
};
