// Start-up failures explained with errno values.
#include "server/startup_error.h"

#include <cerrno>
#include <cstring>

namespace server {

std::string explain_startup_error(std::string_view step, int error, std::uint16_t port,
                                  std::string_view address, bool /*service_running*/) {
  // No service of this program runs on Linux but through systemd, which the console program does
  // not ask: the port's holder is named by ss, below.
  const std::string port_text = "port " + std::to_string(port);
  const bool binding = step == "bind" || step == "listen";
  if (binding && error == EADDRINUSE) {
    return "another program already holds " + port_text +
           " (`ss -ltnp 'sport = :" + std::to_string(port) +
           "'` shows which), perhaps another symbol-server: stop it first";
  }
  if (binding && (error == EACCES || error == EPERM)) {
    return "binding " + port_text +
           ", below 1024, needs root or the CAP_NET_BIND_SERVICE capability: see \"Running "
           "without root\" in docs/operations.md, or run the service (symbol-server(8))";
  }
  if (step == "bind" && error == EADDRNOTAVAIL) {
    return std::string(address) + " is no address of this machine (`ip address` lists them)";
  }
  const std::string why = std::strerror(error);
  if (step == "socket") return "can't open a TCP socket: " + why;
  if (step == "bind") return "can't bind " + port_text + " of " + std::string(address) + ": " + why;
  if (step == "listen") return "can't listen on " + port_text + ": " + why;
  if (step == "open /dev/null") {
    return "a standard descriptor (0-2) is closed, and /dev/null can't be opened to fill it (" +
           why + "): the log would reach a client";
  }
  return "can't start the sockets layer: " + why;
}

}  // namespace server
