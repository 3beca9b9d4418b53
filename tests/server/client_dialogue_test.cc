// serve_client over a socketpair: the bytes on the wire and the console lines, segment by segment.
#include "server/client_dialogue.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "server/online_users.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string filename_prompt("Enter filename up to 1024 bytes\r\n\0", 34);
const std::string symbol_prompt("Enter symbol for counting\r\n\0", 28);

// One dialogue run: the client's segments, each sent only after the server has taken in all
// of the one before, so that every receive of the server sees exactly what the case intends.
struct DialogueRun {
  std::string received;  // everything the server sent, up to its close
  std::string console;   // everything the dialogue logged
};

// Waits until the server side has read everything sent to it so far.
bool wait_until_consumed(int server_side_copy) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int pending = 0;
    if (::ioctl(server_side_copy, FIONREAD, &pending) != 0) return false;
    if (pending == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string receive_until_close(int fd) {
  std::string received;
  char chunk[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) break;  // a server that never closes fails the case
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    received.append(chunk, static_cast<size_t>(got));
  }
  return received;
}

// Runs serve_client on its own thread against `segments` from the client, who then closes its
// side, and collects what the server sent and logged. online_users starts at `users_before`,
// as the listener would have left it.
DialogueRun run_dialogue(const std::vector<std::string>& segments, int users_before = 1) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const int client = ends[0];
  const int server_side_copy = ::dup(ends[1]);

  DialogueRun run;
  {
    test_support::ConsoleCapture console;
    server::online_users = users_before;
    std::thread dialogue(server::serve_client, server::Socket(ends[1]));
    for (const std::string& segment : segments) {
      EXPECT_EQ(::send(client, segment.data(), segment.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(segment.size()));
      EXPECT_TRUE(wait_until_consumed(server_side_copy)) << "segment not read: " << segment;
    }
    ::close(server_side_copy);
    ::shutdown(client, SHUT_WR);
    run.received = receive_until_close(client);
    dialogue.join();
    run.console = console.text();
  }
  ::close(client);
  return run;
}

// A client's segments, and what the server must send back and log for them.
struct DialogueCase {
  const char* name;
  std::vector<std::string> segments;
  std::string received;
  std::string console;
};

void expect_dialogues(std::span<const DialogueCase> cases) {
  for (const DialogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DialogueRun run = run_dialogue(c.segments);
    EXPECT_EQ(run.received, c.received);
    EXPECT_EQ(run.console, c.console);
  }
}

class ServeClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getcwd(saved_cwd_, sizeof saved_cwd_), saved_cwd_);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);  // names are taken against the working folder
    dir_.write("a.txt", "tree tent rr\n");
    dir_.write("many.txt", std::string(1234, 'x'));
    dir_.write("lines.txt", "a\r\nb\r\n");
  }
  void TearDown() override { ASSERT_EQ(::chdir(saved_cwd_), 0); }

 private:
  test_support::TempDir dir_;
  char saved_cwd_[4096];
};

TEST_F(ServeClient, AnswersWellFormedQuestions) {
  const DialogueCase cases[] = {
      {"count of e in a.txt",
       {"05", "a.txt", "01", "e"},
       filename_prompt + symbol_prompt + "Answer:3\n",
       "Wait 05 bytes...\nGet 5 bytes:a.txt\nWait 01 byte(s)...\nGet char:e\n"
       "(Server): file:a.txt, symbols = 3\nServer:Answer:3\n\n-disconnect\nNo User on line\n"},
      {"all fields in one segment",
       {"05a.txt01e"},
       filename_prompt + symbol_prompt + "Answer:3\n",
       "Wait 05 bytes...\nGet 5 bytes:a.txt\nWait 01 byte(s)...\nGet char:e\n"
       "(Server): file:a.txt, symbols = 3\nServer:Answer:3\n\n-disconnect\nNo User on line\n"},
      {"four-digit count is sent whole",
       {"08many.txt", "01x"},
       filename_prompt + symbol_prompt + "Answer:1234\n",
       "Wait 08 bytes...\nGet 8 bytes:many.txt\nWait 01 byte(s)...\nGet char:x\n"
       "(Server): file:many.txt, symbols = 1234\nServer:Answer:1234\n\n-disconnect\n"
       "No User on line\n"},
      {"symbol field of several bytes counts only the first",
       {"+5a.txt", " 3", "eab"},
       filename_prompt + symbol_prompt + "Answer:3\n",
       "Wait +5 bytes...\nGet 5 bytes:a.txt\nWait  3 byte(s)...\nGet char:eab\n"
       "(Server): file:a.txt, symbols = 3\nServer:Answer:3\n\n-disconnect\nNo User on line\n"},
      {"line feed as symbol is escaped in the log",
       {"9 lines.txt", "1 \n"},
       filename_prompt + symbol_prompt + "Answer:2\n",
       "Wait 9  bytes...\nGet 9 bytes:lines.txt\nWait 1  byte(s)...\nGet char:\\x0A\n"
       "(Server): file:lines.txt, symbols = 2\nServer:Answer:2\n\n-disconnect\n"
       "No User on line\n"},
      {"missing file gets the can't-open text",
       {"05x.txt", "01e"},
       filename_prompt + symbol_prompt + "(Server)Can't open x.txt!\n",
       "Wait 05 bytes...\nGet 5 bytes:x.txt\nWait 01 byte(s)...\nGet char:e\n"
       "Server:(Server)Can't open x.txt!\n\n-disconnect\nNo User on line\n"},
      {"control bytes of a name are escaped in the log, sent raw",
       {"03x\ny", "01e"},
       filename_prompt + symbol_prompt + "(Server)Can't open x\ny!\n",
       "Wait 03 bytes...\nGet 3 bytes:x\\x0Ay\nWait 01 byte(s)...\nGet char:e\n"
       "Server:(Server)Can't open x\\x0Ay!\n\n-disconnect\nNo User on line\n"},
  };
  expect_dialogues(cases);
}

TEST_F(ServeClient, KeepsGoingAfterShortOrBrokenFields) {
  const DialogueCase cases[] = {
      {"peer closes after the first prompt",
       {},
       filename_prompt + symbol_prompt,
       "Get 0 bytes:\n-disconnect\nNo User on line\n"},
      {"one-digit length runs into the name",
       {"5a.txt"},
       filename_prompt,
       "Wait 5a bytes...\n-disconnect\nNo User on line\n"},
      {"name shorter than announced, then a symbol",
       {"05", "a.t", "01", "e"},
       filename_prompt + "(Server)Can't open !\n",
       "Wait 05 bytes...\nWait 01 byte(s)...\nGet char:e.t\n"
       "Server:(Server)Can't open !\n\n-disconnect\nNo User on line\n"},
      {"negative name length reads nothing",
       {"-1", "01e"},
       filename_prompt + "(Server)Can't open !\n",
       "Wait -1 bytes...\nWait 01 byte(s)...\nGet char:e\n"
       "Server:(Server)Can't open !\n\n-disconnect\nNo User on line\n"},
      {"zero-length symbol field gets no reply",
       {"05a.txt", "00"},
       filename_prompt + symbol_prompt,
       "Wait 05 bytes...\nGet 5 bytes:a.txt\nWait 00 byte(s)...\n-disconnect\nNo User on line\n"},
      {"negative symbol length gets no reply",
       {"05a.txt", "-1"},
       filename_prompt + symbol_prompt,
       "Wait 05 bytes...\nGet 5 bytes:a.txt\nWait -1 byte(s)...\n-disconnect\n"
       "No User on line\n"},
      {"peer closes before the symbol arrives",
       {"05a.txt", "01"},
       filename_prompt + symbol_prompt,
       "Wait 05 bytes...\nGet 5 bytes:a.txt\nWait 01 byte(s)...\n-disconnect\nNo User on line\n"},
      {"letters as length give zero",
       {"ab", "01e"},
       filename_prompt + symbol_prompt + "(Server)Can't open !\n",
       "Wait ab bytes...\nGet 0 bytes:\nWait 01 byte(s)...\nGet char:e\n"
       "Server:(Server)Can't open !\n\n-disconnect\nNo User on line\n"},
  };
  expect_dialogues(cases);
}

TEST_F(ServeClient, DisconnectLineShowsTheUsersLeft) {
  const DialogueRun run = run_dialogue({"05a.txt", "01e"}, 3);
  EXPECT_TRUE(run.console.ends_with("-disconnect\n2 user on-line\n")) << run.console;
  EXPECT_EQ(server::online_users, 2);
}

}  // namespace
