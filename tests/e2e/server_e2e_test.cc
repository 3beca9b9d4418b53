// The real symbol-server on port 666 of loopback: dialogues byte for byte, the console in order,
// start-up failure, a large file, and clients that misbehave or send bytes it never reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/raw_client.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/program.h"
#include "tests/support/sockets.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/threads.h"

namespace {

using test_support::Client;
using test_support::filename_prompt;
using test_support::new_connect_line;
using test_support::ServerProcess;
using test_support::symbol_prompt;
using test_support::SymbolServer;

TEST_F(SymbolServer, AnswersAQuestionAndLogsEveryStep) {
  Client client;
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.receive(34), filename_prompt);
  client.send("05");
  client.send("a.txt");
  EXPECT_EQ(client.receive(28), symbol_prompt);
  client.send("01e");
  EXPECT_EQ(client.receive_until_close(), "Answer:3\n");

  ASSERT_TRUE(server_->wait_for_console("No User on line\n")) << server_->console();
  EXPECT_EQ(server_->console(),
            "TCP SERVER DEMO\nListen...\n" + new_connect_line() +
                "1 user on-line\nWait 05 bytes...\nGet 5 bytes:a.txt\nWait 01 byte(s)...\n"
                "Get char:e\n(Server): file:a.txt, symbols = 3\nServer:Answer:3\n\n"
                "-disconnect\nNo User on line\n");
}

TEST_F(SymbolServer, ConsoleShowsEachStepBeforeTheServerWaitsForTheClient) {
  // The server may hold a dialogue's log lines while the client's bytes are already there, never
  // while it waits for more: a client that stops sending finds all it has sent logged.
  struct Case {
    const char* name;
    std::string sent;
    std::string logged;  // after the connection's two lines
  };
  const Case cases[] = {
      {"silent after connecting", "", ""},
      {"stops after the name's length", "05", "Wait 05 bytes...\n"},
      {"stops after the name", "05a.txt", "Wait 05 bytes...\nGet 5 bytes:a.txt\n"},
      {"stops after the symbol's length", "05a.txt01",
       "Wait 05 bytes...\nGet 5 bytes:a.txt\nWait 01 byte(s)...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t start = server_->console().size();
    const std::string expected = new_connect_line() + "1 user on-line\n" + c.logged;
    {
      Client client;
      ASSERT_TRUE(client.connected());
      if (!c.sent.empty()) client.send(c.sent);
      EXPECT_TRUE(server_->wait_for_console(expected, start)) << server_->console();
      EXPECT_EQ(server_->console().substr(start), expected);
    }
    ASSERT_TRUE(server_->wait_for_console("No User on line\n", start)) << server_->console();
  }
}

TEST_F(SymbolServer, ServesOverlappingClientsOnTheirOwnSockets) {
  Client first;
  ASSERT_TRUE(first.connected());
  ASSERT_EQ(first.receive(34), filename_prompt);
  ASSERT_TRUE(server_->wait_for_console("1 user on-line\n"));

  // A second client arrives and finishes while the first is still in its dialogue.
  EXPECT_EQ(ask("x.txt", 'e'), "(Server)Can't open x.txt!");
  ASSERT_TRUE(server_->wait_for_console("-disconnect\n1 user on-line\n")) << server_->console();
  EXPECT_NE(server_->console().find("2 user on-line\n"), std::string::npos);

  first.send("05a.txt");
  EXPECT_EQ(first.receive(28), symbol_prompt);
  first.send("01t");
  EXPECT_EQ(first.receive_until_close(), "Answer:3\n");
  EXPECT_TRUE(server_->wait_for_console("-disconnect\nNo User on line\n")) << server_->console();
}

TEST_F(SymbolServer, ReusedClientThreadsLogEachConnectionsOwnUsersOnLine) {
  // Waves of clients that are all connected at once, each wave served by the threads the waves
  // before it left idle. A thread must log the users on line its new connection made, whatever its
  // last connection made, and the users lines must come in the order of the changes.
  for (const int wave_size : {4, 2, 5}) {
    SCOPED_TRACE(wave_size);
    const size_t wave_start = server_->console().size();
    {
      std::vector<std::unique_ptr<Client>> wave;
      for (int i = 0; i < wave_size; ++i) {
        wave.push_back(std::make_unique<Client>());
        ASSERT_EQ(wave.back()->receive(34), filename_prompt);
      }
    }
    ASSERT_TRUE(server_->wait_for_occurrences("-disconnect\n", wave_size, wave_start))
        << server_->console();
    // Every client had arrived before the first left: 1 up to wave_size, then down to none.
    std::vector<std::string> expected, logged;
    for (int users = 1; users <= wave_size; ++users) {
      expected.push_back(std::to_string(users) + " user on-line");
    }
    for (int users = wave_size - 1; users >= 1; --users) {
      expected.push_back(std::to_string(users) + " user on-line");
    }
    expected.push_back("No User on line");
    std::istringstream lines(server_->console().substr(wave_start));
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with(" user on-line") || line == "No User on line") logged.push_back(line);
    }
    EXPECT_EQ(logged, expected) << server_->console().substr(wave_start);
  }
}

// A burst of clients leaves a crowd of idle threads; a trickle of clients afterwards must not keep
// them alive: the threads that take the trickle's turns are the most recently idle ones, and the
// others expire. (Handing each turn to the longest idle thread, as a kernel's queue of waiting
// accepts or a plain semaphore would, keeps every one of them alive for ever.)
TEST_F(SymbolServer, IdleThreadsExpireUnderATrickleOfClients) {
  constexpr int burst_size = 40;
  constexpr int trickle_per_second = 25;
  constexpr auto trickle_time = std::chrono::seconds(6);
  // Besides the threads at rest, a trickle needs two: one serves while another has the turn.
  constexpr long most_threads_left = 4;
  const long at_rest = test_support::threads_in_process(server_->pid());
  ASSERT_GT(at_rest, 0) << "the system does not count the server's threads";
  {
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < burst_size; ++i) {
      burst.push_back(std::make_unique<Client>());
      ASSERT_EQ(burst.back()->receive(filename_prompt.size()), filename_prompt);
    }
  }
  ASSERT_TRUE(server_->wait_for_occurrences("-disconnect\n", burst_size)) << server_->console();
  const auto trickle_end = std::chrono::steady_clock::now() + trickle_time;
  int asked = 0;
  while (std::chrono::steady_clock::now() < trickle_end) {
    ASSERT_EQ(ask("a.txt", 'e'), "Answer:3") << "question " << asked;
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000) / trickle_per_second);
  }
  const long left = test_support::threads_in_process(server_->pid()) - at_rest;
  EXPECT_LE(left, most_threads_left) << asked << " questions in the trickle";
}

TEST_F(SymbolServer, PeerWithoutReverseNameIsLoggedWithItsAddressOnly) {
  const std::uint32_t unnamed_peer = test_support::loopback_address + 41;  // 127.0.0.42
  {
    Client client(unnamed_peer);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.receive(34), filename_prompt);
  }
  EXPECT_TRUE(server_->wait_for_console("Listen...\n" + new_connect_line(unnamed_peer) +
                                        "1 user on-line\n"))
      << server_->console();
}

// The way a second server failed on the taken port, as its console shows it, among those
// test_support::port_taken_errors() expects; nullptr when it failed in none of them.
const test_support::PortTakenError* port_taken_way(const std::string& console) {
  static const std::vector<test_support::PortTakenError> ways = test_support::port_taken_errors();
  for (const test_support::PortTakenError& way : ways) {
    if (console == "TCP SERVER DEMO\nError bind " + std::to_string(way.error) + "\n") return &way;
  }
  return nullptr;
}

TEST_F(SymbolServer, SecondServerOnATakenPortFailsWithBindError) {
  ServerProcess second(dir_.path(), dir_.file("second.log"));
  EXPECT_EQ(second.wait_for_exit(), test_support::exit_status_of_minus_one());
  EXPECT_NE(port_taken_way(second.console()), nullptr) << second.console();
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
}

TEST_F(SymbolServer, SecondServerSaysOnStandardErrorThatThePortIsTaken) {
  const test_support::ProgramResult second = test_support::run_program(SYMBOL_SERVER_PATH, {});
  EXPECT_EQ(second.status, test_support::exit_status_of_minus_one());
  const test_support::PortTakenError* way = port_taken_way(second.out);
  ASSERT_NE(way, nullptr) << second.out;
  EXPECT_TRUE(second.err.starts_with("symbol-server: " + std::string(way->explanation)))
      << second.err;
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
}

// While this fixture's server holds port 666, a second server that tried to start would print
// "Error bind" and fail: --help and --version must print and exit before anything is opened, and
// so must a command line that is refused.
TEST_F(SymbolServer, HelpAndVersionPrintAndExitWithoutStartingAServer) {
  struct Case {
    std::vector<std::string> args;
    std::string out_starts;
  };
  const Case cases[] = {
      {{"--help"}, "usage: symbol-server"},
      {{"-h"}, "usage: symbol-server"},
      {{"--port", "--help"}, "usage: symbol-server"},
      {{"--version", "--help"}, "usage: symbol-server"},
      {{"--version"}, "symbol-server " SYMBOL_SERVER_VERSION "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const test_support::ProgramResult result =
        test_support::run_program(SYMBOL_SERVER_PATH, c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with(c.out_starts)) << result.out;
    EXPECT_EQ(result.out.find("TCP SERVER DEMO"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
  }
  const std::string help = test_support::run_program(SYMBOL_SERVER_PATH, {"--help"}).out;
  for (const char* said :
       {"--root DIR", "--version", "-h", "99 bytes", "README", "exit status 2"}) {
    EXPECT_NE(help.find(said), std::string::npos) << said << "\n" << help;
  }
}

// An argument the server would ignore is a setting the user believes in and the server doesn't
// keep (`--port 667` listening on 666): the start is refused, with one line that names it.
TEST_F(SymbolServer, RefusesAnArgumentItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string see_help = "' (symbol-server --help lists the options)\n";
  const Case cases[] = {
      {{"--port", "667"}, "symbol-server: unknown option '--port" + see_help},
      {{"extra"}, "symbol-server: unexpected argument 'extra" + see_help},
      {{"-x\x1b[2J"}, "symbol-server: unknown option '-x\\x1B[2J" + see_help},
      {{"--root"}, "symbol-server: no value after '--root" + see_help},
      {{"--root="}, "symbol-server: no value after '--root" + see_help},
      {{"--root", ".", "--root=."}, "symbol-server: a second '--root" + see_help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const test_support::ProgramResult result =
        test_support::run_program(SYMBOL_SERVER_PATH, c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
}

// With --root, names are taken in the served folder, and one that leads out gets the can't-open
// reply, logged as such; what is served is said after "Listen...". (Every way out of the folder is
// tried against the counter itself, in tests/counting.)
TEST_F(SymbolServer, ServesTheFilesBeneathItsRootAlone) {
  std::filesystem::create_directory(dir_.file("served"));
  dir_.write("served/a.txt", "eee\n");
  ASSERT_NO_FATAL_FAILURE(restart_server("root.log", {.args = {"--root", "served"}}));
  EXPECT_TRUE(
      server_->wait_for_console("Listen...\nListening on 0.0.0.0:666, serving the files beneath "))
      << server_->console();
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
  EXPECT_EQ(ask("../a.txt", 'e'), "(Server)Can't open ../a.txt!");
  EXPECT_TRUE(server_->wait_for_console("(Server): file:../a.txt, outside the served folder\n"))
      << server_->console();
  EXPECT_EQ(ask("missing.txt", 'e'), "(Server)Can't open missing.txt!");
}

// A root that can't be served stops the start before anything listens, and says why.
TEST_F(SymbolServer, RefusesToStartWithARootThatIsNoFolder) {
  for (const std::string root : {"no-such-folder", "a.txt"}) {
    SCOPED_TRACE(root);
    const test_support::ProgramResult result =
        test_support::run_program(SYMBOL_SERVER_PATH, {"--root", dir_.file(root)});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("symbol-server: --root " + dir_.file(root) + ": "))
        << result.err;
  }
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
}

// A configuration file the server can't take refuses the start before anything listens, with the
// file and line of what is wrong.
TEST_F(SymbolServer, RefusesAConfigurationFileItCantTake) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // after "FILE:"
  };
  // Every row names a root but the last two, so that each finds its one error alone.
  const std::string no_root_line = " no 'root' line: name the folder to serve, or write root = " +
                                   std::string(test_support::every_file_root()) +
                                   " to serve every file";
  const Case cases[] = {
      {"unknown key", "# the server's settings\n\nport = 667\nroot = .\n",
       "3: unknown setting 'port'"},
      {"no '='", "root\nroot = .\n", "1: no '=' in this line (a setting reads NAME = VALUE)"},
      {"two roots", "root = .\nroot = .\n", "2: a second 'root'"},
      {"limit of 0", "per-address-limit = 0\nroot = .\n",
       "1: per-address-limit: not a whole number from 1 to 1000000"},
      {"limit not a number", "per-address-limit = 3x\nroot = .\n",
       "1: per-address-limit: not a whole number from 1 to 1000000"},
      {"log kept no day", "log-keep-days = 0\nroot = .\n",
       "1: log-keep-days: not a whole number from 1 to 3650"},
      {"log kept beyond 1 TiB", "# the log\nlog-keep-mib = 2000000\nroot = .\n",
       "2: log-keep-mib: not a whole number from 1 to 1048576"},
      {"missing folder", "root = no-such-folder\n", "1: root no-such-folder: "},
      {"port 0", "listen = 127.0.0.1:0\nroot = .\n",
       "1: listen: port '0' is not a port from 1 to 65535"},
      {"port 65536", "listen = [::1]:65536\nroot = .\n",
       "1: listen: port '65536' is not a port from 1 to 65535"},
      {"bad address", "listen = 127.0.0.256\nroot = .\n",
       "1: listen: '127.0.0.256' is not an IPv4 address in dotted form"},
      {"same address twice", "listen = 0.0.0.0\nlisten = 0.0.0.0:666\nroot = .\n",
       "2: listen: 0.0.0.0:666 is listed already (line 1)"},
      // Both can't be bound: it would fail as "Error listen", with a hint at another program.
      {"wildcard beside a specific address",
       "listen = 0.0.0.0:6661\nlisten = 127.0.0.1:6661\nroot = .\n",
       "2: listen: 127.0.0.1:6661 clashes with line 1 (0.0.0.0:6661, which takes that port on "
       "every IPv4 address)"},
      {"IPv6 wildcard after a specific address",
       "listen = [::1]:6661\n\nlisten = [::]:6661\nroot = .\n",
       "3: listen: [::]:6661 clashes with line 1 ([::1]:6661; [::]:6661 takes that port on every "
       "IPv6 address)"},
      // Served, the root would be cut at the NUL: a wider folder than the line names.
      {"NUL in a value", "root = .\0/no-such-folder\nroot = .\n"s,
       "1: a control byte (0x00) in this line"},
      {"escape in a comment", "# \x1B[8m\nroot = .\n", "1: a control byte (0x1B) in this line"},
      {"CR inside a line", "per-address-limit = 4\r5\r\nroot = .\n",
       "1: a control byte (0x0D) in this line"},
      {"saved as UTF-16", "\xFF\xFEr\0o\0o\0t\0 \0=\0 \0.\0\r\0\n\0"s,
       " saved as UTF-16: save it as UTF-8"},
      // A file says what it serves: left out, the root would be every file.
      {"empty", "", no_root_line},
      {"root commented out", "# root = /srv/files\nper-address-limit = 4\n", no_root_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.write("bad.conf", c.text);
    // A start and a check find the same error.
    for (const bool check : {false, true}) {
      SCOPED_TRACE(check ? "--check" : "start");
      std::vector<std::string> args = {"--config", file};
      if (check) args.emplace_back("--check");
      const test_support::ProgramResult result =
          test_support::run_program(SYMBOL_SERVER_PATH, args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(result.err.starts_with(file + ":" + c.error)) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
  }
  const test_support::ProgramResult unreadable =
      test_support::run_program(SYMBOL_SERVER_PATH, {"--config", dir_.file("none.conf")});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.err,
            "symbol-server: --config " + dir_.file("none.conf") + ": can't be read (" +
                platform::describe_system_error(test_support::file_not_found_error()) + ")\n");
  const std::string huge = dir_.write("huge.conf", std::string(100 * 1024, '#'));
  const test_support::ProgramResult too_large =
      test_support::run_program(SYMBOL_SERVER_PATH, {"--config", huge});
  EXPECT_EQ(too_large.status, 2);
  EXPECT_EQ(too_large.err,
            "symbol-server: --config " + huge + ": larger than a configuration file can be\n");
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
}

// The file's settings are in force (CR LF line ends and a byte order mark, as Windows editors save
// them, and tabs around a setting are taken), and an option given beside --config overrides its
// line.
TEST_F(SymbolServer, TakesItsSettingsFromAConfigurationFileAndOptionsOverThem) {
  std::filesystem::create_directory(dir_.file("served"));
  dir_.write("served/a.txt", "eee\n");
  const std::string file = dir_.write("good.conf",
                                      "\xEF\xBB\xBF# served folder and limit, saved by Notepad\r\n"
                                      "root = served\r\n"
                                      "\r\n"
                                      "  per-address-limit=3  \r\n"
                                      "\tlisten\t=\t0.0.0.0:666\t\r\n");
  ASSERT_NO_FATAL_FAILURE(
      restart_server("configured.log", {.args = {"--config", file, "--per-address-limit", "5"}}));
  EXPECT_TRUE(server_->wait_for_console("serving the files beneath ")) << server_->console();
  EXPECT_TRUE(server_->wait_for_console(", at most 5 connections per address\n"))
      << server_->console();
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
}

// --check reads a configuration as a start would and says what would be in force, or every error;
// it binds nothing, so it passes beside the server that holds the port it names.
TEST_F(SymbolServer, ChecksAConfigurationWithoutListening) {
  std::filesystem::create_directory(dir_.file("served"));
  const std::string good = dir_.write("good.conf",
                                      "listen = 127.0.0.1:666\n"
                                      "listen = [::1]:6661\n"
                                      "root = " +
                                          dir_.file("served") + "\n" + "per-address-limit = 4\n");
  const test_support::ProgramResult checked =
      test_support::run_program(SYMBOL_SERVER_PATH, {"--check", "--config", good});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.err, "");
  EXPECT_TRUE(
      checked.out.starts_with("Listening on 127.0.0.1:666 and [::1]:6661, serving the "
                              "files beneath "))
      << checked.out;
  // The folder as the system names it once open (on Windows with \\?\ and its own separators).
  EXPECT_NE(checked.out.find("served, at most 4 connections per address\n"), std::string::npos)
      << checked.out;
  EXPECT_TRUE(checked.out.ends_with("symbol-server: --config " + good + ": no error found\n"))
      << checked.out;

  // Every error of the file and the options, each with its place, and nothing on standard output.
  const std::string bad = dir_.write("bad.conf",
                                     "listen = 0.0.0.0:6661\n"
                                     "listen = 127.0.0.1:6661\n"
                                     "root = no-such-folder\n");
  const test_support::ProgramResult refused = test_support::run_program(
      SYMBOL_SERVER_PATH, {"--config", bad, "--check", "--per-address-limit", "0"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find(bad + ":2: listen: 127.0.0.1:6661 clashes with line 1 "),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("symbol-server: --per-address-limit 0: "), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(bad + ":3: root no-such-folder: "), std::string::npos) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 3) << refused.err;
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
}

// --write-config writes the shipped configuration file with the options in place, checked as
// --check checks them; a file that is there already is kept as it is; an option it can't take
// writes nothing.
TEST_F(SymbolServer, WritesAConfigurationFileFromItsOptionsOnce) {
  std::filesystem::create_directory(dir_.file("served"));
  const std::string file = dir_.file("written.conf");
  const test_support::ProgramResult refused = test_support::run_program(
      SYMBOL_SERVER_PATH,
      {"--write-config", file, "--root", dir_.file("served"), "--per-address-limit", "0"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("symbol-server: --per-address-limit 0: "), std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(file));
  const test_support::ProgramResult no_root =
      test_support::run_program(SYMBOL_SERVER_PATH, {"--write-config", file});
  EXPECT_EQ(no_root.status, 2);
  EXPECT_FALSE(std::filesystem::exists(file));

  const test_support::ProgramResult written = test_support::run_program(
      SYMBOL_SERVER_PATH, {"--write-config", file, "--root", dir_.file("served"), "--listen",
                           "127.0.0.1:6661", "--per-address-limit", "4"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_TRUE(written.out.ends_with("symbol-server: " + file + ": written\n")) << written.out;
  const test_support::ProgramResult checked =
      test_support::run_program(SYMBOL_SERVER_PATH, {"--check", "--config", file});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_TRUE(checked.out.starts_with("Listening on 127.0.0.1:6661, serving the files beneath "))
      << checked.out;
  EXPECT_NE(checked.out.find("served, at most 4 connections per address\n"), std::string::npos)
      << checked.out;

  // The administrator's edit stays: an installation over an earlier one writes nothing.
  { std::ofstream(file, std::ios::app) << "# edited\n"; }
  const std::string edited = test_support::read_file(file);
  const test_support::ProgramResult kept = test_support::run_program(
      SYMBOL_SERVER_PATH, {"--write-config", file, "--root", dir_.file("served")});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "symbol-server: " + file + ": kept as it is\n");
  EXPECT_EQ(test_support::read_file(file), edited);
}

TEST_F(SymbolServer, ClientsThatVanishDoNotStopIt) {
  {
    Client gone_at_once;  // connects and closes before the server says anything
  }
  {
    Client reset_after_prompt;
    reset_after_prompt.receive(34);
    reset_after_prompt.reset();
  }
  {
    Client gone_before_reply;  // the reply is sent to a peer that has left
    gone_before_reply.receive(34);
    gone_before_reply.send("05a.txt");
    gone_before_reply.receive(28);
    gone_before_reply.send("01e");
    gone_before_reply.reset();
  }
  {
    Client half_name;
    half_name.receive(34);
    half_name.send("09a.t");
  }
  EXPECT_EQ(ask("a.txt", 'r'), "Answer:3");
  EXPECT_TRUE(server_->running());
  EXPECT_TRUE(server_->wait_for_console("No User on line\n")) << server_->console();
}

// A connection reset before the server accepts it fails that accept (with WSAECONNRESET on
// Windows, WSAENOTCONN under wine); the server must go on to the next. Several in a row, so that
// at least some resets come before their accept.
TEST_F(SymbolServer, ClientsThatResetBeforeTheyAreAcceptedDoNotStopIt) {
  constexpr int reset_clients = 20;
  for (int i = 0; i < reset_clients; ++i) {
    Client reset_at_once;
    ASSERT_TRUE(reset_at_once.connected());
    reset_at_once.reset();
  }
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
  EXPECT_TRUE(server_->running()) << server_->console();
  EXPECT_EQ(server_->console().find("Error accept"), std::string::npos) << server_->console();
}

TEST_F(SymbolServer, BindsItsPortAgainRightAfterARestart) {
  // The server closes first, which leaves its side of the connection waiting on port 666.
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
  ASSERT_NO_FATAL_FAILURE(restart_server("restarted.log"));
  EXPECT_EQ(ask("a.txt", 't'), "Answer:3");
}

TEST_F(SymbolServer, CountStopsWhenItsClientsConnectionBreaks) {
  // Zeros (a hole, which takes no room on the disk) that take far longer to count than the reset,
  // sent right behind the symbol, takes to arrive; the count looks for it every few MiB. 4 GiB
  // last a tenth of a second at the least (1 GiB is counted from the page cache in 0.035 s at
  // best, docs/benchmarks.md), and seconds under wine or ThreadSanitizer on a busy machine. Not
  // more: the Windows build's resize (MinGW's ftruncate64) refuses a size beyond the disk's free
  // space, hole or not.
  const std::string endless = "endless.bin";
  dir_.write_zeros(endless, std::uintmax_t{4} << 30);
  {
    Client leaving;
    ASSERT_EQ(leaving.receive(filename_prompt.size()), filename_prompt);
    leaving.send(std::to_string(endless.size()) + endless);
    ASSERT_EQ(leaving.receive(symbol_prompt.size()), symbol_prompt);
    leaving.send("01x");
    leaving.reset();
  }
  // The count ends with the counter's line, which says that it stopped (a count so far would read
  // as a finished one), and no reply is made to no one.
  ASSERT_TRUE(server_->wait_for_console("(Server): file:" + endless +
                                        ", count stopped: the client has gone\n" +
                                        "-disconnect\nNo User on line\n"))
      << server_->console();
  EXPECT_EQ(server_->console().find("symbols = "), std::string::npos) << server_->console();
  EXPECT_EQ(server_->console().find("Server:"), std::string::npos) << server_->console();
}

// A client that shuts its sending side down once it has sent its question (as `nc -N` and
// `nc -q` do at the end of their input) has not gone: it waits for its answer, however long the
// count takes, and a count that has read its file to the end is answered.
TEST_F(SymbolServer, HalfClosedClientGetsItsAnswer) {
  struct Case {
    const char* name;
    std::uintmax_t size;
  };
  const Case cases[] = {
      {"a file of exactly 4 MiB", std::uintmax_t{4} << 20},
      {"a file counted in ranges", std::uintmax_t{64} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write_zeros("large.bin", c.size);
    Client half_closed;
    half_closed.send(std::string("09large.bin01\0", 14));
    test_support::shut_down_sending(half_closed.socket());
    EXPECT_EQ(half_closed.receive_until_close(),
              filename_prompt + symbol_prompt + "Answer:" + std::to_string(c.size) + "\n");
  }
}

TEST_F(SymbolServer, LiveClientGetsTheWholeCountOfALargeFile) {
  constexpr std::uintmax_t large_size = 64 << 20;
  dir_.write_zeros("large.bin", large_size);
  // A byte the dialogue never reads waits behind the symbol; that is not a client leaving.
  Client staying;
  staying.send(std::string("09large.bin01\0\n", 15));
  EXPECT_EQ(staying.receive_until_close(),
            filename_prompt + symbol_prompt + "Answer:" + std::to_string(large_size) + "\n");
}

TEST_F(SymbolServer, ByteAfterTheSymbolNeverCostsTheReply) {
  // The trailing byte is still unread when the server ends the dialogue; a plain close would
  // answer it with a reset, which can destroy the reply on its way.
  constexpr int workers = 4, dialogues_each = 250;
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < dialogues_each; ++i) {
        Client client;
        client.send("05a.txt01e\n");
        if (client.receive_until_close() != filename_prompt + symbol_prompt + "Answer:3\n") {
          ++lost;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lost.load(), 0) << "of " << workers * dialogues_each << " replies";
}

}  // namespace
