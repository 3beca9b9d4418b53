// The real server where a peer or the machine around it works against it: a name service that
// doesn't answer, a console that goes away or was never there, a silent peer, an endless file.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/raw_client.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/threads.h"

namespace {

using test_support::Client;
using test_support::ConsoleKind;
using test_support::filename_prompt;
using test_support::new_connect_line;
using test_support::ServerProcess;
using test_support::symbol_prompt;
using test_support::SymbolServer;

// The server's environment with the stand-in name service preloaded: lookups of 127.0.0.66 wait
// until the file `release` exists. The sanitizer's runtime would otherwise insist on coming
// first among the preloaded libraries.
std::vector<std::string> slow_lookup_environment(const std::string& release,
                                                 const std::string& queries = {}) {
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> environment = {
      std::string("LD_PRELOAD=") + SLOW_LOOKUP_PATH, "SLOW_LOOKUP_RELEASE=" + release,
      std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") +
          ":verify_asan_link_order=0"};
  if (!queries.empty()) environment.push_back("SLOW_LOOKUP_QUERIES=" + queries);
  return environment;
}

TEST_F(SymbolServer, SlowNameLookupHoldsUpOnlyItsOwnClient) {
  const std::string release = dir_.file("release");
  ASSERT_NO_FATAL_FAILURE(
      restart_server("slow_lookup.log", {.environment = slow_lookup_environment(release)}));
  const std::uint32_t slow_peer = test_support::loopback_address + 65;  // 127.0.0.66
  Client waiting(slow_peer);
  ASSERT_TRUE(waiting.connected());

  // While the name service keeps the first client waiting, a second is served start to end.
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
  dir_.write("release", "");
  EXPECT_EQ(waiting.receive(filename_prompt.size()), filename_prompt);

  // Each connection is logged as always, with the users on line that its own arrival made. A
  // connection takes its place on line with its "new connect!" line, once its name is known: the
  // second client was alone on line, and had left when the first one's name came.
  ASSERT_TRUE(server_->wait_for_console(new_connect_line(slow_peer) + "1 user on-line\n"))
      << server_->console();
  EXPECT_NE(server_->console().find(new_connect_line() + "1 user on-line\n"), std::string::npos)
      << server_->console();
}

// Many connections at once from one address whose name service answers slowly make one query:
// those that arrive while it runs wait for its answer instead of asking again.
TEST_F(SymbolServer, ConnectionsArrivingTogetherFromOneAddressMakeOneLookup) {
  const std::string release = dir_.file("release");
  const std::string queries = dir_.file("queries");
  ASSERT_NO_FATAL_FAILURE(
      restart_server("one_lookup.log", {.environment = slow_lookup_environment(release, queries)}));
  const std::uint32_t slow_peer = test_support::loopback_address + 65;  // 127.0.0.66
  constexpr int connections = 40;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < connections; ++i) {
    clients.push_back(std::make_unique<Client>(slow_peer));
    ASSERT_TRUE(clients.back()->connected());
  }
  // Every connection has its thread, each gone straight to its lookup (or to the wait for one);
  // the server's main thread is the one more.
  ASSERT_TRUE(test_support::eventually([&] { return !test_support::read_file(queries).empty(); },
                                       std::chrono::milliseconds(10)));
  ASSERT_TRUE(test_support::eventually(
      [&] { return test_support::threads_in_process(server_->pid()) >= connections + 1; },
      std::chrono::milliseconds(10)))
      << test_support::threads_in_process(server_->pid()) << " threads";
  dir_.write("release", "");
  for (const std::unique_ptr<Client>& client : clients) {
    EXPECT_EQ(client->receive(filename_prompt.size()), filename_prompt);
  }
  EXPECT_EQ(test_support::read_file(queries), "query\n");
}

// The timer the system runs on the loopback connection from `local_port` to `remote_port`, as
// /proc/net/tcp shows it: "KIND:WHEN" (kind 2 is the keepalive timer, WHEN in 1/100 s), or ""
// when there is no such connection.
std::string connection_timer(std::uint16_t local_port, std::uint16_t remote_port) {
  char local[16], remote[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", local_port);
  std::snprintf(remote, sizeof remote, "0100007F:%04X", remote_port);
  std::ifstream table("/proc/net/tcp");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues, timer;
    fields >> slot >> local_address >> remote_address >> state >> queues >> timer;
    if (local_address == local && remote_address == remote) return timer;
  }
  return "";
}

// Waits up to two seconds for the connection's keepalive timer to show; returns the timer last
// seen. (Until the other end acknowledges what was sent last, the timer shown is the one for
// sending it again.)
std::string keepalive_timer(std::uint16_t local_port, std::uint16_t remote_port) {
  std::string timer = connection_timer(local_port, remote_port);
  for (int wait = 0; wait < 100 && !timer.starts_with("02:"); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timer = connection_timer(local_port, remote_port);
  }
  return timer;
}

TEST_F(SymbolServer, SilentPeerIsProbedByKeepalive) {
  Client silent;
  ASSERT_EQ(silent.receive(filename_prompt.size()), filename_prompt);
  // The client's own end, with keepalive on, shows whether this system lists such timers at all.
  const int enable = 1;
  ::setsockopt(static_cast<int>(silent.socket().native()), SOL_SOCKET, SO_KEEPALIVE, &enable,
               sizeof enable);
  if (!keepalive_timer(silent.local_port(), test_support::server_port).starts_with("02:")) {
    GTEST_SKIP() << "/proc/net/tcp shows no keepalive timers here";
  }
  // Waiting for the name, the server's end is idle: its keepalive timer runs, and the first probe
  // is due within five minutes.
  const std::string timer = keepalive_timer(test_support::server_port, silent.local_port());
  ASSERT_EQ(timer.substr(0, 3), "02:") << "timer " << timer;
  EXPECT_LE(std::stoul(timer.substr(3), nullptr, 16), 5u * 60 * 100) << "timer " << timer;
}

// /proc/self/pagemap, of size 0, reads as hundreds of GiB: a count of it would hold a thread and a
// CPU for minutes. It is answered at once, as a file that can't be opened; small files of /proc
// are counted.
TEST_F(SymbolServer, EndlessGeneratedFileIsAnsweredAtOnce) {
  EXPECT_EQ(ask("/proc/self/pagemap", 0x00), "(Server)Can't open /proc/self/pagemap!");
  EXPECT_EQ(ask("/proc/version", 0x00), "Answer:0");
}

TEST_F(SymbolServer, ConsolePipeWithoutAReaderDoesNotStopIt) {
  ASSERT_NO_FATAL_FAILURE(restart_server("unused.log", {.console = ConsoleKind::pipe}));
  server_->close_console_pipe();
  // Every line of these dialogues is written to a pipe that no one reads any more.
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
  EXPECT_EQ(ask("x.txt", 'e'), "(Server)Can't open x.txt!");
  EXPECT_TRUE(server_->running());
}

TEST_F(SymbolServer, StartedWithoutStandardDescriptorsItShowsNoClientTheLog) {
  // Without options, and with a served folder, which is opened before anything else.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--root", "."}}) {
    SCOPED_TRACE(args.size());
    ASSERT_NO_FATAL_FAILURE(
        restart_server("unused.log", {.args = args, .console = ConsoleKind::closed}));
    // The closed descriptors were filled before any socket or folder could take them.
    for (const int fd : {0, 1}) {
      SCOPED_TRACE(fd);
      const std::string link =
          "/proc/" + std::to_string(server_->pid()) + "/fd/" + std::to_string(fd);
      char target[256] = "";
      EXPECT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
      EXPECT_STREQ(target, "/dev/null");
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      Client client;
      client.send("05a.txt01e");
      EXPECT_EQ(client.receive_until_close(), filename_prompt + symbol_prompt + "Answer:3\n");
    }
  }
}

// Where the closed descriptors can't be filled (a chroot or a bare container without /dev/null),
// the listening socket would take descriptor 0 and a client's connection descriptor 1, which the
// log goes to: the server does not start.
TEST_F(SymbolServer, WithoutStandardDescriptorsOrDevNullItDoesNotStart) {
  server_
      .reset();  // so that port 666 is free, and nothing else can keep the next one from starting
  ServerProcess bare(dir_.path(), dir_.file("bare.log"),
                     {.console = ConsoleKind::closed, .without_devices = true});
  EXPECT_EQ(bare.wait_for_exit(), test_support::exit_status_of_minus_one());
}

}  // namespace
