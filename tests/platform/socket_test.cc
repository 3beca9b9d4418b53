// The socket layer on real loopback TCP connections: noticing a peer that has gone, the lingering
// close, and the addresses it reports.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  const auto peer_local = platform::bound_endpoint(pair.peer);
  ASSERT_TRUE(peer_local);
  EXPECT_EQ(*peer_local, test_support::ipv4_loopback(peer_local->port));
  EXPECT_NE(peer_local->port, 0);
  EXPECT_EQ(platform::address_text(*peer_local), "127.0.0.1");
  EXPECT_EQ(platform::address_text(test_support::ipv4_endpoint(0xC0A8010Au, 0)), "192.168.1.10");
  EXPECT_EQ(platform::address_text(test_support::ipv4_endpoint(0xFFFFFFFFu, 0)), "255.255.255.255");
}

TEST(Addresses, TextNamesAnAddressAsUsersWriteIt) {
  struct Case {
    platform::Endpoint endpoint;
    const char* text;
  };
  platform::Endpoint documentation_ipv6{.family = platform::AddressFamily::ipv6, .port = 80};
  documentation_ipv6.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  const Case cases[] = {
      {test_support::ipv4_loopback(666), "127.0.0.1:666"},
      {test_support::ipv4_endpoint(0xC0A8010Au, 65535), "192.168.1.10:65535"},
      {test_support::ipv6_loopback(666), "[::1]:666"},
      {platform::Endpoint{.family = platform::AddressFamily::ipv6, .port = 1}, "[::]:1"},
      {documentation_ipv6, "[2001:db8::7]:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::endpoint_text(c.endpoint), c.text);
  }
}

// Every address of a host, the numeric forms of both families included: no name service is asked
// for those, and ::1 resolves whether or not the machine has IPv6 beyond its loopback.
TEST(Resolve, GivesEveryAddressOfAHostWithThePort) {
  struct Case {
    const char* host;
    std::vector<std::string> exactly;  // empty: any loopback address of either family, once each
  };
  const Case cases[] = {
      {"127.0.0.1", {"127.0.0.1:666"}},
      {"::1", {"[::1]:666"}},
      {"2001:db8::7", {"[2001:db8::7]:666"}},
      {"::ffff:10.0.0.7", {"[::ffff:10.0.0.7]:666"}},
      {"localhost", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string error;
    const std::vector<platform::Endpoint> found = platform::resolve_host(c.host, 666, error);
    EXPECT_EQ(error, "");
    std::vector<std::string> texts;
    for (const platform::Endpoint& endpoint : found)
      texts.push_back(platform::endpoint_text(endpoint));
    if (!c.exactly.empty()) {
      EXPECT_EQ(texts, c.exactly);
      continue;
    }
    EXPECT_FALSE(texts.empty());
    for (const std::string& text : texts) {
      EXPECT_TRUE(text.starts_with("127.") || text == "[::1]:666") << text;
      EXPECT_TRUE(text.ends_with(":666")) << text;
      EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1) << text;
    }
  }
}

// An IPv6 listener leaves IPv4 alone, whatever the system's default: a listener on every IPv6
// address and one on IPv4 loopback share a port, and each takes its own family's connections.
TEST(Listening, AnIpv6ListenerSharesItsPortWithAnIpv4One) {
  if (const std::string reason = test_support::no_ipv6_loopback_reason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const platform::Socket ipv6 =
      platform::create_listening_socket(platform::AddressFamily::ipv6).socket;
  ASSERT_EQ(platform::bind_to(ipv6, platform::Endpoint{.family = platform::AddressFamily::ipv6}),
            0);
  ASSERT_EQ(platform::start_listening(ipv6, 1), 0);
  const std::optional<platform::Endpoint> ipv6_at = platform::bound_endpoint(ipv6);
  ASSERT_TRUE(ipv6_at);
  EXPECT_EQ(ipv6_at->family, platform::AddressFamily::ipv6);
  const platform::Socket ipv4 = platform::create_listening_socket().socket;
  ASSERT_EQ(platform::bind_to(ipv4, test_support::ipv4_loopback(ipv6_at->port)), 0);
  ASSERT_EQ(platform::start_listening(ipv4, 1), 0);

  const struct {
    platform::Endpoint server;
    const platform::Socket& listener;
  } cases[] = {{test_support::ipv6_loopback(ipv6_at->port), ipv6},
               {test_support::ipv4_loopback(ipv6_at->port), ipv4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::endpoint_text(c.server));
    const platform::SocketOrError peer = platform::connect_to(c.server, std::chrono::seconds(5));
    ASSERT_TRUE(peer.socket) << platform::describe_socket_error(peer.error);
    EXPECT_EQ(platform::bound_endpoint(peer.socket).value_or(platform::Endpoint{}).family,
              c.server.family);
    EXPECT_TRUE(platform::accept_connection(c.listener).socket);
  }
}

TEST(Listening, SecondListenerOnATakenPortIsRefused) {
  const platform::Socket first = platform::create_listening_socket().socket;
  ASSERT_EQ(platform::bind_to(first, test_support::ipv4_loopback(0)), 0);
  ASSERT_EQ(platform::start_listening(first, 1), 0);
  const auto taken = platform::bound_endpoint(first);
  ASSERT_TRUE(taken);
  const platform::Socket second = platform::create_listening_socket().socket;
  EXPECT_NE(platform::bind_to(second, *taken), 0);
}

}  // namespace
