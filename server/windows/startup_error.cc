// The start-up hints' texts for Windows: the service, netstat, netsh and ipconfig.
#include "server/startup_error.h"

namespace server::startup_texts {
namespace {

std::string held_by_the_service(std::uint16_t port) {
  return "the service symbol-server is running and most likely holds port " + std::to_string(port) +
         ": stop it first (as administrator: sc.exe stop symbol-server), or stop the other "
         "program that holds it";
}

}  // namespace

std::string port_taken(std::uint16_t port, bool service_running) {
  if (service_running) return held_by_the_service(port);
  return "another program already holds port " + std::to_string(port) +
         " (`netstat -ano -p tcp | findstr :" + std::to_string(port) +
         "` shows its process id), or connections of this server's last run are still "
         "closing: stop the other program, or try again in a minute";
}

// Wine fails a second bind with WSAEACCES where Windows gives WSAEADDRINUSE: while the service
// runs, it is most likely that.
std::string port_refused(std::uint16_t port, bool service_running) {
  if (service_running) return held_by_the_service(port);
  return "Windows refuses port " + std::to_string(port) +
         " to this program: another program holds it for itself, or the system reserves it "
         "(`netsh interface ipv4 show excludedportrange protocol=tcp` lists what it reserves)";
}

std::string_view address_list_command() { return "`ipconfig`"; }

std::string sockets_layer_failed(std::string_view why) {
  return "Windows Sockets 2.2 would not start: " + std::string(why);
}

}  // namespace server::startup_texts
