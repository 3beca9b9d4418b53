// What the server says on standard error about a failed start-up, for the errno values it meets.
#include "server/startup_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using Step = server::StartupStep;

// Table-driven: each row gives explain_startup_error a step, an errno and an address, with the
// port fixed at 666, and the returned text must contain the row's wording and stay on one line.
TEST(ExplainStartupError, SaysWhatTheCommonFailuresMeanAndWhatToDo) {
  struct Case {
    const char* name;
    server::StartupStep step;
    int error;
    // Only a part of the explanation: a row such as "can't listen on port 666: " leaves whatever
    // follows unchecked.
    std::string said;
    const char* address = "every IPv4 address";
  };
  const Case cases[] = {
      {"port taken", Step::bind, EADDRINUSE, "another program already holds port 666 (`ss -ltnp"},
      {"port taken between bind and listen", Step::listen, EADDRINUSE,
       "another program already holds port 666"},
      {"no right to the port", Step::bind, EACCES,
       "binding port 666, below 1024, needs root or the CAP_NET_BIND_SERVICE capability: see "
       "\"Running without root\" in docs/operations.md"},
      {"no right to the port in a sandbox", Step::bind, EPERM, "CAP_NET_BIND_SERVICE"},
      {"no descriptors", Step::socket, EMFILE, "can't open a TCP socket: Too many open files"},
      {"no such address", Step::bind, EADDRNOTAVAIL,
       "10.9.9.9 is no address of this machine (`ip address` lists them)", "10.9.9.9"},
      {"bind refused otherwise", Step::bind, EINVAL, "can't bind port 666 of [::1]: ", "[::1]"},
      {"listen refused", Step::listen, EOPNOTSUPP, "can't listen on port 666: "},
      {"no /dev/null to fill a closed standard descriptor", Step::open_dev_null, ENOENT,
       "/dev/null can't be opened to fill it (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string explained = server::explain_startup_error(c.step, c.error, 666, c.address);
    // find gives npos only when the wording is nowhere in the text, so it may stand at any place.
    // An empty wording would match everything.
    EXPECT_NE(explained.find(c.said), std::string::npos) << explained;
    EXPECT_EQ(explained.find('\n'), std::string::npos) << explained;
  }
}

}  // namespace
