// serve_client over a loopback connection: the bytes on the wire and the console lines, segment
// by segment.
#include "server/client_dialogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/online_users.h"
#include "tests/support/console_capture.h"
#include "tests/support/sockets.h"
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

// Waits until the server's end has read everything sent to it so far. The dialogue closes its
// socket only after the client has shut its side down, so the handle stays the server's meanwhile.
bool wait_until_consumed(platform::NativeSocket server_end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const long pending = test_support::unread_bytes(server_end);
    if (pending < 0) return false;
    if (pending == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Everything up to the server's close; a server that goes quiet for five seconds instead (the
// peer's patience) fails the case.
std::string receive_until_close(const platform::Socket& socket) {
  std::string received;
  char chunk[4096];
  for (;;) {
    const std::ptrdiff_t got = platform::receive_once(socket, chunk);
    if (got == 0) break;
    if (got < 0) {
      ADD_FAILURE() << "the server did not end the connection";
      break;
    }
    received.append(chunk, static_cast<size_t>(got));
  }
  return received;
}

// How the client goes on once it has sent its segments.
enum class ClientThen {
  shuts_down_sending,  // it ends its side, as a client that hangs up does
  falls_silent,        // it sends nothing more and waits
};

// How one dialogue is run.
struct RunSetup {
  int users_before = 1;  // online_users as the listener would have left it
  ClientThen then = ClientThen::shuts_down_sending;
  std::chrono::milliseconds wait_bound = server::client_wait_bound;
  std::chrono::milliseconds pause = std::chrono::milliseconds(0);  // before each segment
};

// Runs serve_client on its own thread against `segments` from the client, then has the client
// go on as `setup` says, and collects what the server sent (up to its close) and logged.
DialogueRun run_dialogue(const std::vector<std::string>& segments, const RunSetup& setup = {}) {
  test_support::LoopbackPair pair = test_support::connect_loopback_pair();
  const platform::NativeSocket server_end = pair.server_end.native();

  DialogueRun run;
  {
    test_support::ConsoleCapture console;
    server::online_users = setup.users_before;
    std::thread dialogue(server::serve_client, std::move(pair.server_end), setup.wait_bound);
    for (const std::string& segment : segments) {
      std::this_thread::sleep_for(setup.pause);
      EXPECT_TRUE(platform::send_all(pair.peer, segment));
      EXPECT_TRUE(wait_until_consumed(server_end)) << "segment not read: " << segment;
    }
    if (setup.then == ClientThen::shuts_down_sending) test_support::shut_down_sending(pair.peer);
    run.received = receive_until_close(pair.peer);
    // A silent client closes once the server has; the server's lingering close then ends at once.
    test_support::shut_down_sending(pair.peer);
    dialogue.join();
    run.console = console.text();
  }
  return run;
}

// A client's segments, and what the server must send back and log for them.
struct DialogueCase {
  const char* name;
  std::vector<std::string> segments;
  std::string received;
  std::string console;
};

void expect_dialogues(std::span<const DialogueCase> cases, const RunSetup& setup = {}) {
  for (const DialogueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DialogueRun run = run_dialogue(c.segments, setup);
    EXPECT_EQ(run.received, c.received);
    EXPECT_EQ(run.console, c.console);
  }
}

class ServeClient : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());  // names are taken against the working folder
    dir_.write("a.txt", "tree tent rr\n");
    dir_.write("many.txt", std::string(1234, 'x'));
    dir_.write("lines.txt", "a\r\nb\r\n");
  }
  void TearDown() override { std::filesystem::current_path(saved_cwd_); }

 private:
  test_support::TempDir dir_;
  std::filesystem::path saved_cwd_;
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

// A client that sends nothing for the wait bound is taken as one that has hung up there: its
// dialogue ends at once, with the log lines and the bytes of a client that closed at that point.
TEST_F(ServeClient, EndsTheDialogueOfAClientSilentForTheWaitBound) {
  const DialogueCase cases[] = {
      {"silent from the start",
       {},
       filename_prompt + symbol_prompt,
       "Get 0 bytes:\n-disconnect\nNo User on line\n"},
      {"silent after the name's length",
       {"05"},
       filename_prompt,
       "Wait 05 bytes...\n-disconnect\nNo User on line\n"},
      {"silent in the middle of the name",
       {"05", "a.t"},
       filename_prompt,
       "Wait 05 bytes...\n-disconnect\nNo User on line\n"},
      {"silent after the name",
       {"05a.txt"},
       filename_prompt + symbol_prompt,
       "Wait 05 bytes...\nGet 5 bytes:a.txt\n-disconnect\nNo User on line\n"},
      {"silent after the symbol's length",
       {"05a.txt", "01"},
       filename_prompt + symbol_prompt,
       "Wait 05 bytes...\nGet 5 bytes:a.txt\nWait 01 byte(s)...\n-disconnect\nNo User on line\n"},
  };
  expect_dialogues(
      cases, {.then = ClientThen::falls_silent, .wait_bound = std::chrono::milliseconds(300)});
}

// The bound is on each wait, not on the dialogue: a client that takes its time over every field,
// but never the whole bound over one, is answered.
TEST_F(ServeClient, AnswersASlowClientThatNeverWaitsOutTheBound) {
  const DialogueRun run =
      run_dialogue({"05", "a.txt", "01", "e"}, {.then = ClientThen::falls_silent,
                                                .wait_bound = std::chrono::milliseconds(2000),
                                                .pause = std::chrono::milliseconds(600)});
  EXPECT_EQ(run.received, filename_prompt + symbol_prompt + "Answer:3\n");
}

// A zero-length name is complete once its length has been read: a client that sends 00 and waits
// for the second prompt gets it at once, as for any name received whole, and the dialogue goes on.
TEST_F(ServeClient, TakesAZeroLengthNameWithoutWaitingForMoreBytes) {
  test_support::LoopbackPair pair = test_support::connect_loopback_pair();
  test_support::ConsoleCapture console;
  server::online_users = 1;
  std::thread dialogue(server::serve_client, std::move(pair.server_end), server::client_wait_bound);
  EXPECT_TRUE(platform::send_all(pair.peer, std::string_view("00")));
  // Within the peer's patience (five seconds), far below the wait bound.
  std::string prompts(filename_prompt.size() + symbol_prompt.size(), '\0');
  EXPECT_EQ(platform::receive_all(pair.peer, prompts), prompts.size()) << "no second prompt";
  EXPECT_EQ(prompts, filename_prompt + symbol_prompt);
  EXPECT_TRUE(platform::send_all(pair.peer, std::string_view("01e")));
  test_support::shut_down_sending(pair.peer);
  EXPECT_EQ(receive_until_close(pair.peer), "(Server)Can't open !\n");
  dialogue.join();
  EXPECT_EQ(console.text(),
            "Wait 00 bytes...\nGet 0 bytes:\nWait 01 byte(s)...\nGet char:e\n"
            "Server:(Server)Can't open !\n\n-disconnect\nNo User on line\n");
}

// Without its wait bound, a silent client could hold the connection's thread until keepalive gives
// up: a connection whose bound can't be set ends before its first prompt, and says why. A socket
// that is none fails the option, as a real one almost never does.
TEST_F(ServeClient, EndsAConnectionWhoseWaitsCantBeBounded) {
  const int error = platform::bound_receive_waits(platform::Socket(), server::client_wait_bound);
  ASSERT_NE(error, 0);
  test_support::ConsoleCapture console;
  server::online_users = 1;
  EXPECT_EQ(server::serve_client(platform::Socket()), 0);
  EXPECT_EQ(console.text(),
            "Error wait bound " + std::to_string(error) + "\n-disconnect\nNo User on line\n");
  EXPECT_EQ(server::online_users, 0);
}

TEST_F(ServeClient, DisconnectLineShowsTheUsersLeft) {
  const DialogueRun run = run_dialogue({"05a.txt", "01e"}, {.users_before = 3});
  EXPECT_TRUE(run.console.ends_with("-disconnect\n2 user on-line\n")) << run.console;
  EXPECT_EQ(server::online_users, 2);
}

}  // namespace
