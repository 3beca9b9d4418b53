// The start-up steps that can fail, and what a failure means to the person who started the server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace server {

// A step of the start-up that can fail, with the system's error number.
enum class StartupStep {
  open_dev_null,  // filling a closed standard descriptor (POSIX systems only)
  start_sockets,  // starting the sockets layer (Windows only)
  socket,
  bind,
  listen,
};

// The step as the console's "Error STEP N" line names it: "open /dev/null", "WSAStartup",
// "socket", "bind", "listen".
[[nodiscard]] std::string_view step_name(StartupStep step);

// One line, without its line feed, for standard error after the console's "Error STEP N": what
// the failure of `step` with the system's error number `error` means for a server listening on
// `port` of `address` ("every IPv4 address", "127.0.0.1", "[::1]"), and what to do about it, such
// as "another program already holds port 666 ...". When `service_running` (the service of this
// program runs), a port that is taken is said to be most likely its, where the system can tell.
[[nodiscard]] std::string explain_startup_error(StartupStep step, int error, std::uint16_t port,
                                                std::string_view address = "every IPv4 address",
                                                bool service_running = false);

// The parts of those lines that differ from one system to another, in posix/ and windows/.
namespace startup_texts {

// For a port that another socket holds (ErrorKind::address_in_use), or that the system refuses
// this program (ErrorKind::access_denied).
[[nodiscard]] std::string port_taken(std::uint16_t port, bool service_running);
[[nodiscard]] std::string port_refused(std::uint16_t port, bool service_running);

// The command that lists this machine's addresses, in backquotes: "`ip address`".
[[nodiscard]] std::string_view address_list_command();

// For a sockets layer that would not start, with the system's words for why.
[[nodiscard]] std::string sockets_layer_failed(std::string_view why);

}  // namespace startup_texts

}  // namespace server
