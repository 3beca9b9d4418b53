// What a failed start-up step means, decided by the kind of the system's error; the texts that
// differ per system come from posix/ or windows/startup_error.cc.
#include "server/startup_error.h"

namespace server {

// Turns a failed step and its error number into a short name for the console's line and a sentence
// of explanation. The explanation first tries the causes that have advice of their own, then falls
// back on the system's description of the error. Neither function keeps state, so they can be
// called in any order.
std::string_view step_name(StartupStep step) {
  switch (step) {
    case StartupStep::open_dev_null:
      return "open /dev/null";
    case StartupStep::start_sockets:
      return "WSAStartup";
    case StartupStep::socket:
      return "socket";
    case StartupStep::bind:
      return "bind";
    case StartupStep::listen:
      break;
  }
  return "listen";
}

std::string explain_startup_error(StartupStep step, int error, std::uint16_t port,
                                  std::string_view address, bool service_running) {
  using platform::ErrorKind;
  const ErrorKind kind = platform::error_kind(error);
  // Listen counts too: on Linux, two sockets with SO_REUSEADDR can both bind a port, and the clash
  // then shows only at listen().
  const bool binding = step == StartupStep::bind || step == StartupStep::listen;
  if (binding && kind == ErrorKind::address_in_use) {
    return startup_texts::port_taken(port, service_running);
  }
  if (binding && kind == ErrorKind::access_denied) {
    return startup_texts::port_refused(port, service_running);
  }
  // With "[::1]" on Windows this gives "[::1] is no address of this machine (`ipconfig` lists
  // them)".
  if (step == StartupStep::bind && kind == ErrorKind::address_not_available) {
    return std::string(address) + " is no address of this machine (" +
           std::string(startup_texts::address_list_command()) + " lists them)";
  }
  // Steps before bind land here whatever the error's kind, since a port or address can't explain
  // them.
  const std::string why = platform::describe_system_error(error);
  const std::string port_text = "port " + std::to_string(port);
  switch (step) {
    case StartupStep::open_dev_null:
      return "a standard descriptor (0-2) is closed, and /dev/null can't be opened to fill it (" +
             why + "): the log would reach a client";
    case StartupStep::start_sockets:
      return startup_texts::sockets_layer_failed(why);
    case StartupStep::socket:
      return "can't open a TCP socket: " + why;
    case StartupStep::bind:
      return "can't bind " + port_text + " of " + std::string(address) + ": " + why;
    case StartupStep::listen:
      break;
  }
  return "can't listen on " + port_text + ": " + why;
}

}  // namespace server
