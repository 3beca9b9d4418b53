// Inside the Windows platform layer: the system headers of the socket API and the system's own
// handle of a socket, for the socket code that every system shares (platform/socket_address.h picks
// this file or POSIX's by the build).
#pragma once

// winsock2.h comes before the headers that build on it.
#include <winsock2.h>

#include <ws2tcpip.h>

#include "platform/socket.h"

namespace platform {

// The system's own handle of `socket`.
inline SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

}  // namespace platform
