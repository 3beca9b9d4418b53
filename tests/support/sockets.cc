// Loopback pairs, made with the platform layer's own calls.
#include "tests/support/sockets.h"

#include <gtest/gtest.h>

#include <chrono>

namespace test_support {

LoopbackPair connect_loopback_pair() {
  const platform::Socket listener = platform::create_listening_socket().socket;
  EXPECT_EQ(platform::bind_to(listener, {platform::loopback_address, 0}), 0);
  EXPECT_EQ(platform::start_listening(listener, 1), 0);
  const auto listening_at = platform::local_endpoint(listener);
  EXPECT_TRUE(listening_at);
  LoopbackPair pair;
  if (!listening_at) return pair;
  pair.peer = platform::connect_to(*listening_at, std::chrono::seconds(5)).socket;
  EXPECT_TRUE(pair.peer);
  pair.server_end = platform::accept_connection(listener).socket;
  EXPECT_TRUE(pair.server_end);
  return pair;
}

}  // namespace test_support
