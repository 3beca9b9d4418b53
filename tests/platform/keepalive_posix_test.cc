// TCP keepalive on accepted connections, read back through the POSIX socket options.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "tests/support/sockets.h"

namespace {

int option(const platform::Socket& socket, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(static_cast<int>(socket.native()), level, name, &value, &size), 0);
  return value;
}

TEST(KeepAlive, EveryAcceptedConnectionProbesASilentPeerWithinMinutes) {
  const test_support::LoopbackPair pair = test_support::connect_loopback_pair();
  ASSERT_EQ(option(pair.server_end, SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle = option(pair.server_end, IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = option(pair.server_end, IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = option(pair.server_end, IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_LE(idle, 5 * 60);  // the first probe after at most five minutes of silence
  EXPECT_GE(probes, 2);     // one lost probe does not break a live connection
  EXPECT_LE(idle + interval * probes, 10 * 60) << "a dead peer is found within minutes";
}

}  // namespace
