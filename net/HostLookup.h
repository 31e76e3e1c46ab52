// Background host-name lookups in the manner of WSAAsyncGetHostByName: the name is resolved to all its
// IPv6 and IPv4 addresses, in the resolver's order, on a pool thread, and the answer is handed over on the
// main thread, where it is written into the caller's host entry and dispatched to the caller's message target
// as WM_HOSTLOOKUP (first parameter the lookup's handle, high 16 bits of the second its Windows Sockets
// error).
//
// Pending lookups are kept in a main-thread registry keyed by handle. Cancelling removes the entry, so
// an answer that arrives later finds nothing and is dropped: a cancelled lookup delivers nothing, even
// when its target has been destroyed since.
#pragma once

#include "net/MessageLoop.h"
#include "net/SocketAddress.h"

#include <QByteArray>
#include <QList>
#include <cstdint>

// Starts looking Name up and returns the lookup's handle, never 0. HostEntry receives the addresses
// (port 0) just before the reply is dispatched, and only when the lookup succeeded.
std::uint32_t StartHostLookup(const QByteArray& Name, HWND Target, QList<TSocketAddress>* HostEntry);

// Forgets a pending lookup; nothing of it reaches its target afterwards. Unknown handles are ignored.
void CancelHostLookup(std::uint32_t Handle);
