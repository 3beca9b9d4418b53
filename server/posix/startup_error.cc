// The start-up hints' texts for Linux: ss, ip, root and CAP_NET_BIND_SERVICE.
#include "server/startup_error.h"

namespace server::startup_texts {

// No service of this program runs on Linux but through systemd, which the console program does
// not ask: the port's holder is named by ss.
std::string port_taken(std::uint16_t port, bool /*service_running*/) {
  return "another program already holds port " + std::to_string(port) +
         " (`ss -ltnp 'sport = :" + std::to_string(port) +
         "'` shows which), perhaps another symbol-server: stop it first";
}

std::string port_refused(std::uint16_t port, bool /*service_running*/) {
  return "binding port " + std::to_string(port) +
         ", below 1024, needs root or the CAP_NET_BIND_SERVICE capability: see \"Running "
         "without root\" in docs/operations.md, or run the service (symbol-server(8))";
}

std::string_view address_list_command() { return "`ip address`"; }

std::string sockets_layer_failed(std::string_view why) {
  return "can't start the sockets layer: " + std::string(why);
}

}  // namespace server::startup_texts
