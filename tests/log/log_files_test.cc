// The log files of a server without a console: the time before every line, the day's file that
// each start continues, a new file at the size bound and at each new day, and the oldest removed by
// age and by total size, never by their number.
#include "log/log_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "log/console.h"
#include "platform/log_time.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace {

// The time before each line, where each 0 stands for any digit. (Matched by hand: <regex> draws
// warnings from inside the standard library in some builds.)
constexpr std::string_view stamp_shape = "0000-00-00 00:00:00.000 ";

bool is_stamp(std::string_view text) {
  if (text.size() != stamp_shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (stamp_shape[i] == '0' ? !digit : text[i] != stamp_shape[i]) return false;
  }
  return true;
}

// Whether `written` is exactly `lines`, each after a time stamp and before `end`.
bool is_stamped(std::string_view written, const std::vector<std::string_view>& lines,
                std::string_view end) {
  for (const std::string_view line : lines) {
    if (written.size() < stamp_shape.size() || !is_stamp(written.substr(0, stamp_shape.size()))) {
      return false;
    }
    written.remove_prefix(stamp_shape.size());
    if (!written.starts_with(line)) return false;
    written.remove_prefix(line.size());
    if (!written.starts_with(end)) return false;
    written.remove_prefix(end.size());
  }
  return written.empty();
}

// The files in `folder`.
std::vector<std::filesystem::path> files_in(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry);
  return files;
}

// The names of the files in `folder`, sorted.
std::vector<std::string> file_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& file : files_in(folder)) names.push_back(file.filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sends the log to files for the life of the object, and back to standard output after.
class LogInFiles {
 public:
  LogInFiles(const std::string& folder, logging::LogFileLimits limits,
             logging::LogClock clock = platform::log_time_stamp) {
    EXPECT_EQ(logging::send_log_to_files(folder, "test", limits, std::move(clock)), 0);
  }
  ~LogInFiles() { logging::send_log_to_standard_output(); }
};

// A clock the test sets, instead of waiting for the time it needs.
class TestClock {
 public:
  explicit TestClock(std::string now) : now_(std::move(now)) {}
  void set(std::string now) { now_ = std::move(now); }
  logging::LogClock clock() {
    return [this] { return now_; };
  }

 private:
  std::string now_;
};

// `lines` as a file holds them when each was written at `stamp`.
std::string stamped(std::string_view stamp, const std::vector<std::string>& lines) {
  const std::string end = test_support::with_native_line_ends("\n");
  std::string text;
  for (const std::string& line : lines) text += std::string(stamp) + line + end;
  return text;
}

// "line 01 of the log" and on, from `first` to `last`.
std::vector<std::string> numbered_lines(int first, int last) {
  std::vector<std::string> lines;
  for (int line = first; line <= last; ++line) {
    lines.push_back("line " + std::string(line < 10 ? "0" : "") + std::to_string(line) +
                    " of the log");
  }
  return lines;
}

constexpr std::string_view a_morning = "2026-12-16 09:00:00.000 ";

TEST(LogTimeStamp, IsTheLocalTimeToTheMillisecond) {
  const std::string stamp = platform::log_time_stamp();
  EXPECT_TRUE(is_stamp(stamp)) << stamp;
}

TEST(LogFiles, EveryLineStartsWithTheTimeTheEmptyOneToo) {
  test_support::TempDir dir;
  {
    LogInFiles log(dir.path(), logging::service_log_limits);
    logging::log_line("TCP SERVER DEMO\n");
    logging::log_line("Server:%s\n\n", "Answer:3");
    logging::HeldLogLines held;  // lines written together are stamped each
    logging::log_line("-disconnect\n");
    logging::log_line("No User on line\n");
  }
  // On the real clock: a run that crosses midnight writes two files, read here in turn.
  auto files = files_in(dir.path());
  std::sort(files.begin(), files.end());  // the day's number sorts them as written
  ASSERT_GE(files.size(), 1u);
  std::string written;
  for (const auto& file : files) {
    EXPECT_TRUE(file.filename().string().starts_with("test-")) << file;
    written += test_support::read_file(file.string());
  }
  const std::string end = test_support::with_native_line_ends("\n");
  EXPECT_TRUE(is_stamped(
      written, {"TCP SERVER DEMO", "Server:Answer:3", "", "-disconnect", "No User on line"}, end))
      << written;
}

// Every start goes on in the day's file: twelve starts, as a service that fails to start again
// and again makes, keep every line of each in one file.
TEST(LogFiles, EachStartContinuesTheDaysFile) {
  test_support::TempDir dir;
  TestClock clock{std::string(a_morning)};
  std::vector<std::string> lines;
  for (int start = 1; start <= 12; ++start) {
    LogInFiles log(dir.path(), logging::service_log_limits, clock.clock());
    lines.push_back("start " + std::to_string(start));
    logging::log_line("%s\n", lines.back().c_str());
  }
  EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"test-20261216-001.log"});
  EXPECT_EQ(test_support::read_file(dir.file("test-20261216-001.log")), stamped(a_morning, lines));
}

// With the size bound lowered, a file is full after three lines, and the day's next one begins; a
// start goes on in the last file while it has room, and begins the next when it has none.
TEST(LogFiles, ANewFileBeginsAtTheSizeBound) {
  test_support::TempDir dir;
  TestClock clock{std::string(a_morning)};
  const logging::LogFileLimits limits{.file_size = 100, .keep_days = 30, .keep_size = 1 << 20};
  const std::vector<int> lines_of_each_start = {7, 2, 1};  // the last one after a full file
  int line = 0;
  for (const int lines : lines_of_each_start) {
    LogInFiles log(dir.path(), limits, clock.clock());
    for (int i = 0; i < lines; ++i) logging::log_line("line %02d of the log\n", ++line);
  }
  struct File {
    const char* name;
    int first_line;
    int last_line;
  };
  const File files[] = {{"test-20261216-001.log", 1, 3},
                        {"test-20261216-002.log", 4, 6},
                        {"test-20261216-003.log", 7, 9},
                        {"test-20261216-004.log", 10, 10}};
  EXPECT_EQ(files_in(dir.path()).size(), std::size(files));
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(test_support::read_file(dir.file(file.name)),
              stamped(a_morning, numbered_lines(file.first_line, file.last_line)));
  }
}

// The first line of a new day begins that day's file, across the year's end too, and the names
// sort as the files were written. A line stamped before another thread's line of the new day goes
// on in the new day's file rather than open the old one again.
TEST(LogFiles, ANewFileBeginsWithEachNewDay) {
  test_support::TempDir dir;
  constexpr std::string_view last_moment = "2026-12-31 23:59:59.999 ";
  constexpr std::string_view new_year = "2027-01-01 00:00:00.000 ";
  TestClock clock{std::string(last_moment)};
  {
    LogInFiles log(dir.path(), logging::service_log_limits, clock.clock());
    logging::log_line("the year's last line\n");
    clock.set(std::string(new_year));
    logging::log_line("the new year's first line\n");
    clock.set(std::string(last_moment));
    logging::log_line("a line stamped before it\n");
  }
  EXPECT_EQ(file_names(dir.path()),
            (std::vector<std::string>{"test-20261231-001.log", "test-20270101-001.log"}));
  EXPECT_EQ(test_support::read_file(dir.file("test-20261231-001.log")),
            stamped(last_moment, {"the year's last line"}));
  EXPECT_EQ(test_support::read_file(dir.file("test-20270101-001.log")),
            stamped(new_year, {"the new year's first line"}) +
                stamped(last_moment, {"a line stamped before it"}));
}

// A service's log removes nothing before its settings say how much to keep (keep_log_files): a
// history they keep longer than the built-in 30 days survives the start. Then the files of a day
// more than the days kept before today go, those that earlier versions named by a start's time too,
// and again when a reload keeps fewer.
TEST(LogFiles, OldFilesAreRemovedByAgeOnceTheKeepingIsKnown) {
  struct File {
    const char* name;
    bool kept_90_days;  // with 90 days kept, as the settings ask
    bool kept_5_days;   // then with 5 days kept
  };
  const File files[] = {
      {"test-20261216-001.log", true, true},          // today's, which the start continues
      {"test-20261211-002.log", true, true},          // 5 days before
      {"test-20261210-001.log", true, false},         // 6 days before
      {"test-20261201-093000-250.log", true, false},  // a start's file, 15 days before
      {"test-20261115-003.log", true, false},         // 31 days before
      {"test-20260929-001.log", true, false},         // 78 days before
      {"test-20260917-001.log", true, false},         // 90 days before
      {"test-20260916-001.log", false, false},        // 91 days before
      {"test-20260916-093000-250.log", false, false},
      {"test-20251216-001.log", false, false},  // a year before
      {"test-20261217-001.log", true, true},    // a day ahead: the clock was put back
      {"test-20261399-001.log", true, true},    // no date: no age
      {"other-20200101-001.log", true, true},   // another log's
      {"test-notes.log", true, true},
  };
  test_support::TempDir dir;
  for (const File& file : files) dir.write(file.name, "an old line\n");
  TestClock clock{std::string(a_morning)};
  LogInFiles log(dir.path(), logging::service_log_limits, clock.clock());
  logging::log_line("a line of today\n");
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_TRUE(std::filesystem::exists(dir.file(file.name)));
  }
  logging::keep_log_files(90, logging::service_log_keep_mib);
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(std::filesystem::exists(dir.file(file.name)), file.kept_90_days);
  }
  logging::keep_log_files(5, logging::service_log_keep_mib);
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(std::filesystem::exists(dir.file(file.name)), file.kept_5_days);
  }
  EXPECT_EQ(test_support::read_file(dir.file("test-20261216-001.log")),
            "an old line\n" + stamped(a_morning, {"a line of today"}));
}

// Nor does it remove files beyond the built-in total before the settings say: 120 MiB of history,
// more than the built-in 100 MiB, stays whole under a setting of 500 MiB.
TEST(LogFiles, AHistoryOverTheBuiltInTotalSurvivesTheStartWithALargerSetting) {
  test_support::TempDir dir;
  constexpr std::uintmax_t sixty_mib = std::uintmax_t{60} << 20;
  dir.write_zeros("test-20261214-001.log", sixty_mib);
  dir.write_zeros("test-20261215-001.log", sixty_mib);
  TestClock clock{std::string(a_morning)};
  LogInFiles log(dir.path(), logging::service_log_limits, clock.clock());
  logging::log_line("a line of today\n");
  logging::keep_log_files(logging::service_log_keep_days, 500);
  EXPECT_EQ(file_names(dir.path()),
            (std::vector<std::string>{"test-20261214-001.log", "test-20261215-001.log",
                                      "test-20261216-001.log"}));
}

// With the bounds lowered, a file is full after three lines, and the files other than the current
// one must fit in what the total leaves beside a full current file, three hundred bytes: at the
// fourth file the oldest goes, and its lines with it.
TEST(LogFiles, OldFilesAreRemovedBeyondTheTotalSize) {
  test_support::TempDir dir;
  TestClock clock{std::string(a_morning)};
  {
    LogInFiles log(dir.path(), {.file_size = 100, .keep_days = 30, .keep_size = 400},
                   clock.clock());
    for (int line = 1; line <= 10; ++line) logging::log_line("line %02d of the log\n", line);
  }
  EXPECT_EQ(file_names(dir.path()),
            (std::vector<std::string>{"test-20261216-002.log", "test-20261216-003.log",
                                      "test-20261216-004.log"}));
  std::string kept;
  for (const auto& file : file_names(dir.path())) kept += test_support::read_file(dir.file(file));
  EXPECT_EQ(kept, stamped(a_morning, numbered_lines(4, 10)));
}

// The total the service's settings give later counts in MiB, and the oldest files go first: of
// two files of 2 MiB and a small one, both large ones must go to leave 3 MiB with room for a full
// current file (half of it, at so low a total).
TEST(LogFiles, KeepLogFilesRemovesTheOldestBeyondItsTotal) {
  test_support::TempDir dir;
  constexpr std::uintmax_t two_mib = std::uintmax_t{2} << 20;
  dir.write_zeros("test-20261210-001.log", two_mib);
  dir.write_zeros("test-20261212-001.log", two_mib);
  dir.write("test-20261214-001.log", "a small file\n");
  TestClock clock{std::string(a_morning)};
  LogInFiles log(dir.path(), logging::service_log_limits, clock.clock());
  EXPECT_EQ(files_in(dir.path()).size(), 4u);
  logging::keep_log_files(logging::service_log_keep_days, 3);
  EXPECT_EQ(file_names(dir.path()),
            (std::vector<std::string>{"test-20261214-001.log", "test-20261216-001.log"}));
}

// Many files are no reason to remove any: two files a day for the thirty days before today,
// within the limits, are all kept.
TEST(LogFiles, ManyFilesWithinTheLimitsAreAllKept) {
  test_support::TempDir dir;
  const std::chrono::sys_days today = std::chrono::year{2026} / std::chrono::December / 16;
  for (int back = 1; back <= 30; ++back) {
    const std::chrono::year_month_day day{today - std::chrono::days{back}};
    for (const int part : {1, 2}) {
      char name[64];
      std::snprintf(name, sizeof name, "test-%04d%02u%02u-%03d.log", static_cast<int>(day.year()),
                    static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), part);
      dir.write(name, "an old line\n");
    }
  }
  const std::size_t old_files = files_in(dir.path()).size();
  ASSERT_EQ(old_files, 60u);
  TestClock clock{std::string(a_morning)};
  LogInFiles log(dir.path(), logging::service_log_limits, clock.clock());
  logging::log_line("a line of today\n");
  EXPECT_EQ(files_in(dir.path()).size(), old_files + 1);
}

// Lines of many threads across many new files: each is written whole, once, in its file, and a
// thread's lines follow each other in the order of the files' names.
TEST(LogFiles, ManyThreadsAcrossNewFilesLoseNoLine) {
  test_support::TempDir dir;
  TestClock clock{std::string(a_morning)};
  constexpr int threads = 8;
  constexpr int lines_each = 250;
  {
    LogInFiles log(dir.path(), {.file_size = 2000, .keep_days = 30, .keep_size = 1 << 30},
                   clock.clock());
    std::vector<std::thread> writers;
    for (int thread = 0; thread < threads; ++thread) {
      writers.emplace_back([thread] {
        for (int line = 0; line < lines_each; ++line) {
          logging::log_line("thread %d line %03d\n", thread, line);
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  const std::vector<std::string> names = file_names(dir.path());
  EXPECT_GT(names.size(), 10u);
  std::string written;
  for (const std::string& name : names) written += test_support::read_file(dir.file(name));
  const std::string end = test_support::with_native_line_ends("\n");
  std::vector<int> next_line(threads, 0);
  for (std::size_t at = 0; at < written.size();) {
    const std::size_t line_end = written.find(end, at);
    ASSERT_NE(line_end, std::string::npos) << written.substr(at);
    const std::string line = written.substr(at, line_end - at);
    at = line_end + end.size();
    ASSERT_TRUE(line.starts_with(a_morning)) << line;
    int thread = -1;
    int number = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + a_morning.size(), "thread %d line %d", &thread, &number),
              2)
        << line;
    ASSERT_TRUE(thread >= 0 && thread < threads) << line;
    EXPECT_EQ(number, next_line[thread]) << line;
    next_line[thread] = number + 1;
  }
  EXPECT_EQ(next_line, std::vector<int>(threads, lines_each));
}

// Another program's files in the folder are never removed.
TEST(LogFiles, OnlyTheLogsOwnFilesAreRemoved) {
  test_support::TempDir dir;
  dir.write("notes.txt", "mine\n");
  dir.write("other-20000101-000000-000.log", "mine too\n");
  dir.write("other-20000101-001.log", "mine as well\n");
  {
    LogInFiles log(dir.path(), {.file_size = 10, .keep_days = 1, .keep_size = 20});
    for (int line = 1; line <= 5; ++line) logging::log_line("line %d\n", line);
  }
  EXPECT_EQ(files_in(dir.path()).size(), 4u);
  EXPECT_EQ(test_support::read_file(dir.file("notes.txt")), "mine\n");
}

}  // namespace
