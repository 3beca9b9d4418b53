// Reaching the server: name resolution and a TCP connection whose receives give up in time.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "protocol/wire.h"

namespace client {

struct Endpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = protocol::default_port;
};

// The IPv4 address of `endpoint` (the server listens on IPv4), or nullopt with the reason in
// `error`.
std::optional<sockaddr_in> resolve(const Endpoint& endpoint, std::string& error);

// A connected socket, or the errno of the failed socket() or connect().
struct Connection {
  platform::UniqueFd socket;
  int error = 0;
};

// Connects to `address`. Every later receive on the socket gives up after `patience`, so a server
// that goes quiet can't hold the client forever.
Connection connect_to(const sockaddr_in& address, std::chrono::milliseconds patience);

}  // namespace client
