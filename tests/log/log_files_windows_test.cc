// The log files beside another program that holds one of them open: Windows neither removes nor
// opens a file whose holder did not share that with others, and the log goes on regardless.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log/console.h"
#include "log/log_files.h"
#include "tests/support/temp_dir.h"

namespace {

// Holds `path` open, as a reader or editor might, sharing only what `share` says, for the life of
// the object.
class HeldFile {
 public:
  HeldFile(const std::string& path, DWORD share)
      : handle_(::CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ, share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << ::GetLastError();
  }
  ~HeldFile() { close(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// An old file held without the right to delete it stays until it is let go, and is removed at the
// next try; the day's file held for its holder alone is passed over for the day's next.
TEST(LogFiles, FilesAnotherProgramHoldsAreTolerated) {
  test_support::TempDir dir;
  const std::string old_file = dir.write("test-20261001-001.log", "an old line\n");
  const std::string todays_file = dir.write("test-20261216-001.log", "a line of today\n");
  HeldFile old_held(old_file, FILE_SHARE_READ | FILE_SHARE_WRITE);
  HeldFile todays_held(todays_file, 0);
  const logging::LogClock clock = [] { return std::string("2026-12-16 09:00:00.000 "); };
  ASSERT_EQ(logging::send_log_to_files(dir.path(), "test", logging::service_log_limits, clock), 0);
  logging::log_line("the log goes on\n");
  // The service's settings give the keeping: the old file is tried, and stays while held.
  logging::keep_log_files(logging::service_log_keep_days, logging::service_log_keep_mib);
  EXPECT_TRUE(std::filesystem::exists(old_file));
  EXPECT_EQ(test_support::read_file(dir.file("test-20261216-002.log")),
            "2026-12-16 09:00:00.000 the log goes on\r\n");
  old_held.close();
  logging::keep_log_files(logging::service_log_keep_days, logging::service_log_keep_mib);
  EXPECT_FALSE(std::filesystem::exists(old_file));
  logging::send_log_to_standard_output();
}

}  // namespace
