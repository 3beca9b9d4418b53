// The signals a server hears and what each does (docs/operations.md): a hang-up reloads the
// configuration file, or stops the server gently when there is none; a hang-up ignored at the start
// (nohup) stays ignored; two stop signals close together are one stop. And what a reload applies:
// the served folder, the per-address limit and the listen addresses, without losing a connection;
// and a configuration file that is no regular file, refused by a start, a check and a reload.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/dialogue.h"
#include "platform/process.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/program.h"
#include "tests/support/threads.h"

namespace {

using test_support::Client;
using test_support::filename_prompt;
using test_support::symbol_prompt;
using test_support::SymbolServer;

// What a client says when the server closes before its first prompt (the limit's refusal).
const std::string refused_before_prompt =
    "<no prompt: the server closed before its file-name prompt; it may have refused the "
    "connection under its per-address limit, or be stopping>";

class Reloads : public SymbolServer {
 protected:
  void SetUp() override {
    SymbolServer::SetUp();
    if (IsSkipped()) return;
    // a.txt holds 1 'e' in the first folder and 2 in the second; b.txt 0 and 0 in both, for load.
    std::filesystem::create_directory(dir_.file("first"));
    std::filesystem::create_directory(dir_.file("second"));
    dir_.write("first/a.txt", "e\n");
    dir_.write("second/a.txt", "ee\n");
    dir_.write("first/b.txt", "bbb\n");
    dir_.write("second/b.txt", "bbb\n");
  }

  // The first configuration: 127.0.0.1:666, the first folder, no limit.
  std::string first() { return "listen = 127.0.0.1:666\nroot = " + dir_.file("first") + "\n"; }
  // The second: 127.0.0.1:666 and 127.0.0.2:6662, the second folder, at most `limit` connections
  // from each address.
  std::string second(int limit) {
    return "listen = 127.0.0.1:666\nlisten = 127.0.0.2:6662\nroot = " + dir_.file("second") +
           "\nper-address-limit = " + std::to_string(limit) + "\n";
  }
  std::string second_line(int limit) {
    return "Listening on 127.0.0.1:666 and 127.0.0.2:6662, serving the files beneath " +
           dir_.file("second") + ", at most " + std::to_string(limit) +
           " connections per address\n";
  }

  // Starts the server on `text` as its configuration file.
  void start_configured(const std::string& text) {
    configuration_ = dir_.write("server.conf", text);
    ASSERT_NO_FATAL_FAILURE(restart_server("reloaded.log", {.args = {"--config", configuration_}}));
  }

  // Writes `text` as the configuration file and sends a hang-up; waits for the reload's last line,
  // `ending`.
  bool reload(const std::string& text, const std::string& ending) {
    const size_t from = server_->console().size();
    dir_.write("server.conf", text);
    hang_up();
    return server_->wait_for_console(ending, from) &&
           server_->wait_for_console("Reloading " + configuration_ + "\n", from);
  }

  void hang_up() { ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGHUP), 0); }

  // One question about a.txt's 'e' to `server`, asked again while the per-address limit refuses
  // it (for up to ten seconds): the reply line, or what went wrong.
  static std::string ask_once_admitted(const platform::Endpoint& server) {
    std::string reply;
    static_cast<void>(test_support::eventually(
        [&] { return (reply = ask_at(server, "a.txt", 'e')) != refused_before_prompt; },
        std::chrono::milliseconds(20)));
    return reply;
  }

  // Whether the server holds a descriptor open on `path`.
  bool holds_open(const std::string& path) const {
    const std::filesystem::path descriptors = "/proc/" + std::to_string(server_->pid()) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
      if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
    }
    return false;
  }

  std::string configuration_;
};

const platform::Endpoint added_address = test_support::ipv4_endpoint(0x7f000002, 6662);

// A reload applies every setting: a dialogue begun before it is answered from its own folder, the
// next from the new one; an added address answers, and a removed one closes; a limit turned on
// counts the connections already on line.
TEST_F(Reloads, AppliesEverySettingAndLetsDialoguesUnderWayFinish) {
  ASSERT_NO_FATAL_FAILURE(start_configured(first()));
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:1");
  EXPECT_EQ(ask_at(added_address, "a.txt", 'e'), "<can't connect>");
  Client begun;  // served from the first folder: its prompt has come
  ASSERT_EQ(begun.receive(filename_prompt.size()), filename_prompt);
  std::vector<Client> silent(2);  // on line from 127.0.0.1 beside it, under no limit yet
  for (Client& client : silent) {
    ASSERT_EQ(client.receive(filename_prompt.size()), filename_prompt);
  }

  ASSERT_TRUE(reload(second(3), second_line(3))) << server_->console();
  // The limit of 3 counts the three already on line: a fourth from 127.0.0.1 is refused.
  Client fourth;
  EXPECT_EQ(fourth.receive_until_close(), "");
  EXPECT_TRUE(server_->wait_for_console("Refused [127.0.0.1]: 3 connections at once"))
      << server_->console();
  silent.clear();
  begun.send("05a.txt");
  ASSERT_EQ(begun.receive(symbol_prompt.size()), symbol_prompt);
  begun.send("01e");
  EXPECT_EQ(begun.receive_until_close(), "Answer:1\n");
  // Its last connection gone, the first folder is no longer held open.
  EXPECT_TRUE(test_support::eventually([&] { return !holds_open(dir_.file("first")); },
                                       std::chrono::milliseconds(20)));
  // The three leave the limit's count once the server has closed their connections, a moment after
  // they have: until then a fourth is still refused.
  EXPECT_EQ(ask_once_admitted(test_support::loopback_server()), "Answer:2");
  EXPECT_EQ(ask_once_admitted(added_address), "Answer:2");

  ASSERT_TRUE(reload(first(), "Listening on 127.0.0.1:666, serving the files beneath " +
                                  dir_.file("first") + "\n"))
      << server_->console();
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:1");
  EXPECT_EQ(ask_at(added_address, "a.txt", 'e'), "<can't connect>");
  EXPECT_TRUE(server_->running());
}

// A configuration with an error, or an address that can't be opened, changes nothing: the reasons
// are logged and the settings in force stay.
TEST_F(Reloads, RefusesAConfigurationWithAnErrorAndKeepsTheOneInForce) {
  ASSERT_NO_FATAL_FAILURE(start_configured(first()));
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;  // after "Reload refused: "
  };
  // 127.0.0.1:6663 is held by another socket, as another program would hold it.
  const platform::SocketOrError held =
      platform::create_listening_socket(platform::AddressFamily::ipv4);
  ASSERT_TRUE(held.socket);
  ASSERT_EQ(platform::bind_to(held.socket, test_support::ipv4_loopback(6663)), 0);
  ASSERT_EQ(platform::start_listening(held.socket, 1), 0);
  const Case cases[] = {
      {"a bad line",
       "listen = 127.0.0.1:666\nroot = " + dir_.file("second") + "\nper-address-limit = 2x\n",
       configuration_ + ":3: per-address-limit: not a whole number from 1 to 1000000\n"},
      {"a missing folder", "root = " + dir_.file("none") + "\n",
       configuration_ + ":1: root " + dir_.file("none") + ": "},
      {"an address held elsewhere",
       "listen = 127.0.0.1:666\nlisten = 127.0.0.1:6663\nroot = " + dir_.file("first") + "\n",
       "Error bind 98: "},
      {"a wildcard in place of its specific address",
       "listen = 0.0.0.0:666\nroot = " + dir_.file("first") + "\n",
       "0.0.0.0:666 and 127.0.0.1:666 can't listen at once"},
      // Cut at the NUL, the line would name the second folder.
      {"a NUL in a value",
       "listen = 127.0.0.1:666\nroot = " + dir_.file("second") + '\0' +
           "x\nroot = " + dir_.file("first") + "\n",
       configuration_ + ":2: a control byte (0x00) in this line\n"},
      // Without it, the server would serve every file.
      {"the root line removed", "listen = 127.0.0.1:666\n",
       configuration_ +
           ": no 'root' line: name the folder to serve, or write root = / to serve every file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(reload(c.text, "Reload refused: " + c.refusal)) << server_->console();
    EXPECT_EQ(ask("a.txt", 'e'), "Answer:1");
  }
  EXPECT_EQ(server_->console().find("Listening on", server_->console().find("Reloading")),
            std::string::npos)
      << server_->console();
}

// [::] alone on its port takes IPv4 connections too; beside an IPv4 address it would take IPv6
// connections alone, which only a new socket can, and it can't be opened beside the one in force.
TEST_F(Reloads, RefusesToTurnTheIpv6WildcardIpv6OnlyAndKeepsItServingBoth) {
  const std::string root = "root = " + dir_.path() + "\n";
  ASSERT_NO_FATAL_FAILURE(start_configured("listen = [::]:6665\n" + root));
  ASSERT_TRUE(reload("listen = [::]:6665\nlisten = 127.0.0.2:6665\n" + root,
                     "Reload refused: [::]:6665 would take IPv6 connections alone, which its "
                     "socket in force can't change: restart the server to apply it\n"))
      << server_->console();
  EXPECT_EQ(ask_at(test_support::ipv4_loopback(6665), "a.txt", 'e'), "Answer:3");
  EXPECT_EQ(ask_at(test_support::ipv6_loopback(6665), "a.txt", 'e'), "Answer:3");
}

// 16 clients at once on an address that stays, through 10 reloads that change the folder and the
// limit and add and remove an address: no dialogue lost, none answered wrong.
TEST_F(Reloads, LoseNoDialogueUnderLoad) {
  ASSERT_NO_FATAL_FAILURE(start_configured(first()));
  test_support::ProgramResult load;
  std::thread running([&] {
    load = test_support::run_program(SYMBOL_LOAD_PATH,
                                     {"--concurrency", "16", "--requests", "20000", "b.txt", "b"});
  });
  size_t reloads = 0;
  for (int i = 0; i < 10; ++i) {
    const bool to_second = i % 2 == 0;
    EXPECT_TRUE(reload(to_second ? second(40) : first(),
                       to_second ? second_line(40) : "Listening on 127.0.0.1:666, serving"))
        << server_->console();
    ++reloads;
  }
  running.join();
  EXPECT_EQ(load.status, 0) << load.out << load.err;
  EXPECT_NE(load.out.find("Answer:3"), std::string::npos) << load.out;
  EXPECT_EQ(test_support::occurrences(server_->console(), "Reloading "), reloads);
  EXPECT_EQ(server_->console().find("Reload refused"), std::string::npos) << server_->console();
}

// Each signal does what the table says.
TEST_F(SymbolServer, HangUpReloadsWithAFileStopsWithoutOneAndStaysIgnoredUnderNohup) {
  // Without a file there is nothing to reload: the terminal has gone, and the server stops.
  ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGHUP), 0);
  EXPECT_EQ(server_->wait_for_exit(), 0);
  EXPECT_TRUE(server_->console().ends_with("Stopping: no client on line\nStopped\n"))
      << server_->console();

  // Started with it ignored, as nohup starts it, it stays ignored.
  ASSERT_NO_FATAL_FAILURE(restart_server("nohup.log", {.hang_up_ignored = true}));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGHUP), 0);
  }
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
  EXPECT_TRUE(server_->running());
  EXPECT_EQ(server_->console().find("Stopping"), std::string::npos) << server_->console();

  // With a file, a hang-up reloads it, and is never taken as a second signal to stop.
  const std::string file =
      dir_.write("server.conf", "per-address-limit = 9\nroot = " + dir_.path() + "\n");
  ASSERT_NO_FATAL_FAILURE(restart_server("reload.log", {.args = {"--config", file}}));
  ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGHUP), 0);
  EXPECT_TRUE(server_->wait_for_console("Reloading " + file +
                                        "\nListening on 0.0.0.0:666, serving the files beneath " +
                                        dir_.path() + ", at most 9 connections per address\n"))
      << server_->console();
  Client started;
  ASSERT_EQ(started.receive(filename_prompt.size()), filename_prompt);
  ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGTERM), 0);
  ASSERT_TRUE(server_->wait_for_console("Stopping: 1 client on line")) << server_->console();
  std::this_thread::sleep_for(platform::second_stop_signal_after * 3 / 2);
  ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGHUP), 0);
  started.send("05a.txt01e");
  EXPECT_EQ(started.receive_until_close(), std::string(symbol_prompt) + "Answer:3\n");
  EXPECT_EQ(server_->wait_for_exit(), 0);
  const std::string console = server_->console();
  EXPECT_TRUE(console.ends_with("Stopped\n")) << console;
  // A hang-up once the stop has begun reloads nothing.
  EXPECT_EQ(console.find("Reloading", console.find("Stopping")), std::string::npos) << console;
}

// A configuration file that is no regular file is refused at once by a start, a check and a reload
// alike: a FIFO without a writer would hold the open for ever (a reload's, and the stop with it),
// and a device such as /dev/null reads something else each time. The settings in force stay.
TEST_F(Reloads, RefusesAConfigurationFileThatIsNoRegularFileAtOnce) {
  const std::string fifo = dir_.file("fifo.conf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& file : {fifo, std::string("/dev/null")}) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(file + (check ? " --check" : " start"));
      std::vector<std::string> args = {"--config", file};
      if (check) args.emplace_back("--check");
      // A program that waits is ended by run_program, with another status.
      const test_support::ProgramResult result =
          test_support::run_program(SYMBOL_SERVER_PATH, args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "symbol-server: --config " + file + ": not a regular file\n");
    }
  }

  ASSERT_NO_FATAL_FAILURE(start_configured(first()));
  const size_t from = server_->console().size();
  std::filesystem::remove(configuration_);
  ASSERT_EQ(::mkfifo(configuration_.c_str(), 0600), 0);
  hang_up();
  EXPECT_TRUE(server_->wait_for_console(
      "Reload refused: symbol-server: --config " + configuration_ + ": not a regular file\n", from))
      << server_->console();
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:1");
}

// `timeout`, a terminal's Ctrl-C and a supervisor may signal the server and then its process group:
// two stop signals close together are one gentle stop, whichever they are.
TEST_F(SymbolServer, TwoStopSignalsCloseTogetherAreOneGentleStop) {
  const std::pair<int, int> pairs[] = {{SIGTERM, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
    ASSERT_NO_FATAL_FAILURE(
        restart_server("twice-" + std::to_string(first) + "-" + std::to_string(second) + ".log"));
    Client started;
    ASSERT_EQ(started.receive(filename_prompt.size()), filename_prompt);
    ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), first), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), second), 0);
    ASSERT_TRUE(server_->wait_for_console("Stopping: 1 client on line")) << server_->console();
    started.send("05a.txt01e");
    EXPECT_EQ(started.receive_until_close(), std::string(symbol_prompt) + "Answer:3\n");
    EXPECT_EQ(server_->wait_for_exit(), 0);
    EXPECT_TRUE(server_->console().ends_with("Stopped\n")) << server_->console();
  }
}

}  // namespace
