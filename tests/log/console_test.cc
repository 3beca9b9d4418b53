// The console log: lines written whole, lines held for a moment, and the priorities the journal
// reads at their start.
#include "log/console.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/console_capture.h"
#include "tests/support/system.h"

namespace {

// While alive, log lines start with their priority, as they do where standard output is the
// journal.
class JournalPriorities {
 public:
  JournalPriorities() : before_(logging::console_priorities()) {
    logging::set_console_priorities(true);
  }
  ~JournalPriorities() { logging::set_console_priorities(before_); }
  JournalPriorities(const JournalPriorities&) = delete;
  JournalPriorities& operator=(const JournalPriorities&) = delete;

 private:
  bool before_;
};

TEST(LogLine, WritesShortAndLongLinesWhole) {
  const std::string long_field(5000, 'n');
  test_support::ConsoleCapture console;
  logging::log_line("Get %d bytes:%s\n", 5, "a.txt");
  logging::log_line("(Server): file:%s, symbols = %d\n", long_field.c_str(), 7);
  EXPECT_EQ(console.written(),
            test_support::with_native_line_ends("Get 5 bytes:a.txt\n(Server): file:" + long_field +
                                                ", symbols = 7\n"));
}

TEST(HeldLogLines, HoldsTheThreadsLinesUntilWrittenInTheirOrder) {
  test_support::ConsoleCapture console;
  const auto written = [&console] { return console.text(); };
  {
    logging::HeldLogLines held;
    logging::log_line("Wait %s bytes...\n", "05");
    logging::log_line("Get %d bytes:%s\n", 5, "a.txt");
    EXPECT_EQ(written(), "");
    logging::write_held_log_lines();
    EXPECT_EQ(written(), "Wait 05 bytes...\nGet 5 bytes:a.txt\n");
    logging::write_held_log_lines();  // nothing held: nothing written
    logging::log_line("-disconnect\n");
    EXPECT_EQ(written(), "Wait 05 bytes...\nGet 5 bytes:a.txt\n");
  }
  EXPECT_EQ(written(), "Wait 05 bytes...\nGet 5 bytes:a.txt\n-disconnect\n");
  logging::log_line("No User on line\n");  // held no more: written at once
  EXPECT_EQ(written(), "Wait 05 bytes...\nGet 5 bytes:a.txt\n-disconnect\nNo User on line\n");
}

TEST(HeldLogLines, WritesWhatItHoldsBeforeALineThatNoLongerFits) {
  // 100-byte lines: the 41st no longer fits beside 40 in 4096 bytes; a line longer than the room
  // itself is written at once, after the lines held before it.
  const std::string line(99, 'l');
  const std::string too_long(logging::held_lines_room + 10, 'x');
  test_support::ConsoleCapture console;
  std::string expected;
  {
    logging::HeldLogLines held;
    for (int i = 0; i < 40; ++i) {
      logging::log_line("%s\n", line.c_str());
      expected += line + "\n";
    }
    EXPECT_EQ(console.text(), "");
    logging::log_line("%s\n", line.c_str());
    EXPECT_EQ(console.text(), expected);
    expected += line + "\n";
    logging::log_line("%s\n", too_long.c_str());
    expected += too_long + "\n";
    EXPECT_EQ(console.text(), expected);
  }
  EXPECT_EQ(console.text(), expected);
}

TEST(HeldLogLines, HoldsOnlyItsOwnThreadsLinesAndASecondHoldComesAfterTheFirst) {
  test_support::ConsoleCapture console;
  {
    logging::HeldLogLines held;
    logging::log_line("held\n");
    std::thread([] { logging::log_line("other thread\n"); }).join();
    EXPECT_EQ(console.text(), "other thread\n");
    {
      logging::HeldLogLines inner;  // writes what the first holds, then holds in its place
      EXPECT_EQ(console.text(), "other thread\nheld\n");
      logging::log_line("inner\n");
      EXPECT_EQ(console.text(), "other thread\nheld\n");
    }
    EXPECT_EQ(console.text(), "other thread\nheld\ninner\n");
    logging::log_line("outer again\n");
    EXPECT_EQ(console.text(), "other thread\nheld\ninner\n");
  }
  EXPECT_EQ(console.text(), "other thread\nheld\ninner\nouter again\n");
}

TEST(LogLine, StartsEachLineWithItsPriorityOnlyForTheJournal) {
  const std::string long_field(5000, 'n');
  const auto log_each_priority = [&long_field] {
    logging::log_line("Listen...\n");
    logging::log_line_at(logging::Priority::error, "Error accept %d\n", 24);
    logging::log_line_at(logging::Priority::warning, "Cut at the stop: [%s]\n", "127.0.0.1");
    logging::log_line("Server:%s\n", "Answer:3\n");  // two lines in one call
    logging::log_line_at(logging::Priority::error, "Error %s\n", long_field.c_str());
  };
  const std::string plain =
      "Listen...\nError accept 24\nCut at the stop: [127.0.0.1]\n"
      "Server:Answer:3\n\nError " +
      long_field + "\n";
  test_support::ConsoleCapture console;
  log_each_priority();
  EXPECT_EQ(console.written(), test_support::with_native_line_ends(plain));
  {
    JournalPriorities journal;
    log_each_priority();
  }
  EXPECT_EQ(console.written(), test_support::with_native_line_ends(
                                   plain +
                                   "<6>Listen...\n<3>Error accept 24\n<4>Cut at the stop: "
                                   "[127.0.0.1]\n<6>Server:Answer:3\n<6>\n<3>Error " +
                                   long_field + "\n"));
}

// Held lines go out in one write; each carries its own priority, a line held after one that no
// longer fitted too.
TEST(HeldLogLines, EachHeldLineCarriesItsOwnPriorityForTheJournal) {
  const std::string too_long(logging::held_lines_room + 10, 'x');
  test_support::ConsoleCapture console;
  JournalPriorities journal;
  {
    logging::HeldLogLines held;
    logging::log_line("Wait %s bytes...\n", "05");
    logging::log_line_at(logging::Priority::error, "Error wait bound %d\n", 22);
    logging::log_line("Get %d bytes:%s\n", 5, "a.txt");
    EXPECT_EQ(console.text(), "");
    logging::log_line("%s\n", too_long.c_str());
    logging::log_line_at(logging::Priority::warning, "Refused [%s]\n", "::1");
    EXPECT_EQ(
        console.text(),
        "<6>Wait 05 bytes...\n<3>Error wait bound 22\n<6>Get 5 bytes:a.txt\n<6>" + too_long + "\n");
  }
  EXPECT_EQ(console.text(),
            "<6>Wait 05 bytes...\n<3>Error wait bound 22\n<6>Get 5 bytes:a.txt\n<6>" + too_long +
                "\n<4>Refused [::1]\n");
}

}  // namespace
