// floor-server: the least a server can do per question, for comparison with symbol-server.
// One thread, one connection at a time, the same protocol steps, no console, no name lookup, no
// file: every question gets the same fixed answer. Its dialogues per second are the most that one
// question per connection can reach on a machine.
//
// usage: floor-server [PORT]   (default 6660)
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/socket.h"
#include "protocol/wire.h"
#include "server/length_field.h"

namespace {

constexpr std::string_view fixed_reply = "Answer:3\n";

// One receive of at most `size` bytes, as the real server takes each field.
std::ptrdiff_t receive(const platform::Socket& socket, char* buffer, int size) {
  if (size < 0) return -1;
  return platform::receive_once(socket, std::span(buffer, static_cast<std::size_t>(size)));
}

void serve(const platform::Socket& socket) {
  char field[protocol::length_field_size + 1] = {};
  char buffer[protocol::max_name_length + 1];
  platform::send_all(socket, protocol::filename_prompt);
  receive(socket, field, protocol::length_field_size);
  const int name_length = server::read_length_field(field);
  if (receive(socket, buffer, name_length) == name_length) {
    platform::send_all(socket, protocol::symbol_prompt);
  }
  field[0] = field[1] = 0;
  receive(socket, field, protocol::length_field_size);
  if (receive(socket, buffer, server::read_length_field(field)) > 0) {
    platform::send_all(socket, fixed_reply);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 6660;
  platform::SocketOrError listening = platform::create_listening_socket();
  int error = listening.error;
  if (error == 0) {
    // Every IPv4 address of the host, as the server's default listener.
    error = platform::bind_to(listening.socket,
                              platform::Endpoint{.port = static_cast<std::uint16_t>(port)});
  }
  if (error == 0) error = platform::start_listening(listening.socket, 256);
  if (error != 0) {
    std::fprintf(stderr, "floor-server: %s\n", platform::describe_socket_error(error).c_str());
    return 1;
  }
  for (;;) {
    platform::AcceptedConnection connection = platform::accept_connection(listening.socket);
    if (connection.socket) serve(connection.socket);
  }
}
