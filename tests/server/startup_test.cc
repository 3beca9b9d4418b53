// What settings refused at start tell a service's log files: the reasons the console program
// prints on standard error, which goes nowhere in a service.
#include "server/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log/log_files.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(RefusedSettings, TheirReasonsGoToTheLogFilesToo) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir.file("log"));
  const std::string root = dir.file("no-such-folder");
  const server::SettingsOrErrors read =
      server::read_settings({.options = {{server::setting_named("root"), root}}});
  ASSERT_FALSE(read);
  ASSERT_EQ(logging::send_log_to_files(dir.file("log"), "test", logging::service_log_limits), 0);
  server::report_settings_errors(read.errors);
  logging::send_log_to_standard_output();
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(dir.file("log"))) {
    log += test_support::read_file(file.path().string());
  }
  EXPECT_NE(log.find(" symbol-server: --root " + root + ": "), std::string::npos) << log;
}

}  // namespace
