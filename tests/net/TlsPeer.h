// TlsPeer: the server end of TLS connections for the tests of the TLS socket layer and the data
// channel. It makes its own key and certificate for 127.0.0.1 (self-signed, valid now or expired
// yesterday), listens on 127.0.0.1 with a system-chosen port, and plays one connection at a time on a
// thread of its own with blocking OpenSSL calls, so the test's thread is free to run the client in its
// event loop. Every blocking call gives up after a few seconds, so a client that stalls fails the test
// instead of hanging it.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct ssl_ctx_st;
struct ssl_st;

class TlsPeerConnection {
public:
    explicit TlsPeerConnection(ssl_st* Ssl, int Socket) : FSsl(Ssl), FSocket(Socket) {}

    // Writes every byte, in records of at most RecordSize bytes.
    bool write(const QByteArray& Bytes, int RecordSize = 16384);
    // Reads until the client's close_notify (CleanEnd true) or the connection's end without it.
    QByteArray readToEnd(bool& CleanEnd);
    // Sends close_notify.
    void closeNotify();
    // Closes the TCP connection at once, without close_notify.
    void closeWithoutNotify();
    // Waits until the client closes the connection (at most a few seconds); true when it did.
    bool waitForClientClose();
    // Waits until the client has sent something (at most a few seconds) and leaves it unread, so that
    // the close that follows is a reset; true when something came.
    bool waitForClientBytes();
    bool sessionReused() const;

private:
    ssl_st* FSsl;
    int FSocket;
};

class TlsPeer {
public:
    using TScript = std::function<bool(TlsPeerConnection&)>;

    explicit TlsPeer(bool Expired = false);
    ~TlsPeer();

    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    // The highest version the peer speaks (0x0303 for TLS 1.2); by default TLS 1.3.
    void setMaxVersion(int Version);

    quint16 port() const { return FPort; }
    // The certificate in PEM form (to trust it) and the SHA-256 of its DER form.
    QByteArray certificatePem() const { return FCertificatePem; }
    QByteArray fingerprint() const { return FFingerprint; }

    // Plays the next connection: accept, TLS handshake as the server, then the script; a script that
    // returns false fails the peer. The connection is closed when the script returns.
    void serve(TScript Script);
    // The connection is over (the script returned, or a step failed).
    bool finished() const { return FFinished; }
    // Why the last connection failed; empty when it did not.
    QString failure() const;

private:
    void run(TScript Script);

    ssl_ctx_st* FContext = nullptr;
    int FListener = -1;
    quint16 FPort = 0;
    QByteArray FCertificatePem;
    QByteArray FFingerprint;
    std::thread FThread;
    std::atomic<bool> FFinished{true};
    QString FFailure;
};
