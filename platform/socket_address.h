// Inside the platform layer, not part of its seam: IPv4 addresses in the system's own form, for
// the socket code of every system.
#pragma once

#include <string>

// The system's socket headers: platform/posix/socket_api.h or platform/windows/socket_api.h,
// the folder chosen by the build.
#include "socket_api.h"

#include "platform/socket.h"

namespace platform {

[[nodiscard]] sockaddr_in to_sockaddr(Ipv4Endpoint endpoint);
[[nodiscard]] Ipv4Endpoint from_sockaddr(const sockaddr_in& address);

// The name service's text for a failed getaddrinfo's status. Each system has its own:
// gai_strerror is not thread-safe in MinGW, so Windows asks FormatMessage.
[[nodiscard]] std::string name_service_error(int status);

}  // namespace platform
