// What the server says on standard error about a failed start-up, for the Windows Sockets errors
// it meets.
#include "server/startup_error.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>

namespace {

using Step = server::StartupStep;

// Each row passes a step, a Windows Sockets error, an address and whether the service runs to
// explain_startup_error, with the port fixed at 666. The explanation must contain the row's
// wording and hold no line break.
TEST(ExplainStartupError, SaysWhatTheCommonFailuresMeanAndWhatToDo) {
  struct Case {
    const char* name;
    server::StartupStep step;
    int error;
    std::string said;
    const char* address = "every IPv4 address";
    // Members are filled by position, so a row that sets this flag has to spell out the default
    // address before it.
    bool service_running = false;
  };
  // The flag changes the answer for the same error: a bind that fails with WSAEACCES is expected
  // to name the running service when it is true, and to say that Windows refuses the port when it
  // is false. WSAEADDRINUSE has such a pair too.
  const Case cases[] = {
      {"port taken while the service runs", Step::bind, WSAEADDRINUSE,
       "the service symbol-server is running and most likely holds port 666: stop it first (as "
       "administrator: sc.exe stop symbol-server)",
       "every IPv4 address", true},
      {"port taken under wine while the service runs", Step::bind, WSAEACCES,
       "the service symbol-server is running", "every IPv4 address", true},
      {"port taken", Step::bind, WSAEADDRINUSE,
       "another program already holds port 666 (`netstat -ano -p tcp | findstr :666`"},
      {"port held exclusively or reserved", Step::bind, WSAEACCES,
       "Windows refuses port 666 to this program"},
      {"sockets layer missing", Step::start_sockets, WSASYSNOTREADY,
       "Windows Sockets 2.2 would not start: "},
      {"no descriptors", Step::socket, WSAEMFILE, "can't open a TCP socket: "},
      {"no such address", Step::bind, WSAEADDRNOTAVAIL,
       "10.9.9.9 is no address of this machine (`ipconfig` lists them)", "10.9.9.9"},
      {"bind refused otherwise", Step::bind, WSAEINVAL, "can't bind port 666 of [::1]: ", "[::1]"},
      {"listen refused", Step::listen, WSAEOPNOTSUPP, "can't listen on port 666: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string explained =
        server::explain_startup_error(c.step, c.error, 666, c.address, c.service_running);
    EXPECT_NE(explained.find(c.said), std::string::npos) << explained;
    // The explanation has to stay a single line, even where it ends in text that the row doesn't
    // spell out.
    EXPECT_EQ(explained.find('\n'), std::string::npos) << explained;
  }
}

}  // namespace
