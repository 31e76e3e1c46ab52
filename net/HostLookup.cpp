/*
 * Resolves names with getaddrinfo on a pool thread and brings each answer back through a queued
 * call. A request is registered under a fresh handle before its job starts. The job carries just
 * the handle and the name, so the target and the result pointer stay in the registry until
 * delivery looks them up again. The registry and the handle counter have no lock and rely on being
 * used from one thread.
 */
#include "net/HostLookup.h"

#include "net/Winsock.h"
#include "net/starsock.h"

#include <QCoreApplication>
#include <QHash>
#include <QThreadPool>
#include <netdb.h>
#include <sys/socket.h>

namespace {

struct TLookupRequest {
    HWND Target;
    QList<TSocketAddress>* HostEntry;
};

// Main thread only, like every handle it hands out.
QHash<std::uint32_t, TLookupRequest>& PendingLookups() {
    static QHash<std::uint32_t, TLookupRequest> Pending;
    return Pending;
}

std::uint32_t NextHandle() {
    static std::uint32_t Last = 0;
    // After 4294967295 the counter wraps to 0, which is skipped, as is a handle whose lookup is
    // still pending.
    do {
        ++Last;
    } while (Last == 0 || PendingLookups().contains(Last));
    return Last;
}

void DeliverHostLookup(std::uint32_t Handle, const QList<TSocketAddress>& Addresses, std::uint16_t Error) {
    const auto Found = PendingLookups().constFind(Handle);
    if (Found == PendingLookups().constEnd()) {
        return;
    }
    // Copied because erasing invalidates the entry, which goes before the dispatch so that the
    // handler can start or cancel lookups itself.
    const TLookupRequest Request = *Found;
    PendingLookups().erase(Found);
    if (Error == 0) {
        *Request.HostEntry = Addresses;
    }
    TMessage Reply{WM_HOSTLOOKUP, Handle, static_cast<std::uint32_t>(Error) << 16, 0};
    Request.Target->Dispatch(Reply);
}

// Runs on a pool thread: blocks in the resolver, then queues the answer for the main thread.
void ResolveInBackground(std::uint32_t Handle, const QByteArray& Name) {
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type.
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Result = nullptr;
    const int Status = ::getaddrinfo(Name.constData(), nullptr, &Hints, &Result);
    QList<TSocketAddress> Addresses;
    std::uint16_t Error = WsaErrorFromResolver(Status);
    if (Status == 0) {
        for (const addrinfo* Entry = Result; Entry != nullptr; Entry = Entry->ai_next) {
            const TSocketAddress Address(Entry->ai_addr, Entry->ai_addrlen);
            if (!Address.IsEmpty())
                Addresses.append(Address);
        }
        // A successful answer without a usable address is reported as an error.
        if (Addresses.isEmpty())
            Error = WSANO_DATA;
        ::freeaddrinfo(Result);
    }
    QCoreApplication* MainThread = QCoreApplication::instance();
    if (MainThread != nullptr) {
        QMetaObject::invokeMethod(
            MainThread, [Handle, Addresses, Error] { DeliverHostLookup(Handle, Addresses, Error); },
            Qt::QueuedConnection);
    }
}

} // namespace

std::uint32_t StartHostLookup(const QByteArray& Name, HWND Target, QList<TSocketAddress>* HostEntry) {
    const std::uint32_t Handle = NextHandle();
    PendingLookups().insert(Handle, TLookupRequest{Target, HostEntry});
    QThreadPool::globalInstance()->start([Handle, Name] { ResolveInBackground(Handle, Name); });
    return Handle;
}

void CancelHostLookup(std::uint32_t Handle) {
    PendingLookups().remove(Handle);
}
