// SIGTERM and SIGINT stop the server gently: no new client gets in, those connected get their
// answers for up to the stop bound, a silent one is cut there, the log says so, and the exit
// status is 0; a second signal a while after the first ends it at once. Clients already waiting to
// be accepted are served.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/symbol_server_fixture.h"

namespace {

using test_support::Client;
using test_support::filename_prompt;
using test_support::symbol_prompt;
using test_support::SymbolServer;

TEST_F(SymbolServer, StopSignalLetsAStartedDialogueFinishAndTurnsNewClientsAway) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(restart_server(name + ".log"));
    Client started;
    ASSERT_EQ(started.receive(filename_prompt.size()), filename_prompt);
    ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), signal), 0);
    EXPECT_TRUE(
        server_->wait_for_console("Stopping: 1 client on line, given up to 5 s to finish\n"))
        << server_->console();
    EXPECT_FALSE(Client().connected()) << "a new client got in after the stop";
    started.send("05a.txt");
    EXPECT_EQ(started.receive(symbol_prompt.size()), symbol_prompt);
    started.send("01e");
    EXPECT_EQ(started.receive_until_close(), "Answer:3\n");
    EXPECT_EQ(server_->wait_for_exit(), 0);
    const std::string console = server_->console();
    EXPECT_TRUE(console.ends_with("-disconnect\nNo User on line\nStopped\n")) << console;
  }
}

// Clients whose connections wait in the listening socket's queue when the stop comes are taken and
// answered, not reset: the server is paused while they connect and send their whole questions,
// then stopped and let go on.
TEST_F(SymbolServer, StopSignalAnswersTheClientsAlreadyWaiting) {
  const auto pid = static_cast<pid_t>(server_->pid());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  constexpr int waiting = 5;
  std::vector<Client> clients(waiting);
  for (Client& client : clients) {
    ASSERT_TRUE(client.connected());
    client.send("05a.txt01e");
  }
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  const std::string dialogue =
      std::string(filename_prompt) + std::string(symbol_prompt) + "Answer:3\n";
  for (Client& client : clients) EXPECT_EQ(client.receive_until_close(), dialogue);
  EXPECT_EQ(server_->wait_for_exit(), 0);
  EXPECT_TRUE(server_->console().ends_with("Stopped\n")) << server_->console();
}

TEST_F(SymbolServer, StopSignalCutsASilentClientAtTheBound) {
  Client silent;
  ASSERT_EQ(silent.receive(filename_prompt.size()), filename_prompt);
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGTERM), 0);
  EXPECT_EQ(server_->wait_for_exit(), 0);  // bounded well beyond the 5 s
  const auto took = std::chrono::steady_clock::now() - signalled;
  std::printf(
      "stopped %lld ms after the signal\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  const std::string console = server_->console();
  EXPECT_TRUE(
      console.ends_with("Stopping: 1 client on line, given up to 5 s to finish\n"
                        "Cut at the stop: [127.0.0.1]\nStopped\n"))
      << console;
  EXPECT_EQ(silent.receive_until_close(), "") << "the cut client was sent something";
}

// A connection whose dialogue has ended (its client had its answer and keeps it open, so the
// server waits a moment for it to close) is no client on line for the stop, and is not cut: only
// the silent client is counted and named.
TEST_F(SymbolServer, StopCountsAndCutsOnlyDialoguesThatHaveNotEnded) {
  Client answered;
  answered.send("05a.txt01e");
  const std::string dialogue =
      std::string(filename_prompt) + std::string(symbol_prompt) + "Answer:3\n";
  ASSERT_EQ(answered.receive(dialogue.size()), dialogue);
  ASSERT_TRUE(server_->wait_for_console("-disconnect\nNo User on line\n")) << server_->console();
  Client silent(test_support::loopback_address + 1);  // 127.0.0.2
  ASSERT_EQ(silent.receive(filename_prompt.size()), filename_prompt);
  ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGTERM), 0);
  EXPECT_EQ(server_->wait_for_exit(), 0);
  const std::string console = server_->console();
  EXPECT_TRUE(
      console.ends_with("Stopping: 1 client on line, given up to 5 s to finish\n"
                        "Cut at the stop: [127.0.0.2]\nStopped\n"))
      << console;
}

// A console that nobody reads (a pipe never emptied, a terminal paused with Ctrl-S) holds every
// thread that writes a log line once it is full, and so the dialogues; it can't hold the stop: the
// process ends at its deadline with status 0, before a service manager's stop timeout would end it.
TEST_F(SymbolServer, StopEndsAtItsDeadlineWhenTheConsoleIsNeverRead) {
  ASSERT_NO_FATAL_FAILURE(restart_server(
      "stalled.log", {.console = test_support::ConsoleKind::pipe, .console_pipe_bytes = 4096}));
  // Dialogues fill the pipe, which the test no longer reads, until one goes unanswered.
  bool held = false;
  for (int dialogue = 0; dialogue < 200 && !held; ++dialogue) {
    Client client;
    client.send("05a.txt01e");
    held = !client.receive_until_close().ends_with("Answer:3\n");
  }
  ASSERT_TRUE(held) << "the log never held a dialogue";
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGTERM), 0);
  EXPECT_EQ(server_->wait_for_exit(), 0);
  const auto took = std::chrono::steady_clock::now() - signalled;
  // The unit's TimeoutStopSec: the service manager must never be what ends the stop.
  EXPECT_LT(took, std::chrono::seconds(15));
  std::printf(
      "stopped %lld ms after the signal\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(SymbolServer, SecondStopSignalEndsTheServerAtOnce) {
  Client silent;
  ASSERT_EQ(silent.receive(filename_prompt.size()), filename_prompt);
  ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGTERM), 0);
  ASSERT_TRUE(server_->wait_for_console("Stopping: 1 client on line")) << server_->console();
  // One sooner would be taken as the same request (see
  // TwoStopSignalsCloseTogetherAreOneGentleStop).
  std::this_thread::sleep_for(platform::second_stop_signal_after * 3 / 2);
  ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGTERM), 0);
  // Ended by the signal, well before the 5 s bound would have ended it.
  EXPECT_EQ(server_->wait_for_exit(), 128 + SIGTERM);
  EXPECT_EQ(server_->console().find("Stopped\n"), std::string::npos) << server_->console();
}

}  // namespace
