// Inside the platform layer, not part of its seam: IPv4 and IPv6 addresses in the system's own
// form, for the socket code of every system.
#pragma once

#include <chrono>
#include <optional>
#include <string>

// The system's socket headers: platform/posix/socket_api.h or platform/windows/socket_api.h,
// the folder chosen by the build.
#include "socket_api.h"

#include "platform/socket.h"

namespace platform {

// An address of either family in the system's form, and how many of its bytes it uses.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

[[nodiscard]] SocketAddress to_socket_address(const Endpoint& endpoint);
// nullopt for a family other than IPv4 and IPv6.
[[nodiscard]] std::optional<Endpoint> from_socket_address(const sockaddr& address);

// The address and port of an accepted peer, an IPv4-mapped one as IPv4 (see unmapped); zeros for
// a peer of another family.
[[nodiscard]] Endpoint accepted_peer(const sockaddr_storage& peer);

// The system's constant for `family` (AF_INET, AF_INET6).
[[nodiscard]] int system_family(AddressFamily family);

// connect_to, from `local` when it is given; each system connects in its own way.
[[nodiscard]] SocketOrError connect_from(const Endpoint& server, std::chrono::milliseconds patience,
                                         const Endpoint* local);

// The name service's text for a failed getaddrinfo's status. Each system has its own:
// gai_strerror is not thread-safe in MinGW, so Windows asks FormatMessage.
[[nodiscard]] std::string name_service_error(int status);

}  // namespace platform
