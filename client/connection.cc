// Starting the socket layer, name resolution and connect errors, for the client programs.
#include "client/connection.h"

#include <cstdio>

#include "client/dialogue.h"

namespace client {

bool start_sockets(const char* program) {
  const int error = platform::start_sockets();
  if (error == 0) return true;
  std::fprintf(stderr, "%s: can't start the socket layer: %s\n", program,
               platform::describe_socket_error(error).c_str());
  return false;
}

std::string describe_connect_error(int error, std::chrono::milliseconds patience) {
  if (platform::is_time_out(error)) {
    return timed_out_after(patience, "waiting for the server to accept the connection");
  }
  return platform::describe_socket_error(error);
}

std::optional<platform::Ipv4Endpoint> resolve(const Endpoint& endpoint, std::string& error) {
  const std::optional<std::uint32_t> address = platform::resolve_ipv4(endpoint.host, error);
  if (!address) return std::nullopt;
  return platform::Ipv4Endpoint{*address, endpoint.port};
}

}  // namespace client
