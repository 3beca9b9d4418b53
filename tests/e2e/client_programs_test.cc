// symbol-client and symbol-load against the real server, and against small fake servers on
// loopback that break the protocol in the ways a client must report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/symbol_argument.h"
#include "platform/socket.h"
#include "protocol/wire.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/program.h"
#include "tests/support/sockets.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ProgramResult;
using test_support::SymbolServer;

// Runs the two client programs as child processes and judges them by exit status, standard output
// and standard error alone. Tests on the ClientPrograms fixture talk to the real server. The
// others start a FakeServer, hand its port to the program and let a script play the server's side
// on a second thread, or need no server because the program must stop before it connects. Most
// tests walk a table of cases, and a fake server made inside the loop lives for one case, so
// connection numbers begin again at 0.
ProgramResult symbol_client(const std::vector<std::string>& args) {
  return test_support::run_program(SYMBOL_CLIENT_PATH, args);
}
ProgramResult symbol_load(const std::vector<std::string>& args) {
  return test_support::run_program(SYMBOL_LOAD_PATH, args);
}

// A server on an ephemeral loopback port (127.0.0.1, or ::1 for `family` ipv6) that treats each
// connection with `script` (given the socket and the connection's number), then closes it.
class FakeServer {
 public:
  using Script = std::function<void(const platform::Socket& socket, int number)>;
  // Binds to port 0 so that the system picks a free port, then reads back which one it was. The
  // socket is listening before the constructor returns, so a program started right after it can
  // connect even if the thread has not reached its first accept. The thread starts last because it
  // uses the other members.
  explicit FakeServer(Script script, platform::AddressFamily family = platform::AddressFamily::ipv4)
      : script_(std::move(script)), listening_(platform::create_listening_socket(family).socket) {
    const platform::Endpoint loopback = family == platform::AddressFamily::ipv6
                                            ? test_support::ipv6_loopback(0)
                                            : test_support::ipv4_loopback(0);
    EXPECT_EQ(platform::bind_to(listening_, loopback), 0);
    EXPECT_EQ(platform::start_listening(listening_, 64), 0);
    listening_at_ = platform::bound_endpoint(listening_).value_or(loopback);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    // One more connection wakes the accept, and the loop sees it is to stop.
    stop_ = true;
    // The flag must be set before this connection is made. Otherwise the loop could take it for an
    // ordinary client, run the script on it and go back to waiting in accept, and the join below
    // would never return. The join also waits for a script still running, so a script has to end
    // once its client is gone.
    EXPECT_TRUE(platform::connect_to(listening_at_, std::chrono::seconds(5)).socket);
    thread_.join();
  }
  std::string port() const { return std::to_string(listening_at_.port); }

 private:
  // Serves one connection at a time: the next accept waits until the script returns, so scripts
  // never overlap and need no locking among themselves. Numbers start at 0 and go up only for
  // connections that were accepted. A failed accept ends the loop only when the listener itself is
  // at fault; after other failures it tries again.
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
  // The address with the port the system chose, which port() hands to the programs and the
  // destructor connects to. It is set before the thread starts and not changed afterwards.
  platform::Endpoint listening_at_;
  // Written by the thread that destroys the server and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void send_text(const platform::Socket& socket, std::string_view text) {
  // The outcome of the send is ignored, so a client that has already hung up does not fail the
  // test here; the tests look at what the program reports instead.
  platform::send_all(socket, text);
}

// Reads what a client sends for one question when it waits for each prompt: 2 + name + 2 + 1.
void take_question(const platform::Socket& socket,
                   std::string_view after_first_prompt = protocol::symbol_prompt) {
  // Large enough for any name, since a length of two digits is at most 99.
  char buffer[256] = {};
  send_text(socket, protocol::filename_prompt);
  EXPECT_EQ(platform::receive_all(socket, std::span(buffer, 2)), 2u);
  // The two bytes are copied into a string first because atoi needs a terminated text. For a.txt
  // they read as 5, so exactly five bytes are taken next and the symbol's part stays unread until
  // its prompt has been sent.
  const auto name_size = static_cast<size_t>(std::atoi(std::string(buffer, 2).c_str()));
  EXPECT_EQ(platform::receive_all(socket, std::span(buffer, name_size)), name_size);
  send_text(socket, after_first_prompt);
  // The symbol's two length bytes and the symbol itself, read together. Taking the whole question
  // leaves nothing unread when a script goes on to reply or to close.
  EXPECT_EQ(platform::receive_all(socket, std::span(buffer, 3)), 3u);
}

// Reads and drops what the client sends until it closes: a server that has gone silent.
void wait_for_close(const platform::Socket& socket) {
  char discarded[64];
  // Any result not above zero ends the loop, be it the client's close or a failed receive, and
  // frees the serving thread for the next connection or for the destructor's join.
  while (platform::receive_once(socket, discarded) > 0) {
  }
}

// What both programs print on standard error for a wrong command line.
std::string usage_error_text(const std::string& program, const std::string& problem) {
  return program + ": " + problem + "\nTry '" + program + " --help' for more information.\n";
}

// The real server's fixture with one more file, b.txt, whose bytes tell the escaped symbols apart.
// The a.txt that the tests ask for is not written here; it comes from the base fixture.
class ClientPrograms : public SymbolServer {
 protected:
  void SetUp() override {
    SymbolServer::SetUp();
    dir_.write("b.txt", "a\tb\\c\t\r\n");  // two tabs, one backslash, a CR LF pair
  }
};

// The status follows the kind of reply, not the count: an answer of 0 still exits with 0, and only
// the can't-open text gives 1. The backslashes are doubled for C++ alone, so "\\t" reaches the
// program as the two characters \t, which it must turn into a tab itself.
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
      // The server sends a name's line feeds back inside its can't-open text.
      {{"two\nlines", "e"}, "(Server)Can't open two\nlines!\n", 1},
      {{"a!\nb.txt", "e"}, "(Server)Can't open a!\nb.txt!\n", 1},
      {{"\n", "e"}, "(Server)Can't open \n!\n", 1},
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
  // The values sit just past the limits: 100 bytes where 99 are allowed, 0x100 where one byte ends
  // at 0xFF, two characters where one is wanted, and port 0.
  const Case cases[] = {
      {{"", "e"}, "the file name is empty"},
      {{std::string(100, 'n'), "e"}, "the file name has 100 bytes; the protocol takes at most 99"},
      {{"a.txt", "ab"}, "bad SYMBOL 'ab'"},
      {{"a.txt", "0x100"}, "bad SYMBOL '0x100'"},
      {{"a.txt"}, "SYMBOL is needed"},
      {{"--port", "0", "a.txt", "e"}, "bad value '0' for --port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramResult result = symbol_client(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // The real server is running and would have noted a connection on its console, so the missing
  // line shows that the program refused the question without connecting.
  EXPECT_EQ(server_->console().find("new connect!"), std::string::npos) << "something was sent";
}

// No server is started for these cases. The whole of standard error is compared, so a second
// complaint or a changed hint fails too. Both spellings of an option are covered, with its value
// after an equals sign or as the next argument, and an unknown option is quoted as typed, with
// "=1" still on it.
TEST(ClientCommandLines, AWrongOneIsToldInOneLineAndAHint) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {"symbol-client", {"a.txt", "e", "--port"}, "option --port needs a value"},
      {"symbol-client", {"--bogus", "a.txt", "e"}, "unknown option '--bogus'"},
      {"symbol-client", {"-x", "e"}, "unknown option '-x'"},  // a file named -x comes after --
      {"symbol-client",
       {"--timeout=0", "a.txt", "e"},
       "bad value '0' for --timeout (a whole number from 1 to 86400)"},
      {"symbol-client", {"--count-only=yes", "a.txt", "e"}, "option --count-only takes no value"},
      {"symbol-client", {"a.txt", "e", "x"}, "unexpected argument 'x'"},
      {"symbol-client", {"a.txt", "ab"}, "bad SYMBOL 'ab'; " + std::string(client::symbol_forms)},
      {"symbol-load", {"a.txt", "e", "--requests"}, "option --requests needs a value"},
      {"symbol-load", {"--bogus=1", "a.txt", "e"}, "unknown option '--bogus=1'"},
      {"symbol-load",
       {"--concurrency", "0", "a.txt", "e"},
       "bad value '0' for --concurrency (a whole number from 1 to 10000)"},
      {"symbol-load", {"--pipeline=yes", "a.txt", "e"}, "option --pipeline takes no value"},
      {"symbol-load", {"a.txt"}, "SYMBOL is needed"},
      {"symbol-client",
       {"--host=", "a.txt", "e"},
       "bad value '' for --host (a host name, IPv4 address or IPv6 address)"},
      {"symbol-load",
       {"a.txt", "e", "--host", ""},
       "bad value '' for --host (a host name, IPv4 address or IPv6 address)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.problem);
    // The name picks the program to run and is also the prefix expected in its message.
    const std::string program = c.program;
    const ProgramResult result =
        program == "symbol-client" ? symbol_client(c.args) : symbol_load(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, usage_error_text(program, c.problem));
  }
}

TEST(ClientCommandLines, HelpAndVersionGoToStandardOutput) {
  // What both help texts must contain. The cases below add what belongs to one program, and the
  // two lists are joined before the search.
  const std::vector<std::string> common{"--host=HOST",       "(default 127.0.0.1)",
                                        "--port=PORT",       "(default 666)",
                                        "--timeout=SECONDS", "-h, --help",
                                        "--version",         std::string(client::symbol_forms),
                                        "Exit status:",      "  2  "};
  struct Case {
    const char* program;
    std::vector<std::string> shown;  // besides `common`
  };
  // Some of these texts run over a line break and its indentation, so wrapping the help
  // differently breaks the test even when its words stay the same.
  const Case cases[] = {
      {"symbol-client",
       {"usage: symbol-client [OPTION]... FILE SYMBOL\n", "machine of at most 99 bytes",
        "(default 60)", "--count-only", "  0  the server counted",
        "  1  the server can't open FILE", "  2  any trouble"}},
      {"symbol-load",
       {"usage: symbol-load [OPTION]... FILE SYMBOL\n", "machine of at most 99 bytes",
        "(default 10)", "--concurrency=N", "(default 4)", "--requests=M", "(default 1000)",
        "--idle=K", "(default 0)", "--pipeline", "  0  every reply arrived",
        "  1  a reply was lost", "a failed first\n     dialogue stops the run",
        "an idle connection was not held", "or HOST was not\n     found",
        "  2  a wrong command line", "  3  every reply was the server's can't-open text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string program = c.program;
    const auto run = [&](const std::vector<std::string>& args) {
      return program == "symbol-client" ? symbol_client(args) : symbol_load(args);
    };
    const ProgramResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, program + " " SYMBOL_SERVER_VERSION "\n");
    EXPECT_EQ(version.err, "");

    // SYMBOL is left out on purpose: --help has to win over the complaint about a missing operand,
    // even when it comes after another operand.
    const ProgramResult help = run({"a.txt", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    std::vector<std::string> shown = common;
    shown.insert(shown.end(), c.shown.begin(), c.shown.end());
    for (const std::string& text : shown) {
      EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    }
    // The short form must print the same text, here without any operands.
    EXPECT_EQ(run({"-h"}).out, help.out);
  }
}

TEST(SymbolClient, NamesWhatWentWrongWithTheServer) {
  int free_port = 0;
  {
    // Lives only long enough to learn a port that the system had free. Once the block ends the
    // socket is closed, and connecting to that port is expected to be refused.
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
  // Each script stops or strays at a later point of the dialogue, and the message must say which
  // point it was. A script that simply returns closes the connection.
  const Case cases[] = {
      {"closes at once", [](const platform::Socket&, int) {},
       "no prompt: the server closed before its file-name prompt; it may have refused the "
       "connection under its per-address limit, or be stopping"},
      {"closes before the reply", [](const platform::Socket& s, int) { take_question(s); },
       "closed early"},
      {"half a reply",
       [](const platform::Socket& s, int) {
         take_question(s);
         // There is no line feed, so the reply is not whole: "Answer:1" could be the start of
         // "Answer:12". The client must not report a count of 1.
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
         // This reply is whole, with its line feed, but a count can't be negative. It must be
         // called wrong rather than closed early, and the line feed is shown as \x0A so that the
         // message stays on one line.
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

TEST_F(ClientPrograms, TakeOptionsAndOperandsInEveryConventionalForm) {
  // The content "x-x" gives each symbol its own count, two for x and one for -, so the output
  // shows which argument was taken as the symbol.
  dir_.write("-x", "x-x\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // After -- everything is an operand, which is the only way here to name the file -x. Options may
  // also follow the operands, as --count-only does.
  const Case cases[] = {
      {{"--port=666", "a.txt", "e"}, "Answer:3\n"},
      {{"--timeout", "5", "--port", "666", "a.txt", "e"}, "Answer:3\n"},
      {{"--", "-x", "-"}, "Answer:1\n"},  // a file named -x, the symbol -
      {{"a.txt", "--", "-"}, "Answer:0\n"},
      {{"a.txt", "-", "--count-only"}, "0\n"},  // a lone - is an operand, too
      {{"--host=127.0.0.1", "--", "-x", "x"}, "Answer:2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProgramResult result = symbol_client(c.args);
    EXPECT_EQ(result.out, c.out) << result.err;
    EXPECT_EQ(result.status, 0);
  }
  // The load program must follow the same conventions. It asks for x in the file -x, so the reply
  // it shows is 2.
  const ProgramResult load =
      symbol_load({"--requests=20", "--concurrency=2", "--idle=2", "--", "-x", "x"});
  EXPECT_EQ(load.status, 0) << load.out << load.err;
  EXPECT_NE(load.out.find("reply: Answer:2\n"), std::string::npos) << load.out;
}

TEST(SymbolLoad, StopsWhenTheFirstDialogueFailsAndSaysSo) {
  struct Case {
    const char* name;
    FakeServer::Script script;
    std::string failure;
  };
  const Case cases[] = {
      {"closes at once", [](const platform::Socket&, int) {},
       "no prompt: the server closed before its file-name prompt"},
      {"closes before the reply", [](const platform::Socket& s, int) { take_question(s); },
       "closed early: the server closed before its reply was whole"},
      {"wrong reply",
       [](const platform::Socket& s, int) {
         take_question(s);
         send_text(s, "Answer:-1\n");
       },
       "wrong reply: not a reply the protocol has"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Raised on the fake server's thread and read on the test's, hence atomic. It is declared
    // outside the block, as is the result, to outlast the server whose script refers to it.
    std::atomic<int> connections{0};
    ProgramResult result;
    {
      FakeServer fake([&](const platform::Socket& s, int number) {
        ++connections;
        c.script(s, number);
      });
      // Fifty dialogues are asked for, so the single connection counted below shows that the first
      // one runs alone, before any others are opened.
      result = symbol_load({"--port", fake.port(), "--requests", "50", "a.txt", "e"});
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("dialogues: none answered; the first failed, so the run stopped\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("symbol-load: the first dialogue failed (" + c.failure),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("stopped without running the rest\n"), std::string::npos)
        << result.err;
    // The server was destroyed at the end of the block, so its thread has finished and the count
    // is final. The connection that wakes its accept is not counted, because the loop sees the
    // stop flag before it would call the script.
    EXPECT_EQ(connections.load(), 1) << "dialogues went on after the first failed";
  }
}

TEST_F(ClientPrograms, SymbolLoadSaysWhenEveryReplyIsCantOpen) {
  // A name from a root, of either system the server may run on, is not called relative.
  struct Case {
    std::string name;
    std::string hint;
  };
  // The hint mentions the working folder only for relative names. A leading slash or backslash
  // counts as a root, and so does a drive letter in either case followed by either slash.
  const Case cases[] = {
      {"missing.txt",
       "FILE is a name on the server's machine, relative to the server's working "
       "folder: is 'missing.txt' spelled right?\n"},
      {"sub/missing.txt", "relative to the server's working folder: is 'sub/missing.txt'"},
      {"/no/such/file",
       "FILE is a name on the server's machine: is '/no/such/file' spelled "
       "right?\n"},
      {"\\no\\such\\file", "FILE is a name on the server's machine: is '\\no"},
      {"C:\\no\\such.txt", "FILE is a name on the server's machine: is 'C:\\no"},
      {"c:/no/such.txt", "FILE is a name on the server's machine: is 'c:/no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult result = symbol_load({"--requests", "20", c.name, "e"});
    // Status 3 is kept for this outcome. The dialogues themselves went well, which is why every
    // error count below must be 0.
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    EXPECT_NE(result.out.find("reply: (Server)Can't open " + c.name + "!\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("errors: 0 connect, 0 timed out, 0 lost, 0 wrong\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("symbol-load: every reply was the server's can't-open text\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(c.hint), std::string::npos) << result.err;
  }
}

// A server that answers every question with a count of 3.
void answer_three(const platform::Socket& socket, int) {
  // Matches the script type, so it can be handed to a FakeServer as it is; the connection's number
  // is not needed.
  take_question(socket);
  send_text(socket, "Answer:3\n");
}

TEST(ClientsOverIpv6, ReachAServerOnIpv6Loopback) {
  if (const std::string reason = test_support::no_ipv6_loopback_reason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const FakeServer fake(answer_three, platform::AddressFamily::ipv6);
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string shown;  // in standard output
  };
  // The address is accepted bare and in brackets, and in both spellings of the option.
  const Case cases[] = {
      {"symbol-client", {"--host=::1", "--port", fake.port(), "a.txt", "e"}, "Answer:3\n"},
      {"symbol-client", {"--host", "[::1]", "--port", fake.port(), "a.txt", "e"}, "Answer:3\n"},
      {"symbol-load",
       {"--host=::1", "--port", fake.port(), "--requests", "20", "a.txt", "e"},
       "reply: Answer:3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0] + " " + c.args[1]);
    const std::string program = c.program;
    const ProgramResult result =
        program == "symbol-client" ? symbol_client(c.args) : symbol_load(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(c.shown), std::string::npos) << result.out;
  }
  // Nothing listens on IPv6 loopback at a port taken on IPv4 only: the message names the address.
  const FakeServer ipv4_only(answer_three);
  const ProgramResult refused =
      symbol_client({"--host=[::1]", "--port", ipv4_only.port(), "a.txt", "e"});
  EXPECT_EQ(refused.status, 2);
  // The message puts the address in brackets whichever way it was given, which keeps its colons
  // apart from the one before the port: for port 5000 it reads "[::1]:5000: ".
  EXPECT_EQ(refused.err,
            "symbol-client: can't connect to [::1]:" + ipv4_only.port() + ": " +
                platform::describe_socket_error(test_support::connection_refused_error()) + "\n");
}

// A host that can't be found is trouble with the network's names, not with the command line: no
// pointer to --help, and each program's exit status for a connection that fails.
TEST(ClientCommandLines, AHostThatCantBeFoundIsNotAWrongOne) {
  // .invalid is reserved: no name service may answer for it.
  const std::string host = "no-such-host.invalid";
  struct Case {
    const char* program;
    int status;
  };
  // The same trouble gives different statuses because 1 already means something else to
  // symbol-client, namely that the server can't open the file.
  for (const Case& c : {Case{"symbol-client", 2}, Case{"symbol-load", 1}}) {
    SCOPED_TRACE(c.program);
    const std::string program = c.program;
    const std::vector<std::string> args{"--host", host, "a.txt", "e"};
    const ProgramResult result =
        program == "symbol-client" ? symbol_client(args) : symbol_load(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    // Only the beginning is fixed, because the reason that follows comes from the system's name
    // lookup and differs between systems.
    EXPECT_TRUE(result.err.starts_with(program + ": can't resolve " + host + ": ")) << result.err;
    EXPECT_EQ(result.err.find("--help"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

TEST(SymbolClient, SaysHowLongItWaitedForASilentServer) {
  struct Case {
    const char* name;
    FakeServer::Script script;
    // The end of the expected message, which names the step of the dialogue the client was waiting
    // in, with the bytes that had arrived when there were any.
    std::string waiting_for;
    // The name to ask for; cases that leave it out ask for a.txt.
    std::string file = "a.txt";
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
         // Part of a reply has come, so the client must say it waited for the rest and quote what
         // it got, instead of claiming that nothing arrived.
         send_text(s, "Answer:1");
         wait_for_close(s);
       },
       "the rest of the reply: got \"Answer:1\""},
      // The can't-open text holds the name's line feed, so the first line feed may not end it.
      {"silent after a line feed inside the can't-open text",
       [](const platform::Socket& s, int) {
         take_question(s);
         // For the name "a\nb" the whole reply would be "(Server)Can't open a\nb!\n". A client
         // that stopped at the first line feed would take this part for a finished reply and never
         // time out.
         send_text(s, "(Server)Can't open a\n");
         wait_for_close(s);
       },
       "the rest of the reply: got \"(Server)Can't open a\\x0A\"", "a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake(c.script);
    // When the program gives up and exits, its socket closes. That ends wait_for_close in the
    // script, without which the fake server's destructor could not join its thread.
    const ProgramResult result =
        symbol_client({"--timeout", "1", "--port", fake.port(), c.file, "e"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "symbol-client: 127.0.0.1:" + fake.port() +
                              ": timed out after 1 s waiting for " + c.waiting_for + "\n");
  }
}

TEST_F(ClientPrograms, SymbolLoadChecksEveryReply) {
  // The same load runs twice, first with the default pacing and then with the question sent ahead
  // of the prompts and 20 idle connections held open. The results must not differ.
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
  // Waited for rather than looked up once, because the server may write it only after the program
  // has exited.
  EXPECT_TRUE(server_->wait_for_console("No User on line\n"));
}

TEST(SymbolLoad, CountsDifferentAndMissingRepliesAndFails) {
  // Every tenth connection is dropped after the question; the others are answered with a count
  // that changes after the fifth.
  FakeServer fake([](const platform::Socket& s, int number) {
    // The first connection, number 0, has to be answered, since a failed first dialogue would stop
    // the run.
    take_question(s);
    if (number % 10 == 9) return;
    send_text(s, number < 5 ? "Answer:3\n" : "Answer:4\n");
  });
  // One connection at a time keeps the numbers in the order of the dialogues, and the counts below
  // depend on that.
  const ProgramResult result =
      symbol_load({"--port", fake.port(), "--concurrency", "1", "--requests", "20", "a.txt", "e"});
  EXPECT_EQ(result.status, 1);
  // Of connections 0 to 19, numbers 9 and 19 get no reply, which makes 2 lost. Numbers 0 to 4
  // answer 3, and the first of them sets what is expected. The other 15 less the 2 lost ones
  // answer 4, which makes 13 wrong.
  EXPECT_NE(result.out.find("errors: 0 connect, 0 timed out, 2 lost, 13 wrong\n"),
            std::string::npos)
      << result.out;
}

TEST(SymbolLoad, CountsTimeOutsApartAndNamesTheFirst) {
  // Every other connection, from the second on, gets no prompt.
  FakeServer fake([](const platform::Socket& s, int number) {
    // Connections 1 and 3 of the four stay silent. The server is held here until the client times
    // out and closes, and only then takes the next connection.
    if (number % 2 == 1) return wait_for_close(s);
    take_question(s);
    send_text(s, "Answer:3\n");
  });
  const ProgramResult result = symbol_load({"--port", fake.port(), "--timeout", "1",
                                            "--concurrency", "1", "--requests", "4", "a.txt", "e"});
  EXPECT_EQ(result.status, 1);
  // Two silent connections give two time-outs, and none of them may be counted among the lost
  // replies as well.
  EXPECT_NE(result.out.find("errors: 0 connect, 2 timed out, 0 lost, 0 wrong\n"), std::string::npos)
      << result.out;
  EXPECT_NE(
      result.out.find("first failure: timed out after 1 s waiting for the file-name prompt\n"),
      std::string::npos)
      << result.out;
}

TEST(SymbolLoad, LostRepliesOutweighCantOpenOnes) {
  struct Case {
    const char* name;
    int dropped_from;  // the connections from this one on get no reply
    int status;
    bool told_every_reply_cant_open;
  };
  // With ten requests the numbers run from 0 to 9. A limit of 100 drops none, so all ten replies
  // are can't-open and the status is 3. A limit of 9 drops only the last, and that one loss turns
  // the status into 1 although nine replies were can't-open.
  const Case cases[] = {{"every reply can't-open", 100, 3, true}, {"one reply lost", 9, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake([&c](const platform::Socket& s, int number) {
      take_question(s);
      if (number < c.dropped_from) send_text(s, "(Server)Can't open a.txt!\n");
    });
    const ProgramResult result = symbol_load(
        {"--port", fake.port(), "--concurrency", "1", "--requests", "10", "a.txt", "e"});
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    // Compares two truth values, so the test fails both when the remark is missing and when it
    // appears although a reply was lost.
    EXPECT_EQ(result.err.find("every reply was the server's can't-open text") != std::string::npos,
              c.told_every_reply_cant_open)
        << result.err;
  }
}

}  // namespace
