// The real symbol-server with its console in systemd's journal: each line starts with its
// priority where JOURNAL_STREAM names the server's standard output (or standard error), and
// nowhere else.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "tests/e2e/raw_client.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/symbol_server_fixture.h"

namespace {

using test_support::Client;
using test_support::new_connect_line;
using test_support::ServerProcess;
using test_support::ServerSetup;
using test_support::SymbolServer;

// JOURNAL_STREAM as systemd sets it for the file at `path`: "DEVICE:INODE".
std::string journal_stream_of(const std::string& path) {
  struct stat file {};
  EXPECT_EQ(::stat(path.c_str(), &file), 0) << path;
  return "JOURNAL_STREAM=" + std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
}

// `text` with `prefix` at the start of each of its lines.
std::string each_line_prefixed(std::string_view text, std::string_view prefix) {
  std::string prefixed;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    prefixed += std::string(prefix) + std::string(text.substr(start, end - start));
    start = end;
  }
  return prefixed;
}

// Where JOURNAL_STREAM points the server: nowhere (no variable), at another file than its console,
// or at its console, as systemd does for a service whose output goes to the journal.
enum class JournalStream { none, another_file, console };

struct JournalCase {
  const char* name;
  JournalStream stream;
};

constexpr JournalCase journal_cases[] = {
    {"no JOURNAL_STREAM", JournalStream::none},
    {"JOURNAL_STREAM names another file", JournalStream::another_file},
    {"JOURNAL_STREAM names the console", JournalStream::console},
};

class JournalServer : public SymbolServer {
 protected:
  // A server setup whose console, the file `console_name`, JOURNAL_STREAM treats as `stream` says.
  ServerSetup setup_for(JournalStream stream, const std::string& console_name) {
    // The console file is made first, so that its inode can be named; the server's start opens it
    // again, truncated, keeping that inode.
    const std::string console = dir_.write(console_name, "");
    ServerSetup setup{.errors_to_console = true};
    if (stream == JournalStream::another_file) {
      setup.environment = {journal_stream_of(dir_.file("a.txt"))};
    } else if (stream == JournalStream::console) {
      setup.environment = {journal_stream_of(console)};
    }
    return setup;
  }
};

TEST_F(JournalServer, EachLineOfADialogueCarriesItsPriorityOnlyInTheJournal) {
  const std::string plain =
      "TCP SERVER DEMO\nListen...\n" + new_connect_line() +
      "1 user on-line\nWait 05 bytes...\nGet 5 bytes:a.txt\nWait 01 byte(s)...\nGet char:e\n"
      "(Server): file:a.txt, symbols = 3\nServer:Answer:3\n\n-disconnect\nNo User on line\n";
  for (const JournalCase& c : journal_cases) {
    SCOPED_TRACE(c.name);
    const std::string console_name = std::string("dialogue-") + std::to_string(&c - journal_cases);
    ASSERT_NO_FATAL_FAILURE(restart_server(console_name, setup_for(c.stream, console_name)));
    {
      Client client;
      ASSERT_TRUE(client.connected());
      EXPECT_EQ(client.receive(34), test_support::filename_prompt);
      client.send("05a.txt");
      EXPECT_EQ(client.receive(28), test_support::symbol_prompt);
      client.send("01e");
      EXPECT_EQ(client.receive_until_close(), "Answer:3\n");
    }
    ASSERT_TRUE(server_->wait_for_console("No User on line\n")) << server_->console_written();
    // Held lines too (a dialogue's steps between two waits go in one write) each start with it.
    EXPECT_EQ(server_->console_written(),
              c.stream == JournalStream::console ? each_line_prefixed(plain, "<6>") : plain);
  }
}

// This fixture's server holds port 666: a second one fails at its bind, says why on standard
// error, and in the journal both its lines are errors.
TEST_F(JournalServer, AFailedStartIsAnErrorInTheJournalOnStandardOutputAndStandardError) {
  std::string plain;
  for (const JournalCase& c : journal_cases) {
    SCOPED_TRACE(c.name);
    const std::string console_name = std::string("second-") + std::to_string(&c - journal_cases);
    ServerProcess second(dir_.path(), dir_.file(console_name), setup_for(c.stream, console_name));
    EXPECT_EQ(second.wait_for_exit(), 255);
    const std::string console = second.console_written();
    if (c.stream == JournalStream::none) {
      // "TCP SERVER DEMO", "Error bind N", and the explanation from standard error.
      plain = console;
      ASSERT_TRUE(plain.starts_with("TCP SERVER DEMO\nError bind ")) << plain;
      ASSERT_EQ(std::count(plain.begin(), plain.end(), '\n'), 3) << plain;
      EXPECT_NE(plain.find("\nsymbol-server: "), std::string::npos) << plain;
    } else if (c.stream == JournalStream::another_file) {
      EXPECT_EQ(console, plain);
    } else {
      const size_t banner_end = plain.find('\n') + 1;
      EXPECT_EQ(console, "<6>" + plain.substr(0, banner_end) +
                             each_line_prefixed(plain.substr(banner_end), "<3>"));
    }
  }
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
}

}  // namespace
