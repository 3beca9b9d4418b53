// Reaching the server: the host and port the user named, resolved to an IPv4 address, and what
// to tell the user when the connection can't be made.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/command_line.h"

#include "platform/socket.h"
#include "protocol/wire.h"

namespace client {

struct Endpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = protocol::default_port;
};

// The options --host and --port, which set `endpoint`; both programs take them.
std::vector<Option> server_options(Endpoint& endpoint);

// Starts the socket layer, as a client program must before anything else of the network; on
// failure tells why on standard error as "PROGRAM: can't start the socket layer: WHY" and returns
// false.
bool start_sockets(const char* program);

// Why connect_to failed with `error`, for messages: "timed out after N s waiting for the server to
// accept the connection" when `patience`, what connect_to was given, ran out; else the system's
// text.
std::string describe_connect_error(int error, std::chrono::milliseconds patience);

// The IPv4 address and port of `endpoint` (the server listens on IPv4), or nullopt with the reason
// in `error`.
std::optional<platform::Ipv4Endpoint> resolve(const Endpoint& endpoint, std::string& error);

}  // namespace client
