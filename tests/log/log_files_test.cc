// The log files of a server without a console: the time before every line, and a bounded number
// of files, the oldest removed.
#include "log/log_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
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

// Sends the log to files for the life of the object, and back to standard output after.
class LogInFiles {
 public:
  LogInFiles(const std::string& folder, logging::LogFileLimits limits) {
    EXPECT_EQ(logging::send_log_to_files(folder, "test", limits), 0);
  }
  ~LogInFiles() { logging::send_log_to_standard_output(); }
};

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
  const auto files = files_in(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("test-"));
  const std::string end = test_support::with_native_line_ends("\n");
  const std::string written = test_support::read_file(files[0].string());
  EXPECT_TRUE(is_stamped(
      written, {"TCP SERVER DEMO", "Server:Answer:3", "", "-disconnect", "No User on line"}, end))
      << written;
}

// With the bounds lowered, a file is full after two lines and three are kept: after ten lines the
// oldest files are gone, and the newest holds the last line.
TEST(LogFiles, OldFilesAreRemovedBeyondTheCount) {
  test_support::TempDir dir;
  {
    LogInFiles log(dir.path(), {.file_size = 60, .kept_files = 3});
    for (int line = 1; line <= 10; ++line) logging::log_line("line %02d of the log\n", line);
  }
  const auto files = files_in(dir.path());
  ASSERT_EQ(files.size(), 3u);
  std::string kept;
  for (const auto& file : files) kept += test_support::read_file(file.string());
  for (const char* line : {"line 05", "line 06", "line 07", "line 08", "line 09", "line 10"}) {
    EXPECT_NE(kept.find(line), std::string::npos) << line << " is gone: " << kept;
  }
  EXPECT_EQ(kept.find("line 04"), std::string::npos) << kept;
}

// Another program's files in the folder are never removed.
TEST(LogFiles, OnlyTheLogsOwnFilesAreRemoved) {
  test_support::TempDir dir;
  dir.write("notes.txt", "mine\n");
  dir.write("other-20000101-000000-000.log", "mine too\n");
  {
    LogInFiles log(dir.path(), {.file_size = 10, .kept_files = 1});
    for (int line = 1; line <= 5; ++line) logging::log_line("line %d\n", line);
  }
  EXPECT_EQ(files_in(dir.path()).size(), 3u);
  EXPECT_EQ(test_support::read_file(dir.file("notes.txt")), "mine\n");
}

}  // namespace
