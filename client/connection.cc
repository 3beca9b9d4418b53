// Starting the socket layer, name resolution and connect errors, for the client programs.
#include "client/connection.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "client/dialogue.h"

namespace client {

std::vector<Option> server_options(Endpoint& endpoint) {
  std::vector<Option> options;
  Option host =
      text_option("--host", "HOST", "the server's host name or IPv4 address", endpoint.host);
  // An empty name would be handed to the resolver, which may take it for this machine.
  host.take = [&endpoint](std::string_view given) {
    if (given.empty()) return std::string("a host name or IPv4 address");
    endpoint.host = given;
    return std::string();
  };
  options.push_back(std::move(host));
  options.push_back(number_option("--port", "PORT", "the server's port", 1, 65535, endpoint.port));
  return options;
}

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
