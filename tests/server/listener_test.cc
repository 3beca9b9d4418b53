// The accept loop on a socket that can't accept: it ends, and says why.
#include "server/listener.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/socket.h"
#include "tests/support/console_capture.h"
#include "tests/support/system.h"

namespace {

// A socket that was never put into listening state fails every accept, as a listening socket that
// the system has taken away does: the loop must end there, not wait or spin, and log the error in
// the form of the start-up errors.
TEST(AcceptLoop, EndsWithAnErrorLineWhenTheListeningSocketCantAccept) {
  const platform::Socket not_listening = platform::create_listening_socket().socket;
  ASSERT_TRUE(not_listening);
  const int error = platform::accept_connection(not_listening).error;
  ASSERT_NE(error, 0);
  ASSERT_EQ(platform::classify_accept_failure(error), platform::AcceptFailure::of_listener);

  test_support::ConsoleCapture console;
  server::accept_loop(not_listening);
  EXPECT_EQ(console.written(),
            test_support::with_native_line_ends("Error accept " + std::to_string(error) + "\n"));
}

}  // namespace
