// What a start-up failure tells a service's log files: the explanation the console program prints
// on standard error, which goes nowhere in a service.
#include "server/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log/log_files.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(StartupFailure, ItsExplanationGoesToTheLogFilesToo) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir.file("log"));
  server::ServerOptions options;
  options.root = dir.file("no-such-folder");
  options.root_given_by = "--root";
  server::ServedFiles served;
  ASSERT_EQ(logging::send_log_to_files(dir.file("log"), "test", logging::service_log_limits), 0);
  EXPECT_NE(server::open_served_files(options, served), 0);
  logging::send_log_to_standard_output();
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(dir.file("log"))) {
    log += test_support::read_file(file.path().string());
  }
  EXPECT_NE(log.find(" symbol-server: --root " + options.root + ": "), std::string::npos) << log;
}

}  // namespace
