// What the server says on standard error about a failed start-up, for the Windows Sockets errors
// it meets.
#include "server/startup_error.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>

namespace {

TEST(ExplainStartupError, SaysWhatTheCommonFailuresMeanAndWhatToDo) {
  struct Case {
    const char* name;
    const char* step;
    int error;
    std::string said;
  };
  const Case cases[] = {
      {"port taken", "bind", WSAEADDRINUSE,
       "another program already holds port 666 (`netstat -ano -p tcp | findstr :666`"},
      {"port held exclusively or reserved", "bind", WSAEACCES,
       "Windows refuses port 666 to this program"},
      {"sockets layer missing", "WSAStartup", WSASYSNOTREADY,
       "Windows Sockets 2.2 would not start: "},
      {"no descriptors", "socket", WSAEMFILE, "can't open a TCP/IPv4 socket: "},
      {"listen refused", "listen", WSAEOPNOTSUPP, "can't listen on port 666: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string explained = server::explain_startup_error(c.step, c.error, 666);
    EXPECT_NE(explained.find(c.said), std::string::npos) << explained;
    EXPECT_EQ(explained.find('\n'), std::string::npos) << explained;
  }
}

}  // namespace
