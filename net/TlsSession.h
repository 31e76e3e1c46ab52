// TTlsSession: one TLS client connection over a socket that never blocks. OpenSSL reads and writes
// the socket only through the owner's TTlsTransport (the socket's raw read and write), so the owner
// keeps its notifications: a TLS operation that cannot go on says so (tsWouldBlock) after a raw read
// or write that would have blocked, and the socket's next readiness lets it continue. Nothing here
// waits or retries on its own.
//
// Certificates are checked after the handshake, not during it: the chain against the context's trust
// store and the name the user typed (host name or IP address). Every problem found is kept, so the
// owner can show them and decide before a byte of its own goes out.
//
// Main thread only; owned by the socket it runs on.
#pragma once

#include "net/TlsCertificate.h"

#include <QByteArray>
#include <cstdint>
#include <sys/types.h>

class TTlsContext;
struct ssl_st;
struct ssl_session_st;
struct x509_store_ctx_st;

// How the TLS layer reaches its socket: plain reads and writes, reporting like recv and send, with
// errno's value in Error (0 when the call succeeded or reached the end of the stream).
class TTlsTransport {
public:
    virtual ssize_t ReadRaw(void* Buf, std::size_t Len, int& Error) = 0;
    virtual ssize_t WriteRaw(const void* Buf, std::size_t Len, int& Error) = 0;

protected:
    ~TTlsTransport() = default;
};

class TTlsSession {
public:
    enum TTlsStatus : std::uint8_t {
        tsDone,       // the operation finished (bytes moved, handshake or close_notify complete)
        tsWouldBlock, // it goes on when the socket is readable or writable again
        tsClosed,     // the peer sent close_notify: its data is complete
        tsTruncated,  // the connection ended without close_notify: data may be missing
        tsFailed,     // the handshake or a record failed; ErrorText says why
    };

    // PeerName is the server as the user typed it: the name to verify (and to send as SNI when it is
    // no IP address). Resume is the session to offer, or nullptr for a full handshake.
    TTlsSession(TTlsContext& Context, TTlsTransport& Transport, const QByteArray& PeerName,
                ssl_session_st* Resume);
    ~TTlsSession();

    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    TTlsStatus Handshake();
    bool Established() const { return FEstablished; }
    // How the connection ended (tsClosed, tsTruncated, tsFailed), tsDone while it goes on.
    TTlsStatus Ended() const { return FEnded; }
    // Reads up to Len bytes of application data into Buf; Got is how many.
    TTlsStatus Read(void* Buf, std::int32_t Len, std::int32_t& Got);
    // Whether application data can be read now, without taking it: tsDone when it can.
    TTlsStatus Peek();
    TTlsStatus Write(const void* Buf, std::int32_t Len, std::int32_t& Taken);
    // Sends close_notify; tsDone once it is out.
    TTlsStatus Shutdown();
    // Data already taken off the socket and not yet read by the owner.
    bool Buffered() const;
    // The errno of the raw read or write that ended the connection (0: none, or the end of stream).
    int SystemError() const { return FSystemError; }
    const QByteArray& ErrorText() const { return FErrorText; }

    QByteArray Protocol() const;
    QByteArray Cipher() const;
    bool SessionReused() const;
    // The chain verified and the certificate names the peer.
    bool PeerVerified() const { return FEstablished && FProblems == 0 && !FPeerSha256.isEmpty(); }
    // The peer's certificate with the problems verification found.
    TTlsCertificate PeerCertificate() const;
    const QByteArray& PeerFingerprint() const { return FPeerSha256; }

private:
    static int VerifyCallback(int Ok, x509_store_ctx_st* Store);
    TTlsStatus Outcome(int Result, const char* During);
    void NoteProblem(int Error);

    TTlsContext& FContext;
    TTlsTransport& FTransport;
    ssl_st* FSsl = nullptr;
    bool FEstablished = false;
    TTlsStatus FEnded = tsDone; // tsClosed, tsTruncated or tsFailed once the connection is over
    int FSystemError = 0;
    bool FSawEnd = false; // a raw read found the end of the stream
    QByteArray FErrorText;
    int FProblems = 0;         // verification errors found
    bool FOnlyValidity = true; // all of them concern the validity period
    int FFirstProblem = 0;     // the first one that is not about the validity period, else the first
    QByteArray FPeerSha256;

    friend struct TTlsBio;
};
