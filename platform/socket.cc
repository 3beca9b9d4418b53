// The parts of the socket layer that are the same on every system.
#include "platform/socket.h"

#include <cstdio>

#include "platform/socket_address.h"

namespace platform {

sockaddr_in to_sockaddr(Ipv4Endpoint endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  address.sin_addr.s_addr = htonl(endpoint.address);
  return address;
}

Ipv4Endpoint from_sockaddr(const sockaddr_in& address) {
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

std::optional<Ipv4Endpoint> local_endpoint(const Socket& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(handle_of(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::nullopt;
  }
  return from_sockaddr(address);
}

std::size_t receive_all(const Socket& socket, std::span<char> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const std::ptrdiff_t more = receive_once(socket, buffer.subspan(got));
    if (more <= 0) break;
    got += static_cast<std::size_t>(more);
  }
  return got;
}

std::string peer_host_name(Ipv4Endpoint peer) {
  const sockaddr_in address = to_sockaddr(peer);
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0) {
    return {};
  }
  return host;
}

std::string dotted_address(std::uint32_t address) {
  char text[sizeof "255.255.255.255"];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return text;
}

std::optional<std::uint32_t> resolve_ipv4(const std::string& host, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    error = "can't resolve " + host + ": " + name_service_error(status);
    return std::nullopt;
  }
  const std::uint32_t address =
      from_sockaddr(*reinterpret_cast<const sockaddr_in*>(found->ai_addr)).address;
  ::freeaddrinfo(found);
  return address;
}

}  // namespace platform
