// FaultRelay: a TCP relay on 127.0.0.1 between the client under test and a real FTP server, which
// breaks connections the way networks and servers do, for reconnect and retry tests. It runs on a
// thread of its own (plain poll(2) over non-blocking sockets), so it moves bytes whether or not the
// test's thread turns its event loop.
//
// The client connects to port() instead of the server. Every accepted connection is relayed to the
// server's address, counted by kind: control connections, and the data connections of passive mode.
// On a control connection the relay reads the server's 227 and 229 replies, opens a listener of its
// own for each and rewrites the reply to name it, so the data connection runs through the relay too
// (and gets its own index). Under TLS the replies cannot be read: the data connections then go
// directly to the server, and only the control connection is relayed. Active mode's data
// connections (PORT, EPRT) always go directly.
//
// Faults, on command (fault(), for every open connection of a kind or one by index) or planned
// (faultAt(), when a connection's relayed bytes, both ways together, reach a count; the relay cuts
// its forwarding exactly there):
//   frClose  orderly close (FIN) to the client, and the server side closed
//   frReset  abortive close (RST, SO_LINGER 0) to the client, and the server side closed
//   frDrop   the connection vanishes as a NAT or a restarted server forgets it: the server side is
//            closed, the client hears nothing, and the first bytes it sends afterwards get a reset
//   frStall  nothing moves either way, and the sockets stay open, until resume()
//   frCloseUnread  the server side closed in order, and the client side closed without reading what
//            the client sent past the cut, as a server that stops reading early closes: the client's
//            system gets an orderly close when nothing waited, and a reset for what did or comes later
//
//     PyFtpdServer server; server.start();
//     FaultRelay relay(server.host(), server.port());
//     relay.start();
//     relay.faultAt(frReset, rkData, 0, 65536); // the first data connection, after 64 KiB
//     ... connect the engine to relay.port(), download ...
//     relay.fault(frDrop, rkControl);           // every open control connection, now
//
// The relay closes everything when destroyed.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

enum TRelayFault : std::uint8_t {
    frClose = 0,
    frReset = 1,
    frDrop = 2,
    frStall = 3,
    frCloseUnread = 4,
};

enum TRelayKind : std::uint8_t {
    rkControl = 0,
    rkData = 1,
};

class FaultRelay {
public:
    // Every connection of a kind, for fault() and faultAt().
    static constexpr int AnyConnection = -1;

    FaultRelay(QByteArray serverHost, quint16 serverPort);
    ~FaultRelay();

    FaultRelay(const FaultRelay&) = delete;
    FaultRelay& operator=(const FaultRelay&) = delete;

    // Opens the listener and starts the relay's thread; false (with the reason in error()) when it
    // could not listen.
    bool start();
    QByteArray host() const { return "127.0.0.1"; }
    quint16 port() const { return FPort; }
    QString error() const { return FError; }

    // Applies the fault now to the open connection of that kind and index (0 for the first one
    // accepted), or to all open ones of the kind.
    void fault(TRelayFault Fault, TRelayKind Kind, int Connection = AnyConnection);
    // Plans the fault for the connection of that kind and index (or every one, now open or still to
    // come), once AfterBytes have passed it, counted both ways together.
    void faultAt(TRelayFault Fault, TRelayKind Kind, int Connection, std::int64_t AfterBytes);
    // Stalled connections move again; plans not yet fired stay.
    void resume();

    // How many connections of the kind the relay has accepted so far, and how many are still open.
    int accepted(TRelayKind Kind) const;
    int open(TRelayKind Kind) const;

private:
    struct Engine;

    QByteArray FServerHost;
    quint16 FServerPort;
    quint16 FPort = 0;
    QString FError;
    std::unique_ptr<Engine> FEngine;
};
