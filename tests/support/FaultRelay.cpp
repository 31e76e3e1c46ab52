/*
 * Relays TCP connections between a client and a server on a background thread, and breaks them on
 * command or after a set number of bytes. Each round of Run polls the sockets, accepts
 * connections, moves bytes through the two buffers of each Link, applies queued commands, lets
 * Settle fire due faults and pass closes on, then removes dead links. Passive replies on control
 * connections are rewritten to name listeners of the relay, whose connections become further
 * links. The relay's thread gives up the one lock only while it polls; fault(), faultAt() and
 * resume() leave their work under it and wait for a round to serve it.
 */
#include "support/FaultRelay.h"

#include "support/PosixSocket.h"

#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr qsizetype ChunkSize = 65536;
// A side is not read while this much waits for the other, so a slow reader slows the writer down as
// it would without the relay.
constexpr qsizetype BufferLimit = 4 * ChunkSize;
// A reply line that long is no passive reply; it passes on unread.
constexpr qsizetype LongestReply = 512;
// Bounds the wait for the relay's thread, so that a relay that does not answer delays the test by
// about five seconds instead of hanging it.
constexpr auto CommandWait = std::chrono::seconds(5);

struct Link {
    TRelayKind Kind = rkControl;
    int Index = 0;
    PosixSocket Client;
    PosixSocket Server;
    // Until the connection to the server is made, Run asks for no reads on either side, so early
    // client bytes wait in the system's buffer.
    bool Connecting = true;
    QByteArray ToClient;
    QByteArray ToServer;
    // Control connections: server bytes held until it is known whether they are a passive reply.
    QByteArray ReplyBytes;
    // False in the middle of a line already passed on in part, so that "227 " there is not taken
    // for the start of a reply.
    bool AtLineStart = true;
    bool ClientEnded = false; // the client closed its sending side
    bool ServerEnded = false;
    bool ClientShut = false; // the relay passed that close on
    bool ServerShut = false;
    // Counts bytes as they are read, both ways together and before a reply is rewritten, so a
    // rewritten line of another length does not move the point of a planned fault.
    std::int64_t Passed = 0;
    std::int64_t Budget = -1; // bytes still to pass before the planned fault; -1 when none is planned
    TRelayFault Planned = frClose;
    std::optional<TRelayFault> Due; // a fault to apply once what was let through is written out
    bool Stalled = false;
    bool Dropped = false;
    // A dead link stays in Links until the end of the round, because poll results and queued
    // commands may still point to it; whatever handles a link checks this first.
    bool Dead = false;
};

// A listener of the relay together with the address the server named for the data connection. It
// serves one connection and is then closed and removed.
struct Passive {
    PosixSocket Listener;
    QByteArray Host;
    quint16 Port = 0;
};

struct Plan {
    TRelayFault Fault;
    TRelayKind Kind;
    int Connection;
    std::int64_t AfterBytes;
};

bool Matches(int Connection, int Index) {
    return Connection == FaultRelay::AnyConnection || Connection == Index;
}

// Reads errno, so it must be asked straight after the failed call, before another call can
// overwrite it.
bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

} // namespace

struct FaultRelay::Engine {
    QByteArray ServerHost;
    quint16 ServerPort = 0;
    PosixSocket Listener;
    int WakeFd = -1;

    std::mutex Lock;
    std::condition_variable Done;
    // Held by pointer so that a Link keeps its address when the vector grows: Owners and Commands
    // carry plain pointers across an AcceptOn.
    std::vector<std::unique_ptr<Link>> Links;
    std::vector<Passive> Passives;
    std::vector<Plan> Plans;
    int Accepted[2] = {0, 0};
    // Commands from the test's thread, applied by the relay's thread; Served counts those applied.
    std::vector<std::pair<Link*, TRelayFault>> Commands;
    bool ResumeAsked = false;
    // Asked numbers the requests and Served is the highest number a finished round has covered, so
    // each caller can tell when its own request is done.
    std::uint64_t Asked = 0;
    std::uint64_t Served = 0;
    bool Quit = false;
    std::thread Thread;

    void Wake() const {
        const std::uint64_t One = 1;
        [[maybe_unused]] const ssize_t Written = ::write(WakeFd, &One, sizeof One);
    }
    // The caller holds the lock, and wait_for releases it while waiting; the relay's thread needs
    // it to finish a round. With Asked at 3 the ticket is 4, and the wait ends once Served reaches
    // 4, the relay quits or the time is up.
    void WaitServed(std::unique_lock<std::mutex>& Held) {
        const std::uint64_t Ticket = ++Asked;
        Wake();
        Done.wait_for(Held, CommandWait, [&] { return Served >= Ticket || Quit; });
    }

    void Run();
    void Serve(const std::vector<pollfd>& Polled, const std::vector<std::pair<Link*, int>>& Owners);
    void AcceptOn(const PosixSocket& On, TRelayKind Kind, const QByteArray& Host, quint16 Port);
    void AttachPlan(Link& L);
    void ReadSide(Link& L, bool FromClient);
    void WriteSide(Link& L, bool ToClient);
    void PassReply(Link& L, const QByteArray& Bytes);
    QByteArray RewritePassive(const QByteArray& Line);
    void Apply(Link& L, TRelayFault Fault);
    void Settle(Link& L);
};

// Gives the link the first plan that fits its kind and index, at most one. It runs for a new
// connection in AcceptOn and for open ones in faultAt().
void FaultRelay::Engine::AttachPlan(Link& L) {
    for (auto P = Plans.begin(); P != Plans.end(); ++P) {
        if (P->Kind != L.Kind || !Matches(P->Connection, L.Index))
            continue;
        L.Planned = P->Fault;
        // Bytes already relayed count towards the plan: with AfterBytes 65536 and 20000 passed,
        // 45536 remain. If the count is already reached the budget is 0 and the fault is due at
        // once.
        L.Budget = std::max<std::int64_t>(0, P->AfterBytes - L.Passed);
        // A plan for one index is used up here, while one for every connection stays for those
        // still to come. The erase invalidates P, which is why the loop is left right after it.
        if (P->Connection != AnyConnection)
            Plans.erase(P);
        if (L.Budget == 0)
            L.Due = L.Planned;
        return;
    }
}

void FaultRelay::Engine::AcceptOn(const PosixSocket& On, TRelayKind Kind, const QByteArray& Host,
                                  quint16 Port) {
    PosixSocket Client = On.accept();
    if (!Client.isValid())
        return;
    auto L = std::make_unique<Link>();
    L->Kind = Kind;
    // The count before this connection is its index, so the first of a kind gets 0.
    L->Index = Accepted[Kind]++;
    L->Client = std::move(Client);
    L->Client.setNoDelay();
    L->Server = PosixSocket::connectTo(Host, Port);
    if (!L->Server.isValid()) {
        L->Client.setAbortiveClose();
        L->Dead = true;
    } else
        L->Server.setNoDelay();
    AttachPlan(*L);
    Links.push_back(std::move(L));
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" and "229 ... (|||port|)" name a listener of the
// relay instead, which forwards to what the server named.
QByteArray FaultRelay::Engine::RewritePassive(const QByteArray& Line) {
    // One relay's thread each: no expression object is shared between threads.
    const QRegularExpression Pasv(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    const QRegularExpression Epsv(QStringLiteral("\\(\\|\\|\\|(\\d+)\\|\\)"));
    const QString Text = QString::fromLatin1(Line);
    Passive P;
    if (Line.startsWith("227 ")) {
        const QRegularExpressionMatch M = Pasv.match(Text);
        if (!M.hasMatch())
            return Line;
        P.Host = QStringLiteral("%1.%2.%3.%4")
                     .arg(M.captured(1), M.captured(2), M.captured(3), M.captured(4))
                     .toLatin1();
        // The port comes as two bytes, high one first: 195,80 gives 195 * 256 + 80 = 50000. The
        // rewritten reply splits the relay's own port the same way.
        P.Port = quint16(M.captured(5).toInt() * 256 + M.captured(6).toInt());
    } else {
        const QRegularExpressionMatch M = Epsv.match(Text);
        if (!M.hasMatch())
            return Line;
        // A 229 reply carries only a port; the host is the one the control connection goes to.
        P.Host = ServerHost;
        P.Port = quint16(M.captured(1).toInt());
    }
    P.Listener = PosixSocket::listenLoopback(1);
    // Without a listener the server's own line is passed on, and the client then connects to the
    // server directly.
    if (!P.Listener.isValid())
        return Line;
    const quint16 Own = P.Listener.localPort();
    Passives.push_back(std::move(P));
    if (Line.startsWith("227 "))
        return "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(Own / 256) + "," +
               QByteArray::number(Own % 256) + ").\r\n";
    return "229 Entering Extended Passive Mode (|||" + QByteArray::number(Own) + "|)\r\n";
}

// Only what could still become a 227 or 229 line is held back: other replies, and the bytes of TLS,
// pass at once.
void FaultRelay::Engine::PassReply(Link& L, const QByteArray& Bytes) {
    QByteArray& Held = L.ReplyBytes;
    Held += Bytes;
    while (!Held.isEmpty()) {
        if (L.AtLineStart) {
            const QByteArray Head = Held.left(4);
            const bool MayBePassive =
                QByteArray("227 ").startsWith(Head) || QByteArray("229 ").startsWith(Head);
            // Fewer than four bytes can't settle the matter: "22" is held until more arrives, "150
            // " passes at once. After the server's end nothing more can come, so the rest is let
            // through.
            if (MayBePassive && Head.size() < 4 && !L.ServerEnded)
                return;
            if (MayBePassive && Head.size() == 4) {
                const qsizetype End = Held.indexOf('\n');
                if (End < 0 && Held.size() < LongestReply && !L.ServerEnded)
                    return;
                if (End >= 0) {
                    L.ToClient += RewritePassive(Held.left(End + 1));
                    Held.remove(0, End + 1);
                    continue;
                }
            }
        }
        // Passes on everything up to the line end, or all that is held if there is none. In the
        // second case the rest of that line is not examined when it comes.
        const qsizetype End = Held.indexOf('\n');
        if (End < 0) {
            L.ToClient += Held;
            Held.clear();
            L.AtLineStart = false;
            return;
        }
        L.ToClient += Held.left(End + 1);
        Held.remove(0, End + 1);
        L.AtLineStart = true;
    }
}

// Clears any fault planned for this link first, so a fault on command replaces it and the planned
// one does not fire later.
void FaultRelay::Engine::Apply(Link& L, TRelayFault Fault) {
    L.Due.reset();
    L.Budget = -1;
    switch (Fault) {
    case frStall:
        L.Stalled = true;
        return;
    case frDrop:
        // Only the server side is closed. The client's socket stays open and watched, and ReadSide
        // ends the link when the client next sends or closes.
        L.Server.close();
        L.Dropped = true;
        return;
    case frReset:
        L.Client.setAbortiveClose();
        break;
    case frClose:
        // Unread bytes would turn the close into a reset.
        L.Client.receiveAvailable();
        break;
    case frCloseUnread:
        break;
    }
    L.Client.close();
    L.Server.close();
    L.Dead = true;
}

void FaultRelay::Engine::ReadSide(Link& L, bool FromClient) {
    PosixSocket& From = FromClient ? L.Client : L.Server;
    char Buffer[ChunkSize];
    qsizetype Want = ChunkSize;
    // Clips the read to what the plan still allows, so the cut falls on the exact byte: with 100
    // bytes left, at most 100 of a possible 65536 are read.
    if (L.Budget >= 0)
        Want = std::min<qsizetype>(Want, qsizetype(L.Budget));
    const qsizetype Count = From.receive(Buffer, Want);
    if (Count < 0 && WouldBlock())
        return;
    if (L.Dropped) {
        // A forgotten connection answers whatever comes with a reset.
        if (Count > 0)
            L.Client.setAbortiveClose();
        L.Client.close();
        L.Dead = true;
        return;
    }
    if (Count < 0) {
        // A reset on one side is passed on as a reset on the other.
        (FromClient ? L.Server : L.Client).setAbortiveClose();
        L.Client.close();
        L.Server.close();
        L.Dead = true;
        return;
    }
    if (Count == 0) {
        (FromClient ? L.ClientEnded : L.ServerEnded) = true;
        // An empty call flushes the start of a reply still held back. ServerEnded must be set
        // before it, or PassReply would go on holding those bytes and Settle would not pass the
        // close on.
        if (!FromClient && L.Kind == rkControl)
            PassReply(L, QByteArray());
        return;
    }
    L.Passed += Count;
    const QByteArray Bytes(Buffer, Count);
    if (FromClient)
        L.ToServer += Bytes;
    else if (L.Kind == rkControl)
        PassReply(L, Bytes);
    else
        L.ToClient += Bytes;
    if (L.Budget >= 0) {
        L.Budget -= Count;
        if (L.Budget == 0)
            L.Due = L.Planned;
    }
}

void FaultRelay::Engine::WriteSide(Link& L, bool ToClient) {
    QByteArray& Pending = ToClient ? L.ToClient : L.ToServer;
    // A send may take only part of the buffer; the rest stays at its front, and Run asks for
    // POLLOUT as long as something is left.
    const qsizetype Sent = (ToClient ? L.Client : L.Server).send(Pending);
    if (Sent > 0)
        Pending.remove(0, Sent);
    else if (Sent < 0 && !WouldBlock()) {
        (ToClient ? L.Server : L.Client).setAbortiveClose();
        L.Client.close();
        L.Server.close();
        L.Dead = true;
    }
}

// After the reads and writes of a round: a planned fault whose bytes are out fires, and a close
// passes on once everything before it has.
void FaultRelay::Engine::Settle(Link& L) {
    if (L.Dead)
        return;
    if (L.Due && L.ToClient.isEmpty() && L.ToServer.isEmpty()) {
        Apply(L, *L.Due);
        return;
    }
    if (L.Dropped || L.Stalled)
        return;
    // Each direction closes on its own, after its buffer is empty: a client that has finished
    // sending can still receive the rest of the server's data. The link ends once both closes are
    // passed on.
    if (L.ServerEnded && !L.ClientShut && L.ToClient.isEmpty() && L.ReplyBytes.isEmpty()) {
        ::shutdown(L.Client.fd(), SHUT_WR);
        L.ClientShut = true;
    }
    if (L.ClientEnded && !L.ServerShut && L.ToServer.isEmpty()) {
        ::shutdown(L.Server.fd(), SHUT_WR);
        L.ServerShut = true;
    }
    if (L.ClientShut && L.ServerShut) {
        L.Client.close();
        L.Server.close();
        L.Dead = true;
    }
}

void FaultRelay::Engine::Serve(const std::vector<pollfd>& Polled,
                               const std::vector<std::pair<Link*, int>>& Owners) {
    for (size_t I = 0; I < Polled.size(); ++I) {
        const short Events = Polled[I].revents;
        Link* L = Owners[I].first;
        const int Role = Owners[I].second;
        if (Events == 0 || L == nullptr || L->Dead)
            continue;
        // poll reports POLLHUP and POLLERR unasked. They count as both readable and writable so
        // that the next receive or send meets the error, but a side is read only if Run asked for
        // POLLIN, which keeps a paused side paused.
        const bool Readable = (Events & (POLLIN | POLLHUP | POLLERR)) != 0;
        const bool Writable = (Events & (POLLOUT | POLLERR | POLLHUP)) != 0;
        switch (Role) {
        case 0: // client
            if (Writable && !L->ToClient.isEmpty())
                WriteSide(*L, true);
            if (!L->Dead && Readable && (Polled[I].events & POLLIN))
                ReadSide(*L, true);
            break;
        case 1: // server
            if (L->Connecting) {
                if (!Writable)
                    break;
                // A non-blocking connect shows its end as writable, whether it worked or not; the
                // pending error tells which. A failure reaches the client as a reset.
                L->Connecting = false;
                if (L->Server.pendingError() != 0) {
                    L->Client.setAbortiveClose();
                    L->Client.close();
                    L->Server.close();
                    L->Dead = true;
                }
                break;
            }
            if (Writable && !L->ToServer.isEmpty())
                WriteSide(*L, false);
            if (!L->Dead && Readable && (Polled[I].events & POLLIN))
                ReadSide(*L, false);
            break;
        }
    }
}

void FaultRelay::Engine::Run() {
    std::unique_lock<std::mutex> Held(Lock);
    while (!Quit) {
        std::vector<pollfd> Polled;
        std::vector<std::pair<Link*, int>> Owners;
        // Polled and Owners grow together, so one index serves both. The order is fixed: the
        // wake-up descriptor at 0, the main listener at 1, the passive listeners from 2, then the
        // links.
        auto Watch = [&](int Fd, short Events, Link* L, int Role) {
            Polled.push_back(pollfd{Fd, Events, 0});
            Owners.emplace_back(L, Role);
        };
        Watch(WakeFd, POLLIN, nullptr, -1);
        Watch(Listener.fd(), POLLIN, nullptr, -1);
        for (const Passive& P : Passives)
            Watch(P.Listener.fd(), POLLIN, nullptr, -1);
        for (const auto& L : Links) {
            if (L->Dead || L->Stalled)
                continue;
            // Once a budget is used up neither side is polled for reading, while writes go on
            // until both buffers are empty and Settle can apply the fault.
            const bool Reading = !L->Due && L->Budget != 0;
            if (L->Dropped) {
                Watch(L->Client.fd(), POLLIN, L.get(), 0);
                continue;
            }
            short ClientEvents = L->ToClient.isEmpty() ? 0 : POLLOUT;
            // The limit is tested before a read, so the buffer can pass it by less than one chunk:
            // 262143 bytes waiting still allow 65536 more.
            if (Reading && !L->Connecting && !L->ClientEnded && L->ToServer.size() < BufferLimit)
                ClientEvents |= POLLIN;
            Watch(L->Client.fd(), ClientEvents, L.get(), 0);
            short ServerEvents = L->Connecting || !L->ToServer.isEmpty() ? POLLOUT : 0;
            if (Reading && !L->Connecting && !L->ServerEnded && L->ToClient.size() < BufferLimit)
                ServerEvents |= POLLIN;
            Watch(L->Server.fd(), ServerEvents, L.get(), 1);
        }

        Held.unlock();
        ::poll(Polled.data(), Polled.size(), -1);
        Held.lock();

        // Reading sets the eventfd's counter back to zero; otherwise poll would return at once in
        // every later round. It is non-blocking, so a round woken by a socket does not hang here.
        std::uint64_t Count = 0;
        [[maybe_unused]] const ssize_t Read = ::read(WakeFd, &Count, sizeof Count);
        if (Polled[1].revents & POLLIN)
            AcceptOn(Listener, rkControl, ServerHost, ServerPort);
        for (size_t I = 0; I < Passives.size(); ++I) {
            if (Polled[2 + I].revents & POLLIN) {
                AcceptOn(Passives[I].Listener, rkData, Passives[I].Host, Passives[I].Port);
                Passives[I].Listener.close();
            }
        }
        // Removed only after the loop, whose index must match Polled. Serve comes later because it
        // may add passive listeners that this round did not poll.
        std::erase_if(Passives, [](const Passive& P) { return !P.Listener.isValid(); });
        Serve(Polled, Owners);

        // Must come before dead links are erased, since the commands hold plain pointers to them.
        // A link may have died in Serve after its command was queued, hence the check.
        for (auto& [L, Fault] : Commands)
            if (!L->Dead)
                Apply(*L, Fault);
        Commands.clear();
        if (ResumeAsked)
            for (const auto& L : Links)
                L->Stalled = false;
        ResumeAsked = false;
        for (const auto& L : Links)
            Settle(*L);
        std::erase_if(Links, [](const std::unique_ptr<Link>& L) { return L->Dead; });
        // The lock has been held since poll returned, so every request numbered up to Asked had
        // its work in place for this round.
        Served = Asked;
        Done.notify_all();
    }
}

FaultRelay::FaultRelay(QByteArray serverHost, quint16 serverPort)
    : FServerHost(std::move(serverHost)), FServerPort(serverPort) {}

FaultRelay::~FaultRelay() {
    if (!FEngine)
        return;
    {
        std::lock_guard<std::mutex> Held(FEngine->Lock);
        FEngine->Quit = true;
    }
    // The lock is released before this, as the thread needs it to leave poll and see Quit. The
    // descriptor is closed only after the join, when nothing polls it any more.
    FEngine->Wake();
    if (FEngine->Thread.joinable())
        FEngine->Thread.join();
    ::close(FEngine->WakeFd);
}

bool FaultRelay::start() {
    auto E = std::make_unique<Engine>();
    E->ServerHost = FServerHost;
    E->ServerPort = FServerPort;
    E->Listener = PosixSocket::listenLoopback();
    if (!E->Listener.isValid()) {
        FError = QStringLiteral("the relay cannot listen: ") + socketErrorText(errno);
        return false;
    }
    E->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (E->WakeFd < 0) {
        FError = QStringLiteral("the relay has no wake-up descriptor: ") + socketErrorText(errno);
        return false;
    }
    FPort = E->Listener.localPort();
    // The engine is handed over only when both descriptors exist, so after a failed start()
    // FEngine is still empty and the destructor has nothing to stop. All it needs is set before
    // the thread begins.
    FEngine = std::move(E);
    FEngine->Thread = std::thread([Relay = FEngine.get()] { Relay->Run(); });
    return true;
}

// Needs a successful start(). Links are chosen under the lock and the fault is applied on the
// relay's thread; connections accepted later are not affected.
void FaultRelay::fault(TRelayFault Fault, TRelayKind Kind, int Connection) {
    std::unique_lock<std::mutex> Held(FEngine->Lock);
    for (const auto& L : FEngine->Links)
        if (L->Kind == Kind && Matches(Connection, L->Index) && !L->Dead)
            FEngine->Commands.emplace_back(L.get(), Fault);
    FEngine->WaitServed(Held);
}

void FaultRelay::faultAt(TRelayFault Fault, TRelayKind Kind, int Connection, std::int64_t AfterBytes) {
    std::unique_lock<std::mutex> Held(FEngine->Lock);
    FEngine->Plans.push_back(Plan{Fault, Kind, Connection, AfterBytes});
    // Links that already have a plan or a due fault keep it. The wake-up lets a fault whose count
    // is already reached fire without waiting for traffic.
    for (const auto& L : FEngine->Links)
        if (L->Kind == Kind && Matches(Connection, L->Index) && !L->Dead && L->Budget < 0 && !L->Due)
            FEngine->AttachPlan(*L);
    FEngine->WaitServed(Held);
}

void FaultRelay::resume() {
    std::unique_lock<std::mutex> Held(FEngine->Lock);
    FEngine->ResumeAsked = true;
    FEngine->WaitServed(Held);
}

int FaultRelay::accepted(TRelayKind Kind) const {
    std::lock_guard<std::mutex> Held(FEngine->Lock);
    return FEngine->Accepted[Kind];
}

// Stalled and dropped links still count as open, because the client's socket is.
int FaultRelay::open(TRelayKind Kind) const {
    std::lock_guard<std::mutex> Held(FEngine->Lock);
    return int(std::count_if(FEngine->Links.begin(), FEngine->Links.end(),
                             [Kind](const std::unique_ptr<Link>& L) { return L->Kind == Kind && !L->Dead; }));
}
