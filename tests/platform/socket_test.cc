// The socket layer on real loopback TCP connections: noticing a peer that has gone, the lingering
// close, and the addresses it reports.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/sockets.h"

namespace {

using test_support::connect_loopback_pair;
using test_support::LoopbackPair;

// Receives until `size` bytes have arrived, the peer closes, or the receive gives up.
std::string receive_up_to(const platform::Socket& socket, std::size_t size) {
  std::string received(size, '\0');
  received.resize(platform::receive_all(socket, received));
  return received;
}

// Only a broken connection has gone: a half-closed client, or one that closed in an orderly way
// (the two look alike), may still be waiting for its answer.
TEST(PeerHasGone, OnlyWhenTheConnectionHasBroken) {
  struct Case {
    const char* name;
    void (*peer_does)(platform::Socket& peer);
    bool gone;
  };
  const Case cases[] = {
      {"waiting quietly", [](platform::Socket&) {}, false},
      {"sent bytes nobody reads",
       [](platform::Socket& peer) { platform::send_all(peer, std::string_view("\n")); }, false},
      {"half-closed", [](platform::Socket& peer) { test_support::shut_down_sending(peer); }, false},
      {"half-closed after sending",
       [](platform::Socket& peer) {
         platform::send_all(peer, std::string_view("\n"));
         test_support::shut_down_sending(peer);
       },
       false},
      {"closed", [](platform::Socket& peer) { peer.reset(); }, false},
      {"reset", [](platform::Socket& peer) { test_support::reset_connection(peer); }, true},
      {"reset after sending",
       [](platform::Socket& peer) {
         platform::send_all(peer, std::string_view("\n"));
         test_support::reset_connection(peer);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair = connect_loopback_pair();
    c.peer_does(pair.peer);
    // Loopback delivers at once, but the segment may still be on its way to the other end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.gone ? 2 : 0);
    while (!platform::peer_has_gone(pair.server_end) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!c.gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(platform::peer_has_gone(pair.server_end), c.gone);
  }
}

// The end of a connection as the dialogue makes it: the sending side ended, a linger, the close.
void close_lingering(platform::Socket& socket) {
  if (platform::end_sending(socket)) platform::linger(socket);
  socket.reset();
}

TEST(CloseLingering, ReplyArrivesWholeDespiteUnreadBytes) {
  LoopbackPair pair = connect_loopback_pair();
  platform::send_all(pair.peer,
                     std::string_view("01e\n"));  // none of it is ever read by the server's end
  platform::send_all(pair.server_end, std::string_view("Answer:3\n"));
  close_lingering(pair.server_end);
  EXPECT_FALSE(pair.server_end);
  EXPECT_EQ(receive_up_to(pair.peer, 64), "Answer:3\n");
  // Then the orderly end, not a reset.
  char byte;
  EXPECT_EQ(platform::receive_once(pair.peer, std::span(&byte, 1)), 0);
}

TEST(CloseLingering, GivesUpOnAPeerThatNeverCloses) {
  LoopbackPair pair = connect_loopback_pair();
  close_lingering(pair.server_end);  // returns after the bound: the test does not hang
  EXPECT_FALSE(pair.server_end);
  char byte;
  EXPECT_EQ(platform::receive_once(pair.peer, std::span(&byte, 1)), 0);  // the peer sees the end
}

TEST(Addresses, PeerAndLocalEndpointsAgree) {
  const LoopbackPair pair = connect_loopback_pair();
  const auto peer_local = platform::local_endpoint(pair.peer);
  ASSERT_TRUE(peer_local);
  EXPECT_EQ(peer_local->address, platform::loopback_address);
  EXPECT_NE(peer_local->port, 0);
  EXPECT_EQ(platform::dotted_address(peer_local->address), "127.0.0.1");
  EXPECT_EQ(platform::dotted_address(0xC0A8010Au), "192.168.1.10");
  EXPECT_EQ(platform::dotted_address(0xFFFFFFFFu), "255.255.255.255");
}

TEST(Listening, SecondListenerOnATakenPortIsRefused) {
  const platform::Socket first = platform::create_listening_socket().socket;
  ASSERT_EQ(platform::bind_to(first, {platform::loopback_address, 0}), 0);
  ASSERT_EQ(platform::start_listening(first, 1), 0);
  const auto taken = platform::local_endpoint(first);
  ASSERT_TRUE(taken);
  const platform::Socket second = platform::create_listening_socket().socket;
  EXPECT_NE(platform::bind_to(second, *taken), 0);
}

}  // namespace
