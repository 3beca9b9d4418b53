// Name resolution and connecting, for the client programs.
#include "client/connection.h"

#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace client {

std::optional<sockaddr_in> resolve(const Endpoint& endpoint, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(endpoint.host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    error = "can't resolve " + endpoint.host + ": " + ::gai_strerror(status);
    return std::nullopt;
  }
  sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  address.sin_port = htons(endpoint.port);
  return address;
}

Connection connect_to(const sockaddr_in& address, std::chrono::milliseconds patience) {
  Connection connection{platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  if (!connection.socket) {
    connection.error = errno;
    return connection;
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(patience).count();
  const timeval timeout{static_cast<time_t>(micros / 1'000'000),
                        static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(connection.socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (;;) {
    if (::connect(connection.socket.get(), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 0) {
      return connection;
    }
    if (errno != EINTR) break;
  }
  connection.error = errno;
  connection.socket.reset();
  return connection;
}

}  // namespace client
