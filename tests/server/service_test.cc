// A stopping service's wait for its clients: it ends when the last one has gone, or at its bound.
#include "server/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/live_connections.h"

namespace {

TEST(WaitForClients, EndsWhenTheLastClientHasGone) {
  server::live_connections = 2;
  std::thread clients([] {
    for (int left = 1; left >= 0; --left) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      server::live_connections = left;
    }
  });
  constexpr auto long_bound = std::chrono::seconds(60);
  const auto started = std::chrono::steady_clock::now();
  server::wait_for_clients(long_bound);
  const auto waited = std::chrono::steady_clock::now() - started;
  clients.join();
  EXPECT_EQ(server::live_connections, 0);
  EXPECT_LT(waited, long_bound);  // not the whole bound
}

TEST(WaitForClients, EndsAtItsBoundWhileAClientStays) {
  server::live_connections = 1;
  server::wait_for_clients(std::chrono::milliseconds(100));  // returns: a hang fails the test
  EXPECT_EQ(server::live_connections, 1);
  server::live_connections = 0;
}

}  // namespace
