// The server's settings from its configuration file and its options together: listen lines add up,
// --listen replaces them, the file a service reads by default gives way to --config, and the log's
// limits take whole numbers within their bounds alone.
#include "server/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> listen_texts(const server::ServerOptions& options) {
  std::vector<std::string> texts;
  for (const platform::Endpoint& endpoint : options.listen) {
    texts.push_back(platform::endpoint_text(endpoint));
  }
  return texts;
}

server::CommandLine read(const std::vector<std::string>& arguments,
                         std::string_view default_file = {}) {
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  return server::read_command_line(views, default_file);
}

TEST(ServerCommandLine, ListenLinesAddUpAndListenOptionsReplaceThem) {
  const test_support::TempDir dir;
  const std::string file =
      dir.write("server.conf", "listen = 0.0.0.0\nlisten = [::]:666\nper-address-limit = 4\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> listen;
  };
  const Case cases[] = {
      {"the file's", {"--config", file}, {"0.0.0.0:666", "[::]:666"}},
      {"the options'",
       {"--config", file, "--listen", "127.0.0.1:7", "--listen=[::1]:7"},
       {"127.0.0.1:7", "[::1]:7"}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const server::CommandLine command_line = read(c.arguments);
    ASSERT_EQ(command_line.request, server::Request::serve) << command_line.error;
    EXPECT_EQ(listen_texts(command_line.options), c.listen);
    EXPECT_EQ(command_line.options.any_given(), !c.arguments.empty());
  }
  const server::CommandLine twice = read({"--listen", "[::1]", "--listen", "[::1]:666"});
  EXPECT_EQ(twice.request, server::Request::refuse);
  EXPECT_EQ(twice.error, "symbol-server: --listen [::1]:666: [::1]:666 is listed already");
}

TEST(ServerCommandLine, ReadsTheDefaultFileUnlessConfigNamesAnother) {
  const test_support::TempDir dir;
  const std::string by_default = dir.write("default.conf", "per-address-limit = 2\n");
  const std::string named = dir.write("named.conf", "per-address-limit = 3\n");

  server::CommandLine command_line = read({}, by_default);
  EXPECT_EQ(command_line.options.per_address_limit, 2);
  EXPECT_EQ(command_line.configuration_file, by_default);

  command_line = read({"--config", named}, by_default);
  EXPECT_EQ(command_line.options.per_address_limit, 3);
  EXPECT_EQ(command_line.configuration_file, named);

  command_line = read({"--per-address-limit", "5"}, by_default);
  EXPECT_EQ(command_line.options.per_address_limit, 5);

  // A default file that is missing refuses the start: a service must not run unconfined.
  const std::string missing = dir.file("missing.conf");
  command_line = read({}, missing);
  EXPECT_EQ(command_line.request, server::Request::refuse);
  EXPECT_EQ(command_line.error, "symbol-server: configuration file " + missing + ": can't be read");
}

TEST(ServerCommandLine, LogLimitsFromTheFileAndTheOptions) {
  const test_support::TempDir dir;
  const std::string file = dir.write("server.conf", "log-keep-days = 7\nlog-keep-mib = 50\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int days;
    int mib;
  };
  const Case cases[] = {
      {"none", {}, 30, 100},
      {"the file's", {"--config", file}, 7, 50},
      {"the option's over the file's", {"--config", file, "--log-keep-days=3650"}, 3650, 50},
      {"the options' bounds", {"--log-keep-days", "1", "--log-keep-mib", "1048576"}, 1, 1048576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const server::CommandLine command_line = read(c.arguments);
    ASSERT_EQ(command_line.request, server::Request::serve) << command_line.error;
    EXPECT_EQ(command_line.options.log_keep_days, c.days);
    EXPECT_EQ(command_line.options.log_keep_mib, c.mib);
    EXPECT_FALSE(command_line.options.any_given());  // where it listens and what it serves: as ever
  }
}

TEST(ServerCommandLine, RefusesLogLimitsItCantTake) {
  const test_support::TempDir dir;
  struct Case {
    std::vector<std::string> arguments;
    std::string configuration;  // the file's text, when there is one
    std::string error;          // after the file's name and a colon, for a line of it
  };
  const std::string days_bound = "not a whole number from 1 to 3650";
  const std::string mib_bound = "not a whole number from 1 to 1048576";
  const Case cases[] = {
      {{"--log-keep-days", "0"}, "", "symbol-server: --log-keep-days 0: " + days_bound},
      {{"--log-keep-days", "3651"}, "", "symbol-server: --log-keep-days 3651: " + days_bound},
      {{"--log-keep-mib=1048577"}, "", "symbol-server: --log-keep-mib 1048577: " + mib_bound},
      {{"--log-keep-mib", "-1"}, "", "symbol-server: --log-keep-mib -1: " + mib_bound},
      {{"--log-keep-mib", "1", "--log-keep-mib", "2"},
       "",
       "symbol-server: a second '--log-keep-mib' (symbol-server --help lists the options)"},
      {{}, "log-keep-days = 30d\n", "1: log-keep-days: " + days_bound},
      {{}, "log-keep-days = 1.5\n", "1: log-keep-days: " + days_bound},
      {{}, "log-keep-mib =\n", "1: log-keep-mib: " + mib_bound},
      {{}, "log-keep-mib = 99999999999\n", "1: log-keep-mib: " + mib_bound},
      {{}, "log-keep-mib = 100\nlog-keep-mib = 200\n", "2: a second 'log-keep-mib'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> arguments = c.arguments;
    std::string error = c.error;
    if (!c.configuration.empty()) {
      const std::string file = dir.write("server.conf", c.configuration);
      arguments = {"--config", file};
      error = file + ":" + c.error;
    }
    const server::CommandLine command_line = read(arguments);
    EXPECT_EQ(command_line.request, server::Request::refuse);
    EXPECT_EQ(command_line.error, error);
  }
}

}  // namespace
