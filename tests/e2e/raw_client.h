// Client: a connection to the real server on loopback that sends and receives raw bytes, for
// tests that need to misbehave in ways the client library never does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "tests/support/sockets.h"

namespace test_support {

inline constexpr std::uint16_t server_port = 666;
inline const std::string filename_prompt("Enter filename up to 1024 bytes\r\n\0", 34);
inline const std::string symbol_prompt("Enter symbol for counting\r\n\0", 28);

// A client connection to the server on loopback. Receives give up after five seconds, so a
// server that stops answering fails the test instead of hanging it.
class Client {
 public:
  // Connects from `local_address` (any loopback address) to the server on 127.0.0.1.
  explicit Client(std::uint32_t local_address = loopback_address)
      : socket_(platform::connect_to(ipv4_loopback(server_port), std::chrono::seconds(5),
                                     ipv4_endpoint(local_address, 0))
                    .socket) {}

  bool connected() const { return static_cast<bool>(socket_); }
  const platform::Socket& socket() const { return socket_; }
  // The client's own port, as the server sees it.
  std::uint16_t local_port() const {
    const auto local = platform::bound_endpoint(socket_);
    return local ? local->port : 0;
  }
  void send(std::string_view bytes) { platform::send_all(socket_, bytes); }

  // Exactly `size` bytes, or fewer if the server closed or went quiet first.
  std::string receive(size_t size) {
    std::string received(size, '\0');
    received.resize(platform::receive_all(socket_, received));
    return received;
  }

  // Everything up to the server's close, ending in "<still open>" if it goes quiet instead.
  std::string receive_until_close() {
    std::string received;
    char chunk[1024];
    for (;;) {
      const std::ptrdiff_t n = platform::receive_once(socket_, chunk);
      if (n == 0) return received;
      if (n < 0) return received + "<still open>";
      received.append(chunk, static_cast<size_t>(n));
    }
  }

  // Closes so that the server's next receive or send meets a reset instead of an orderly close.
  void reset() { reset_connection(socket_); }

 private:
  platform::Socket socket_;
};

// The "+HOST [ADDRESS] new connect!" line the server should log for a client at `peer`, with
// the host name that this machine's name service gives for it.
inline std::string new_connect_line(const platform::Endpoint& peer) {
  return "+" + platform::peer_host_name(peer) + " [" + platform::address_text(peer) +
         "] new connect!\n";
}
inline std::string new_connect_line(std::uint32_t peer = loopback_address) {
  return new_connect_line(ipv4_endpoint(peer, 0));
}

}  // namespace test_support
