// Loopback pairs, made with the platform layer's own calls.
#include "tests/support/sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace test_support {

// Builds socket addresses and opens real TCP connections over loopback with them. Both connecting
// functions go in the same order: create, bind to port 0, listen, ask which port the system chose,
// connect to that. connect_loopback_pair reports a failed step as a test failure, while
// no_ipv6_loopback_reason returns the first one as a sentence.
platform::Endpoint ipv4_endpoint(std::uint32_t address, std::uint16_t port) {
  platform::Endpoint endpoint{.family = platform::AddressFamily::ipv4, .port = port};
  for (int i = 0; i < 4; ++i) {
    // The highest byte goes first: 0x7F000001 shifted right by 24, 16, 8 and 0 gives 127, 0, 0, 1.
    endpoint.address[i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
  }
  return endpoint;
}

platform::Endpoint ipv4_loopback(std::uint16_t port) {
  return ipv4_endpoint(loopback_address, port);
}

platform::Endpoint ipv6_loopback(std::uint16_t port) {
  platform::Endpoint loopback{.family = platform::AddressFamily::ipv6, .port = port};
  // ::1 is all zero bits but for its last byte.
  loopback.address.back() = 1;
  return loopback;
}

LoopbackPair connect_loopback_pair() {
  const platform::Socket listener = platform::create_listening_socket().socket;
  EXPECT_EQ(platform::bind_to(listener, ipv4_loopback(0)), 0);
  EXPECT_EQ(platform::start_listening(listener, 1), 0);
  const auto listening_at = platform::bound_endpoint(listener);
  EXPECT_TRUE(listening_at);
  LoopbackPair pair;
  // Without the chosen port there is nothing to connect to, so the caller gets the pair with
  // neither end connected.
  if (!listening_at) return pair;
  // One thread can connect before it accepts, because the system completes the handshake for a
  // listening socket and queues the connection.
  pair.peer = platform::connect_to(*listening_at, std::chrono::seconds(5)).socket;
  EXPECT_TRUE(pair.peer);
  pair.server_end = platform::accept_connection(listener).socket;
  EXPECT_TRUE(pair.server_end);
  return pair;
}

std::string no_ipv6_loopback_reason() {
  const auto missing = [](const std::string& step, int error) {
    return "no IPv6 loopback here: " + step + " failed: " + platform::describe_socket_error(error);
  };
  const platform::SocketOrError listener =
      platform::create_listening_socket(platform::AddressFamily::ipv6);
  if (!listener.socket) return missing("a socket for IPv6", listener.error);
  // A nonzero result is the error number, so the branch is taken on failure.
  if (const int error = platform::bind_to(listener.socket, ipv6_loopback(0))) {
    return missing("bind to [::1]", error);
  }
  if (const int error = platform::start_listening(listener.socket, 1)) {
    return missing("listen on [::1]", error);
  }
  const auto listening_at = platform::bound_endpoint(listener.socket);
  if (!listening_at) return "no IPv6 loopback here: the listener on [::1] has no port";
  // No accept is needed: a connection waiting in the listener's queue already proves the route
  // works.
  const platform::SocketOrError peer = platform::connect_to(*listening_at, std::chrono::seconds(5));
  if (!peer.socket)
    return missing("connect to " + platform::endpoint_text(*listening_at), peer.error);
  return "";
}

}  // namespace test_support
