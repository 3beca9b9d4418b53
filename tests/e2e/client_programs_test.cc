// symbol-client and symbol-load against the real server, and against small fake servers on
// loopback that break the protocol in the ways a client must report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/wire.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/program.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ProgramResult;
using test_support::SymbolServer;

ProgramResult symbol_client(const std::vector<std::string>& args) {
  return test_support::run_program(SYMBOL_CLIENT_PATH, args);
}
ProgramResult symbol_load(const std::vector<std::string>& args) {
  return test_support::run_program(SYMBOL_LOAD_PATH, args);
}

// A server on an ephemeral loopback port that treats each connection with `script` (given the
// socket and the connection's number), then closes it.
class FakeServer {
 public:
  using Script = std::function<void(const platform::Socket& socket, int number)>;
  explicit FakeServer(Script script)
      : script_(std::move(script)), listening_(platform::create_listening_socket().socket) {
    platform::bind_to(listening_, {platform::loopback_address, 0});
    platform::start_listening(listening_, 64);
    const auto local = platform::local_endpoint(listening_);
    port_ = local ? local->port : 0;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    // One more connection wakes the accept, and the loop sees it is to stop.
    stop_ = true;
    platform::connect_to({platform::loopback_address, port_}, std::chrono::seconds(5));
    thread_.join();
  }
  std::string port() const { return std::to_string(port_); }

 private:
  void serve() {
    for (int number = 0;;) {
      platform::AcceptedConnection connection = platform::accept_connection(listening_);
      if (stop_ || (!connection.socket && platform::classify_accept_failure(connection.error) ==
                                              platform::AcceptFailure::of_listener)) {
        return;
      }
      if (connection.socket) script_(connection.socket, number++);
    }
  }

  Script script_;
  platform::Socket listening_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void send_text(const platform::Socket& socket, std::string_view text) {
  platform::send_all(socket, text);
}

// Reads what a client sends for one question when it waits for each prompt: 2 + name + 2 + 1.
void take_question(const platform::Socket& socket,
                   std::string_view after_first_prompt = protocol::symbol_prompt) {
  char buffer[256] = {};
  send_text(socket, protocol::filename_prompt);
  platform::receive_all(socket, std::span(buffer, 2));
  platform::receive_all(
      socket, std::span(buffer, static_cast<size_t>(std::atoi(std::string(buffer, 2).c_str()))));
  send_text(socket, after_first_prompt);
  platform::receive_all(socket, std::span(buffer, 3));
}

// Reads and drops what the client sends until it closes: a server that has gone silent.
void wait_for_close(const platform::Socket& socket) {
  char discarded[64];
  while (platform::receive_once(socket, discarded) > 0) {
  }
}

class ClientPrograms : public SymbolServer {
 protected:
  void SetUp() override {
    SymbolServer::SetUp();
    dir_.write("b.txt", "a\tb\\c\t\r\n");  // two tabs, one backslash, a CR LF pair
  }
};

TEST_F(ClientPrograms, SymbolClientPrintsTheReplyAndExitsByItsKind) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"a.txt", "e"}, "Answer:3\n", 0},
      {{"--count-only", "a.txt", "t"}, "3\n", 0},
      {{"a.txt", "0x72"}, "Answer:3\n", 0},  // r
      {{"a.txt", "0X0a"}, "Answer:1\n", 0},
      {{"b.txt", "\\t"}, "Answer:2\n", 0},
      {{"b.txt", "\\\\"}, "Answer:1\n", 0},
      {{"b.txt", "\\n"}, "Answer:1\n", 0},
      {{"b.txt", "\\r"}, "Answer:0\n", 0},  // the CR of a CR LF pair reads as part of the LF
      {{"b.txt", "\\0"}, "Answer:0\n", 0},
      {{"missing.txt", "e"}, "(Server)Can't open missing.txt!\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProgramResult result = symbol_client(c.args);
    EXPECT_EQ(result.out, c.out) << result.err;
    EXPECT_EQ(result.status, c.status);
  }
}

TEST_F(ClientPrograms, SymbolClientRefusesBadQuestionsBeforeConnecting) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"", "e"}, "the file name is empty"},
      {{std::string(100, 'n'), "e"}, "the file name has 100 bytes; the protocol takes at most 99"},
      {{"a.txt", "ab"}, "bad SYMBOL: ab"},
      {{"a.txt", "0x100"}, "bad SYMBOL: 0x100"},
      {{"a.txt"}, "FILE and SYMBOL are needed"},
      {{"--port", "0", "a.txt", "e"}, "bad port: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramResult result = symbol_client(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(server_->console().find("new connect!"), std::string::npos) << "something was sent";
}

TEST(SymbolClient, NamesWhatWentWrongWithTheServer) {
  int free_port = 0;
  {
    FakeServer closed([](const platform::Socket&, int) {});
    free_port = std::stoi(closed.port());
  }  // nothing listens there any more
  const ProgramResult refused = symbol_client({"--port", std::to_string(free_port), "a.txt", "e"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(
      refused.err.find("can't connect to 127.0.0.1:" + std::to_string(free_port) + ": " +
                       platform::describe_socket_error(test_support::connection_refused_error())),
      std::string::npos)
      << refused.err;

  struct Case {
    const char* name;
    FakeServer::Script script;
    std::string message;
  };
  const Case cases[] = {
      {"closes at once", [](const platform::Socket&, int) {}, "no prompt: the server closed"},
      {"closes before the reply", [](const platform::Socket& s, int) { take_question(s); },
       "closed early"},
      {"half a reply",
       [](const platform::Socket& s, int) {
         take_question(s);
         send_text(s, "Answer:1");
       },
       "before its reply was whole: got \"Answer:1\""},
      {"refuses the name",
       [](const platform::Socket& s, int) { send_text(s, protocol::filename_prompt); },
       "closed early"},
      {"wrong prompt", [](const platform::Socket& s, int) { send_text(s, "Hello\r\n"); },
       "unexpected bytes"},
      {"wrong reply",
       [](const platform::Socket& s, int) {
         take_question(s);
         send_text(s, "Answer:-1\n");
       },
       "not a reply the protocol has: \"Answer:-1\\x0A\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake(c.script);
    const ProgramResult result = symbol_client({"--port", fake.port(), "a.txt", "e"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST(SymbolClient, SaysHowLongItWaitedForASilentServer) {
  struct Case {
    const char* name;
    FakeServer::Script script;
    std::string waiting_for;
  };
  const Case cases[] = {
      {"silent from the start", [](const platform::Socket& s, int) { wait_for_close(s); },
       "the file-name prompt"},
      {"silent after the name",
       [](const platform::Socket& s, int) {
         send_text(s, protocol::filename_prompt);
         wait_for_close(s);
       },
       "the symbol prompt"},
      {"silent after the question",
       [](const platform::Socket& s, int) {
         take_question(s);
         wait_for_close(s);
       },
       "the reply"},
      {"silent in the middle of the reply",
       [](const platform::Socket& s, int) {
         take_question(s);
         send_text(s, "Answer:1");
         wait_for_close(s);
       },
       "the rest of the reply: got \"Answer:1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake(c.script);
    const ProgramResult result =
        symbol_client({"--timeout", "1", "--port", fake.port(), "a.txt", "e"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "symbol-client: 127.0.0.1:" + fake.port() +
                              ": timed out after 1 s waiting for " + c.waiting_for + "\n");
  }
}

TEST_F(ClientPrograms, SymbolLoadChecksEveryReply) {
  for (const std::vector<std::string>& pacing :
       {std::vector<std::string>{}, std::vector<std::string>{"--pipeline", "--idle", "20"}}) {
    std::vector<std::string> args{"--concurrency", "4", "--requests", "200"};
    args.insert(args.end(), pacing.begin(), pacing.end());
    args.insert(args.end(), {"a.txt", "e"});
    const ProgramResult result = symbol_load(args);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("dialogues: 200 in"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("reply: Answer:3\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("errors: 0 connect, 0 timed out, 0 lost, 0 wrong\n"),
              std::string::npos);
  }
  EXPECT_TRUE(server_->wait_for_console("No User on line\n"));
}

TEST(SymbolLoad, CountsDifferentAndMissingRepliesAndFails) {
  // Every tenth connection is dropped after the question; the others are answered with a count
  // that changes after the fifth.
  FakeServer fake([](const platform::Socket& s, int number) {
    take_question(s);
    if (number % 10 == 9) return;
    send_text(s, number < 5 ? "Answer:3\n" : "Answer:4\n");
  });
  const ProgramResult result =
      symbol_load({"--port", fake.port(), "--concurrency", "1", "--requests", "20", "a.txt", "e"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("errors: 0 connect, 0 timed out, 2 lost, 13 wrong\n"),
            std::string::npos)
      << result.out;
}

TEST(SymbolLoad, CountsTimeOutsApartAndNamesTheFirst) {
  // Every other connection, from the second on, gets no prompt.
  FakeServer fake([](const platform::Socket& s, int number) {
    if (number % 2 == 1) return wait_for_close(s);
    take_question(s);
    send_text(s, "Answer:3\n");
  });
  const ProgramResult result = symbol_load({"--port", fake.port(), "--timeout", "1",
                                            "--concurrency", "1", "--requests", "4", "a.txt", "e"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("errors: 0 connect, 2 timed out, 0 lost, 0 wrong\n"), std::string::npos)
      << result.out;
  EXPECT_NE(
      result.out.find("first failure: timed out after 1 s waiting for the file-name prompt\n"),
      std::string::npos)
      << result.out;
}

}  // namespace
