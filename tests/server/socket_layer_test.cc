// The socket layer on real loopback TCP connections: keepalive, noticing a peer that has gone,
// and the lingering close.
#include "server/socket_layer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A connected loopback TCP pair: the server's end accepted as the server accepts, on a socket made
// by create_listening_socket (but bound to loopback only), the peer's end plain.
struct LoopbackPair {
  server::Socket server_end;
  server::Socket peer;
};

LoopbackPair connect_pair() {
  const server::Socket listener = server::create_listening_socket().socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  LoopbackPair pair;
  pair.peer = server::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(pair.peer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  pair.server_end = server::accept_connection(listener).socket;
  EXPECT_TRUE(pair.server_end);
  return pair;
}

int option(const server::Socket& socket, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(socket.get(), level, name, &value, &size), 0);
  return value;
}

TEST(KeepAlive, EveryAcceptedConnectionProbesASilentPeerWithinMinutes) {
  const LoopbackPair pair = connect_pair();
  ASSERT_EQ(option(pair.server_end, SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle = option(pair.server_end, IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = option(pair.server_end, IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = option(pair.server_end, IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_LE(idle, 5 * 60);  // the first probe after at most five minutes of silence
  EXPECT_GE(probes, 2);     // one lost probe does not break a live connection
  EXPECT_LE(idle + interval * probes, 10 * 60) << "a dead peer is found within minutes";
}

TEST(PeerHasGone, OnlyWhenThePeerHasShutItsSideOrBroken) {
  struct Case {
    const char* name;
    void (*peer_does)(server::Socket& peer);
    bool gone;
  };
  const Case cases[] = {
      {"waiting quietly", [](server::Socket&) {}, false},
      {"sent bytes nobody reads",
       [](server::Socket& peer) { ::send(peer.get(), "\n", 1, MSG_NOSIGNAL); }, false},
      {"half-closed after sending",
       [](server::Socket& peer) {
         ::send(peer.get(), "\n", 1, MSG_NOSIGNAL);
         ::shutdown(peer.get(), SHUT_WR);
       },
       true},
      {"closed", [](server::Socket& peer) { peer.reset(); }, true},
      {"reset",
       [](server::Socket& peer) {
         const linger abort_on_close{1, 0};
         ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
         peer.reset();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair = connect_pair();
    c.peer_does(pair.peer);
    // Loopback delivers at once; a short wait for a poll makes sure the segment has arrived.
    pollfd settle{pair.server_end.get(), POLLRDHUP, 0};
    ::poll(&settle, 1, c.gone ? 1000 : 50);
    EXPECT_EQ(server::peer_has_gone(pair.server_end), c.gone);
  }
}

TEST(CloseLingering, ReplyArrivesWholeDespiteUnreadBytes) {
  LoopbackPair pair = connect_pair();
  ::send(pair.peer.get(), "01e\n", 4, MSG_NOSIGNAL);  // none of it is ever read by the server
  ::send(pair.server_end.get(), "Answer:3\n", 9, MSG_NOSIGNAL);
  server::close_lingering(pair.server_end);
  EXPECT_FALSE(pair.server_end);
  std::string received(64, '\0');
  const ssize_t got = ::recv(pair.peer.get(), received.data(), received.size(), MSG_WAITALL);
  ASSERT_GE(got, 0) << "the connection was reset";
  received.resize(static_cast<size_t>(got));
  EXPECT_EQ(received, "Answer:3\n");
  // Then the orderly end, not a reset.
  EXPECT_EQ(::recv(pair.peer.get(), received.data(), received.size(), 0), 0);
}

TEST(CloseLingering, GivesUpOnAPeerThatNeverCloses) {
  LoopbackPair pair = connect_pair();
  server::close_lingering(pair.server_end);  // returns after the bound: the test does not hang
  EXPECT_FALSE(pair.server_end);
  char byte;
  EXPECT_EQ(::recv(pair.peer.get(), &byte, 1, 0), 0);  // the peer sees the end
}

}  // namespace
