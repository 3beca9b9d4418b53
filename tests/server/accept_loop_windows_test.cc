// The accept loop on each way Windows fails an accept, through a stand-in for the accept call:
// what the loop then does, not how the error is sorted.
#include "server/accept_loop.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/socket.h"
#include "tests/server/accept_loop_runner.h"
#include "tests/support/console_capture.h"
#include "tests/support/system.h"

namespace {

// What the loop does once an accept has failed.
enum class Then {
  tries_again_at_once,  // one connection failed on its way in: the next may already wait
  pauses,               // a shortage: the loop waits for it to pass, silently
  pauses_and_says_so,   // a refusal that took no connection, or an error not known
  ends_and_says_so,     // the listening socket can't accept any more
};

// For `window`, each accept fails with the case's error; then with WSAENOTSOCK, which ends the
// loop. The tries in the window tell a loop that tries again at once (thousands) from one that
// pauses (a few: the shortest pause is 100 ms); the console tells whether it says so.
TEST(AcceptLoop, AnswersEachWayWindowsFailsAnAccept) {
  struct Case {
    const char* name;
    int error;
    Then then;
  };
  const Case cases[] = {
      {"reset before its accept, on Windows", WSAECONNRESET, Then::tries_again_at_once},
      {"reset before its accept, under wine", WSAENOTCONN, Then::tries_again_at_once},
      {"aborted", WSAECONNABORTED, Then::tries_again_at_once},
      {"net reset", WSAENETRESET, Then::tries_again_at_once},
      {"interrupted", WSAEINTR, Then::tries_again_at_once},
      {"timed out", WSAETIMEDOUT, Then::tries_again_at_once},
      {"no buffers", WSAENOBUFS, Then::pauses},
      {"no descriptors", WSAEMFILE, Then::pauses},
      {"no memory", WSA_NOT_ENOUGH_MEMORY, Then::pauses},
      {"refused by a provider or a policy", WSAEACCES, Then::pauses_and_says_so},
      {"network subsystem down", WSAENETDOWN, Then::pauses_and_says_so},
      {"an error no one expects", 12345, Then::pauses_and_says_so},
      {"sockets layer not started", WSANOTINITIALISED, Then::ends_and_says_so},
      {"not a socket", WSAENOTSOCK, Then::ends_and_says_so},
      {"not listening", WSAEINVAL, Then::ends_and_says_so},
  };
  constexpr auto window = std::chrono::milliseconds(500);
  // At most this many tries fit in the window when the loop pauses 100 ms or more after each.
  constexpr int most_tries_with_pauses = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int tries = 0;
    std::chrono::steady_clock::time_point window_end{};
    const auto failing_accept = [&](const platform::Socket&) {
      const auto now = std::chrono::steady_clock::now();
      if (tries == 0) window_end = now + window;
      platform::AcceptedConnection failed;
      failed.error = WSAENOTSOCK;
      if (now < window_end) {
        ++tries;
        failed.error = c.error;
      }
      return failed;
    };
    test_support::ConsoleCapture console;
    test_support::run_accept_loop(platform::Socket(), {.accept = failing_accept});

    const std::string says_so = "Error accept " + std::to_string(c.error) + "\n";
    const std::string ends = "Error accept " + std::to_string(WSAENOTSOCK) + "\n";
    switch (c.then) {
      case Then::tries_again_at_once:
        EXPECT_GT(tries, 10 * most_tries_with_pauses);
        EXPECT_EQ(console.written(), test_support::with_native_line_ends(ends));
        break;
      case Then::pauses:
        EXPECT_LE(tries, most_tries_with_pauses);
        EXPECT_EQ(console.written(), test_support::with_native_line_ends(ends));
        break;
      case Then::pauses_and_says_so:
        EXPECT_LE(tries, most_tries_with_pauses);
        EXPECT_EQ(console.written(), test_support::with_native_line_ends(says_so + ends));
        break;
      case Then::ends_and_says_so:
        EXPECT_EQ(tries, 1);
        EXPECT_EQ(console.written(), test_support::with_native_line_ends(says_so));
        break;
    }
  }
}

}  // namespace
