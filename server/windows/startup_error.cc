// Start-up failures explained with Windows Sockets error numbers.
#include "server/startup_error.h"

#include <winsock2.h>  // the Windows Sockets error numbers; no call

#include "platform/socket.h"

namespace server {

std::string explain_startup_error(std::string_view step, int error, std::uint16_t port,
                                  std::string_view address, bool service_running) {
  const std::string port_text = "port " + std::to_string(port);
  const bool binding = step == "bind" || step == "listen";
  // Wine fails a second bind with WSAEACCES where Windows gives WSAEADDRINUSE.
  if (binding && service_running && (error == WSAEADDRINUSE || error == WSAEACCES)) {
    return "the service symbol-server is running and most likely holds " + port_text +
           ": stop it first (as administrator: sc.exe stop symbol-server), or stop the other "
           "program that holds it";
  }
  if (binding && error == WSAEADDRINUSE) {
    return "another program already holds " + port_text +
           " (`netstat -ano -p tcp | findstr :" + std::to_string(port) +
           "` shows its process id), or connections of this server's last run are still "
           "closing: stop the other program, or try again in a minute";
  }
  if (binding && error == WSAEACCES) {
    return "Windows refuses " + port_text +
           " to this program: another program holds it for itself, or the system reserves it "
           "(`netsh interface ipv4 show excludedportrange protocol=tcp` lists what it reserves)";
  }
  if (step == "bind" && error == WSAEADDRNOTAVAIL) {
    return std::string(address) + " is no address of this machine (`ipconfig` lists them)";
  }
  const std::string why = platform::describe_socket_error(error);
  if (step == "WSAStartup") return "Windows Sockets 2.2 would not start: " + why;
  if (step == "socket") return "can't open a TCP socket: " + why;
  if (step == "bind") return "can't bind " + port_text + " of " + std::string(address) + ": " + why;
  return "can't listen on " + port_text + ": " + why;
}

}  // namespace server
