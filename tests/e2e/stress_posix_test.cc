// The real server under many clients at once, most of them breaking off at a random step, and
// beside hundreds of silent ones: every whole dialogue is answered right, and afterwards nothing
// is left behind (threads, descriptors, users on line).
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "client/dialogue.h"
#include "protocol/wire.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/sockets.h"
#include "tests/support/threads.h"

namespace {

using test_support::occurrences;
using test_support::SymbolServer;
using test_support::threads_in_process;

int open_descriptors(long pid) {
  int count = 0;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

// Polls `check` every 50 ms for up to ten seconds while `server` runs: true as soon as it holds,
// false at once when the server has ended (which its ServerProcess reports with its console).
template <typename Check>
bool eventually(test_support::ServerProcess& server, Check check) {
  return test_support::eventually([&] { return !server.running() || check(); },
                                  std::chrono::milliseconds(50)) &&
         server.running();
}

// One client that stops after `steps` of the five things a client sends or waits for (connect,
// first prompt, name length, name, symbol length), closing or resetting the connection.
void break_off(int steps, bool reset) {
  platform::SocketOrError connection =
      platform::connect_to(test_support::loopback_server(), std::chrono::seconds(5));
  if (!connection.socket) return;
  const int s = static_cast<int>(connection.socket.native());
  char prompt[protocol::filename_prompt.size()];
  const std::string parts[] = {"", "05", "a.txt", "01"};
  if (steps >= 1 && platform::receive_all(connection.socket, prompt) != sizeof prompt) return;
  for (int i = 1; i < steps && i < 4; ++i)
    ::send(s, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
  if (reset) test_support::reset_connection(connection.socket);
}

TEST_F(SymbolServer, ManyClientsBreakingOffAtRandomLeaveNothingBehind) {
  const long pid = server_->pid();
  // The threads of a server at rest: those counted while a first client is sure to have its thread
  // (its prompt has come), less that one, once it has served its client, lingered on the close and
  // waited out its time as an idle client thread. (A sanitizer's runtime may start a thread of its
  // own with the first client thread; it is in the count then, and stays.)
  long threads_with_client = 0;
  {
    test_support::Client first;
    ASSERT_EQ(first.receive(protocol::filename_prompt.size()), protocol::filename_prompt);
    threads_with_client = threads_in_process(pid);
    first.send("05a.txt01e");
    ASSERT_EQ(first.receive(protocol::symbol_prompt.size() + 9),
              std::string(protocol::symbol_prompt) + "Answer:3\n");
  }
  const long threads_before = threads_with_client - 1;
  ASSERT_TRUE(eventually(*server_, [&] { return threads_in_process(pid) == threads_before; }))
      << threads_in_process(pid) << " threads, " << threads_with_client << " with a client";
  const int descriptors_before = open_descriptors(pid);

  constexpr int workers = 8, clients_each = 60;  // 480 clients, about half of them whole
  std::atomic<int> answered{0}, wrong{0}, broken{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w));
      for (int i = 0; i < clients_each; ++i) {
        if (random() % 2 == 0) {
          const std::string reply = ask("a.txt", 'e');
          (reply == "Answer:3" ? answered : wrong)++;
        } else {
          break_off(static_cast<int>(random() % 5), random() % 2 == 0);
          ++broken;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered + broken, workers * clients_each);
  // Every connection, the first client's too, has left once as many "-disconnect" lines are
  // there; the last users line then says no one is on line.
  constexpr size_t connections = workers * clients_each + 1;
  ASSERT_TRUE(server_->wait_for_occurrences("-disconnect\n", connections))
      << server_->console().substr(server_->console().size() - 300);
  EXPECT_EQ(occurrences(server_->console(), "new connect!\n"), connections);
  EXPECT_TRUE(server_->console().ends_with("-disconnect\nNo User on line\n"))
      << server_->console().substr(server_->console().size() - 300);
  EXPECT_TRUE(eventually(*server_, [&] { return threads_in_process(pid) == threads_before; }))
      << threads_in_process(pid) << " threads, " << threads_before << " before";
  EXPECT_TRUE(eventually(*server_, [&] { return open_descriptors(pid) == descriptors_before; }))
      << open_descriptors(pid) << " descriptors, " << descriptors_before << " before";
  EXPECT_EQ(ask("a.txt", 't'), "Answer:3");
}

// Clients that finish together leave together: whichever thread writes its users line last, that
// line tells the count at that moment, so once all have gone the console ends on no one on line.
TEST_F(SymbolServer, TheLastUsersLineAfterABurstSaysNoOneIsOnLine) {
  constexpr int bursts = 5, burst_size = 40;
  for (int burst = 0; burst < bursts; ++burst) {
    SCOPED_TRACE("burst " + std::to_string(burst));
    const size_t burst_start = server_->console().size();
    {
      std::vector<std::unique_ptr<test_support::Client>> clients;
      for (int i = 0; i < burst_size; ++i) {
        clients.push_back(std::make_unique<test_support::Client>());
        ASSERT_EQ(clients.back()->receive(protocol::filename_prompt.size()),
                  protocol::filename_prompt);
      }
      for (const auto& client : clients) client->send("05a.txt01e");
      for (const auto& client : clients) {
        EXPECT_EQ(client->receive(protocol::symbol_prompt.size() + 9),
                  std::string(protocol::symbol_prompt) + "Answer:3\n");
      }
    }
    ASSERT_TRUE(server_->wait_for_occurrences("-disconnect\n", burst_size, burst_start))
        << server_->console().substr(burst_start);
    EXPECT_TRUE(server_->console().ends_with("-disconnect\nNo User on line\n"))
        << server_->console().substr(burst_start);
  }
}

TEST_F(SymbolServer, SilentClientsDoNotHoldUpTheOthers) {
  constexpr int silent = 300;
  std::vector<platform::Socket> held;
  for (int i = 0; i < silent; ++i) {
    platform::SocketOrError connection =
        platform::connect_to(test_support::loopback_server(), std::chrono::seconds(5));
    ASSERT_TRUE(connection.socket);
    held.push_back(std::move(connection.socket));
  }
  ASSERT_TRUE(server_->wait_for_console(std::to_string(silent) + " user on-line\n"));
  // Each question must be answered within the client's five-second patience.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(ask("a.txt", 'r'), "Answer:3") << "question " << i;
  held.clear();
  // Once every connection has left, the last users line says no one is on line.
  ASSERT_TRUE(server_->wait_for_occurrences("-disconnect\n", silent + 50))
      << server_->console().substr(server_->console().size() - 300);
  EXPECT_TRUE(server_->console().ends_with("-disconnect\nNo User on line\n"))
      << server_->console().substr(server_->console().size() - 300);
}

TEST_F(SymbolServer, RaisesItsOpenFilesLimitToTheHardLimit) {
  // The hard limit is lowered, never raised: an account without privilege may only lower it.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlim_t hard = std::min<rlim_t>(own.rlim_max, 4096);
  ASSERT_NO_FATAL_FAILURE(restart_server("limits.log", {.limits = {{RLIMIT_NOFILE, 64, hard}}}));
  std::ifstream limits("/proc/" + std::to_string(server_->pid()) + "/limits");
  const std::string field = "Max open files";
  std::string line;
  while (std::getline(limits, line) && line.rfind(field, 0) != 0) {
  }
  std::istringstream values(line.substr(std::min(field.size(), line.size())));
  std::string soft_value, hard_value;
  values >> soft_value >> hard_value;
  EXPECT_EQ(soft_value, std::to_string(hard)) << line;
  EXPECT_EQ(hard_value, std::to_string(hard)) << line;
}

}  // namespace
