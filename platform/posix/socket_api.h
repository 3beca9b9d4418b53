// Inside the POSIX platform layer: the system headers of the socket API and the system's own
// handle of a socket, for the socket code that every system shares (platform/socket_address.h picks
// this file or Windows' by the build).
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/socket.h"

namespace platform {

// The system's own handle of `socket`.
inline int handle_of(const Socket& socket) { return static_cast<int>(socket.native()); }

}  // namespace platform
