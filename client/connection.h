// Reaching the server: the host and port the user named, resolved to its IPv4 and IPv6 addresses,
// each tried in turn, and what to tell the user when no connection can be made.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client/command_line.h"

#include "platform/socket.h"
#include "protocol/wire.h"

namespace client {

// The server as the user named it.
struct Endpoint {
  std::string host = "127.0.0.1";  // a name, a dotted IPv4 address or an IPv6 address
  std::uint16_t port = protocol::default_port;
};

// The options --host and --port, which set `endpoint`; both programs take them. --host takes an
// IPv6 address with or without brackets ("::1", "[::1]"), and keeps it without them.
std::vector<Option> server_options(Endpoint& endpoint);

// Reads a --host value into `host`: "" when it took it, or else what a good value looks like.
std::string take_host(std::string_view given, std::string& host);

// `endpoint` as messages name it: "localhost:666", "127.0.0.1:666", "[::1]:666".
std::string endpoint_text(const Endpoint& endpoint);

// Starts the socket layer, as a client program must before anything else of the network; on
// failure tells why on standard error as "PROGRAM: can't start the socket layer: WHY" and returns
// false.
bool start_sockets(const char* program);

// Why connect_to failed with `error`, for messages: "timed out after N s waiting for the server to
// accept the connection" when `patience`, what connect_to was given, ran out; else the system's
// text.
std::string describe_connect_error(int error, std::chrono::milliseconds patience);

// Every address of `endpoint`'s host, in the name service's order, with its port; or none, with
// the reason in `error`.
std::vector<platform::Endpoint> resolve(const Endpoint& endpoint, std::string& error);

// A connection to the first of `addresses` that accepts one, or why none did.
struct Connection {
  platform::Socket socket;
  platform::Endpoint endpoint;  // the address that accepted it
  bool timed_out = false;       // none did, and the last one tried let the patience run out
  // When none did: what each address gave ("[::1]:666: Connection refused; 127.0.0.1:666:
  // Connection refused"), or the reason alone for the one address that `server` names as it is.
  std::string failure;
};

// Tries `addresses`, those of `server`, in their order, each with the whole `patience` (see
// platform::connect_to), until one accepts.
Connection connect_to_first(const Endpoint& server, std::span<const platform::Endpoint> addresses,
                            std::chrono::milliseconds patience);

}  // namespace client
