// Loopback TCP connections for tests, and what a test does to one that the programs never do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace test_support {

// 127.0.0.1 as a number, so that a test can name the other loopback addresses after it
// (loopback_address + 1 is 127.0.0.2).
inline constexpr std::uint32_t loopback_address = 0x7F000001;

// The IPv4 address `address` (a number: 0x7F000001 is 127.0.0.1) and `port`.
platform::Endpoint ipv4_endpoint(std::uint32_t address, std::uint16_t port);

// 127.0.0.1 and `port`.
platform::Endpoint ipv4_loopback(std::uint16_t port);

// ::1 and `port`.
platform::Endpoint ipv6_loopback(std::uint16_t port);

// A connected loopback TCP pair: the server's end accepted as the server accepts, on a socket
// made by create_listening_socket (but bound to 127.0.0.1 and a port the system chooses); the
// peer's end connected with connect_to, its receives giving up after five seconds.
struct LoopbackPair {
  platform::Socket server_end;
  platform::Socket peer;
};
LoopbackPair connect_loopback_pair();

// Why no connection can be made over IPv6 loopback here (no listener on [::1], or no connect to
// it), as a sentence for a skipped test; "" when one can.
std::string no_ipv6_loopback_reason();

// Closes `socket` so that the other end's next receive or send meets a reset instead of an
// orderly close.
void reset_connection(platform::Socket& socket);

// Shuts the sending side of `socket` down: the other end reads the end of the data.
void shut_down_sending(const platform::Socket& socket);

// Bytes that have arrived on `socket` and not been read yet, or -1 when the system won't say.
long unread_bytes(platform::NativeSocket socket);

}  // namespace test_support
