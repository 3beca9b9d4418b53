// The --host and --port options, name resolution, connecting to the first of a host's addresses
// that accepts, and what to tell when none does, for the client programs.
#include "client/connection.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "client/dialogue.h"

namespace client {

std::string take_host(std::string_view given, std::string& host) {
  constexpr const char* wanted = "a host name, IPv4 address or IPv6 address";
  // An empty name would be handed to the resolver, which may take it for this machine.
  if (given.empty()) return wanted;
  // Brackets, as in URLs, set an IPv6 address apart from a port; the resolver takes it without.
  const bool opens = given.starts_with('['), closes = given.ends_with(']');
  if (opens || closes) {
    const std::string_view inside =
        opens && closes && given.size() >= 2 ? given.substr(1, given.size() - 2) : "";
    if (inside.find(':') == std::string_view::npos || inside.find_first_of("[]") != inside.npos) {
      return "an IPv6 address in brackets, as [::1]";
    }
    given = inside;
  }
  host = given;
  return "";
}

std::string endpoint_text(const Endpoint& endpoint) {
  const bool ipv6 = endpoint.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

std::vector<Option> server_options(Endpoint& endpoint) {
  std::vector<Option> options;
  Option host = text_option("--host", "HOST",
                            "the server's name or IPv4 or IPv6 address (::1 or [::1]); "
                            "a name's addresses are tried in turn",
                            endpoint.host);
  host.take = [&endpoint](std::string_view given) { return take_host(given, endpoint.host); };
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

std::vector<platform::Endpoint> resolve(const Endpoint& endpoint, std::string& error) {
  return platform::resolve_host(endpoint.host, endpoint.port, error);
}

Connection connect_to_first(const Endpoint& server, std::span<const platform::Endpoint> addresses,
                            std::chrono::milliseconds patience) {
  // An address is named unless the user named exactly it: "127.0.0.1:666: Connection refused".
  const bool named_as_given =
      addresses.size() == 1 && platform::endpoint_text(addresses[0]) == endpoint_text(server);
  Connection connection;
  for (const platform::Endpoint& address : addresses) {
    platform::SocketOrError attempt = platform::connect_to(address, patience);
    if (attempt.socket) {
      connection.socket = std::move(attempt.socket);
      connection.endpoint = address;
      connection.failure.clear();
      connection.timed_out = false;
      return connection;
    }
    const std::string why = describe_connect_error(attempt.error, patience);
    if (!connection.failure.empty()) connection.failure += "; ";
    connection.failure += named_as_given ? why : platform::endpoint_text(address) + ": " + why;
    connection.timed_out = platform::is_time_out(attempt.error);
  }
  if (addresses.empty()) connection.failure = "no address to connect to";
  return connection;
}

}  // namespace client
