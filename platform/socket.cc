// The parts of the socket layer that are the same on every system.
#include "platform/socket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/socket_address.h"

namespace platform {

namespace {

// The IPv4 address in the first four bytes of `address` in dotted-decimal form ("127.0.0.1").
std::string dotted_address(const std::array<std::uint8_t, 16>& address) {
  // The literal's size counts its terminating null, so these 16 bytes hold the longest address
  // exactly.
  char text[sizeof "255.255.255.255"];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{address[0]}, unsigned{address[1]},
                unsigned{address[2]}, unsigned{address[3]});
  return text;
}

}  // namespace

Endpoint accepted_peer(const sockaddr_storage& peer) {
  return unmapped(
      from_socket_address(*reinterpret_cast<const sockaddr*>(&peer)).value_or(Endpoint{}));
}

Endpoint unmapped(const Endpoint& endpoint) {
  // ::ffff:a.b.c.d: ten zero bytes, two 0xFF bytes, then the IPv4 address.
  constexpr std::array<std::uint8_t, 12> mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (endpoint.family != AddressFamily::ipv6 ||
      !std::equal(mapped_prefix.begin(), mapped_prefix.end(), endpoint.address.begin())) {
    return endpoint;
  }
  // Family and scope keep their defaults, and the twelve bytes after the address stay zero.
  // Endpoint's == compares all sixteen bytes, so the result equals the same address received over
  // plain IPv4.
  Endpoint ipv4{.port = endpoint.port};
  std::copy_n(endpoint.address.begin() + 12, 4, ipv4.address.begin());
  return ipv4;
}

int system_family(AddressFamily family) {
  return family == AddressFamily::ipv6 ? AF_INET6 : AF_INET;
}

SocketAddress to_socket_address(const Endpoint& endpoint) {
  SocketAddress address;
  if (endpoint.family == AddressFamily::ipv6) {
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    // Only the port changes byte order (666 is 0x029A, sent as 02 9A); the address bytes are
    // already in network order and are copied as they are.
    ipv6.sin6_port = htons(endpoint.port);
    std::memcpy(&ipv6.sin6_addr, endpoint.address.data(), sizeof ipv6.sin6_addr);
    ipv6.sin6_scope_id = endpoint.scope_id;
    std::memcpy(&address.storage, &ipv6, sizeof ipv6);
    // The size is that of the family's own structure, not of the whole storage, since system calls
    // take it as the address's length.
    address.size = sizeof ipv6;
  } else {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(endpoint.port);
    std::memcpy(&ipv4.sin_addr, endpoint.address.data(), sizeof ipv4.sin_addr);
    std::memcpy(&address.storage, &ipv4, sizeof ipv4);
    address.size = sizeof ipv4;
  }
  return address;
}

// The caller must have the family's whole structure behind `address`: the copies below read past a
// plain sockaddr for IPv6, whose structure is larger.
std::optional<Endpoint> from_socket_address(const sockaddr& address) {
  Endpoint endpoint;
  if (address.sa_family == AF_INET6) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &address, sizeof ipv6);
    endpoint.family = AddressFamily::ipv6;
    std::memcpy(endpoint.address.data(), &ipv6.sin6_addr, sizeof ipv6.sin6_addr);
    endpoint.port = ntohs(ipv6.sin6_port);
    endpoint.scope_id = ipv6.sin6_scope_id;
    return endpoint;
  }
  if (address.sa_family == AF_INET) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, &address, sizeof ipv4);
    std::memcpy(endpoint.address.data(), &ipv4.sin_addr, sizeof ipv4.sin_addr);
    endpoint.port = ntohs(ipv4.sin_port);
    return endpoint;
  }
  // Any other family has no Endpoint form; resolve_host skips such an entry, and accepted_peer
  // puts the default in its place.
  return std::nullopt;
}

std::string endpoint_text(const Endpoint& endpoint) {
  const SocketAddress address = to_socket_address(endpoint);
  char host[NI_MAXHOST];
  // Numeric only: the text names the address that was tried, whatever name it has.
  if (::getnameinfo(address.get(), address.size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
      0) {
    // The port is known even when the address can't be put into words, so the message keeps it.
    return "?:" + std::to_string(endpoint.port);
  }
  if (endpoint.family == AddressFamily::ipv6) {
    return "[" + std::string(host) + "]:" + std::to_string(endpoint.port);
  }
  return std::string(host) + ":" + std::to_string(endpoint.port);
}

std::optional<Endpoint> bound_endpoint(const Socket& socket) {
  sockaddr_storage address{};
  // Goes in as the room available and comes back as the length the system wrote.
  socklen_t size = sizeof address;
  if (::getsockname(handle_of(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::nullopt;
  }
  return from_socket_address(*reinterpret_cast<const sockaddr*>(&address));
}

std::size_t receive_all(const Socket& socket, std::span<char> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const std::ptrdiff_t more = receive_once(socket, buffer.subspan(got));
    // A close (0) and a failure (-1) end the loop alike, so the caller learns of either only from
    // a short count.
    if (more <= 0) break;
    got += static_cast<std::size_t>(more);
  }
  return got;
}

std::string peer_host_name(const Endpoint& peer) {
  const SocketAddress address = to_socket_address(peer);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes a missing name an error; without it the numeric address would come back as
  // if it were a name.
  if (::getnameinfo(address.get(), address.size, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    return {};
  }
  return host;
}

std::string address_text(const Endpoint& endpoint) {
  if (endpoint.family == AddressFamily::ipv4) return dotted_address(endpoint.address);
  const std::string text = endpoint_text(endpoint);  // "[ADDRESS]:PORT"
  const size_t end = text.rfind("]:");
  // "[::1]:666" has "]:" at 4, so three characters from 1 give "::1". The "?:666" of a failed
  // conversion has no bracket and becomes "?".
  return text.starts_with('[') && end != std::string::npos ? text.substr(1, end - 1) : "?";
}

std::vector<Endpoint> resolve_host(const std::string& host, std::uint16_t port,
                                   std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, or the resolver may list each address once for every type it knows.
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: it would hide ::1 (and 127.0.0.1) on a host whose only network is loopback.
  hints.ai_flags = 0;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  std::vector<Endpoint> endpoints;
  if (status != 0) {
    error = "can't resolve " + host + ": " + name_service_error(status);
    return endpoints;
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr) continue;
    std::optional<Endpoint> endpoint = from_socket_address(*entry->ai_addr);
    if (!endpoint) continue;
    // The lookup named no service, so the entries carry no useful port. Scope counts in the
    // comparison below: one link-local address on two interfaces stays two endpoints.
    endpoint->port = port;
    // A name listed twice in the hosts file gives its address twice; it is tried once.
    if (std::find(endpoints.begin(), endpoints.end(), *endpoint) == endpoints.end()) {
      endpoints.push_back(*endpoint);
    }
  }
  ::freeaddrinfo(found);
  // Reached when the lookup succeeded but every entry was skipped; with endpoints found, `error`
  // is left untouched.
  if (endpoints.empty()) error = "can't resolve " + host + ": it has no IPv4 or IPv6 address";
  return endpoints;
}

SocketOrError connect_to(const Endpoint& server, std::chrono::milliseconds patience,
                         const std::optional<Endpoint>& local) {
  return connect_from(server, patience, local ? &*local : nullptr);
}

}  // namespace platform
