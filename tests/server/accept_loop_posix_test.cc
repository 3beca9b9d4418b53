// The accept loop on the ways a POSIX system fails an accept, through a stand-in for the accept
// call.
#include "server/accept_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/server/accept_loop_runner.h"
#include "tests/support/console_capture.h"

namespace {

// A signal, or a connection that failed on its way in, is no reason to pause: the loop tries again
// at once and says nothing, however often it happens.
TEST(AcceptLoop, RetriesAtOnceAndSilentlyAfterAFailureOfOneConnection) {
  for (const int error : {EINTR, ECONNABORTED, EPROTO}) {
    SCOPED_TRACE("error " + std::to_string(error));
    constexpr int failures = 50;
    int tries = 0;
    const auto failing_accept = [&](const platform::Socket&) {
      platform::AcceptedConnection failed;
      failed.error = ++tries <= failures ? error : EBADF;
      return failed;
    };
    test_support::ConsoleCapture console;
    test_support::run_accept_loop(platform::Socket(), {.accept = failing_accept});
    EXPECT_EQ(tries, failures + 1);
    EXPECT_EQ(console.text(), "Error accept " + std::to_string(EBADF) + "\n");
  }
}

}  // namespace
