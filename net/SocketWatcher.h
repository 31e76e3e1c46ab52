// TSocketWatcher: asynchronous selection for one socket in the manner of Windows Sockets 1.1, built on
// Qt socket notifiers. It turns the readiness of the socket into WM_SOCKETEVENT notifications that it
// hands to its message target, one event per notification, and keeps the re-enabling rules of that
// interface: FD_READ is offered again only after a read, FD_WRITE only after a send that would have
// blocked, FD_ACCEPT only after an accept; FD_CONNECT and FD_CLOSE come once. Nothing is watched while
// no notification may be given, so a socket whose data is left unread never wakes the loop. While the
// owner's reads fill their buffers, or bytes wait in the owner's own receive buffer, the next FD_READ
// follows at once instead of after a round through the loop: for a bounded time per wake-up, and never
// ahead of a posted message that waits. Bytes left in the owner's buffer when the loop must come round
// are announced from the loop, since the socket itself may have nothing left to wake it.
//
// Private to the socket component, which owns one watcher per socket handle and releases it with the
// handle (TSocketWatcherRelease). Main thread only.
#pragma once

#include "net/MessageLoop.h"

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>

class TSocketWatcher final : public QObject {
public:
    TSocketWatcher(int Socket, HWND Target);

    // Which notifications the socket wants, as the socket component asks for them: FD_CONNECT among
    // them for a connect under way, FD_ACCEPT for a listening socket, FD_READ | FD_WRITE | FD_CLOSE for
    // a connection that is already usable, and 0 for none.
    void Select(std::uint16_t Events);

    // What a read of the owner found out about the data behind it.
    enum TReadOutcome : std::uint8_t {
        roUnknown,    // nothing (a failed read, a read of 0 bytes): the socket is asked
        roFilled,     // the read filled its buffer: more data may wait
        roDrained,    // a short read, or one that would have blocked: nothing waits now
        roPeerClosed, // the read found the end of the peer's data
        roBuffered,   // the owner still holds bytes it took from the socket: FD_READ is due regardless
    };

    // The owner read from the socket: FD_READ may be offered again.
    void ReadTaken(TReadOutcome Outcome);
    // A send would have blocked: one FD_WRITE once the socket can take data again.
    void SendBlocked();
    // The owner accepted from this listening socket: FD_ACCEPT may be offered again.
    void AcceptTaken();

    // Stops every notification at once; the watcher is deleted now, or when the notification that is
    // running for it returns.
    void Release();

protected:
    bool event(QEvent* e) override;

private:
    enum TWatchMode : std::uint8_t {
        wmNone,       // nothing to report: not selected, failed to connect, or closed
        wmConnecting, // waiting for the connect's outcome
        wmConnected,  // reading, writing and the peer's close
        wmListening,  // pending connections
    };

    ~TSocketWatcher() override = default;

    void ReadActivated();
    void DeliverReads();
    bool DeliverReadRounds();
    void ResumeBufferedReads();
    bool DataWaiting(bool& Alive);
    void WriteActivated();
    void ConnectFinished();
    void EnterConnected();
    void StopWatching();
    bool Notify(std::uint16_t Event, std::uint16_t Error);

    int FSocket;
    HWND FTarget;
    QSocketNotifier FReadNotifier{QSocketNotifier::Read};
    QSocketNotifier FWriteNotifier{QSocketNotifier::Write};
    TWatchMode FMode = wmNone;
    bool FReadArmed = false;            // FD_READ may be offered; cleared when offered, set again by a read
    TReadOutcome FLastRead = roUnknown; // what the owner's last read found
    bool FReleased = false;
    bool FResumePosted = false; // a round of the loop will hand out the owner's buffered bytes
    bool FDelivering = false;   // DeliverReads is handing out FD_READs, so it sees to buffered bytes
    int FDispatchDepth = 0;     // notifications of this watcher running, nested ones included
};
