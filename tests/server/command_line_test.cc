// The server's settings from its configuration file and its options together: listen lines add up,
// --listen replaces them, the file a service reads by default gives way to --config, the log's
// limits take whole numbers within their bounds alone, clashing listen addresses are refused,
// every error is found with its place, and --help lists the settings' table.
#include "server/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.h"
#include "server/settings.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> listen_texts(const server::ServerOptions& options) {
  std::vector<std::string> texts;
  for (const platform::Endpoint& endpoint : options.listen) {
    texts.push_back(platform::endpoint_text(endpoint));
  }
  return texts;
}

// What the server takes from `arguments`: the command line, then the settings it gives.
struct Read {
  server::Request request = server::Request::serve;
  std::string error{};  // the command line's, or every error of the settings, a line each
  server::ServerOptions options{};
  std::string configuration_file{};
};

Read read(const std::vector<std::string>& arguments, std::string_view default_file = {}) {
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  const server::CommandLine command_line = server::read_command_line(views);
  if (command_line.request != server::Request::serve) {
    return {.request = command_line.request, .error = command_line.error};
  }
  server::SettingsOrErrors settings = server::read_settings(command_line.settings, default_file);
  Read read{.options = settings.settings.options,
            .configuration_file = settings.settings.configuration_file};
  for (const std::string& error : settings.errors) {
    read.request = server::Request::refuse;
    read.error += (read.error.empty() ? "" : "\n") + error;
  }
  return read;
}

// The error of a configuration file without a root line, after the file's name.
std::string no_root_line() {
  return ": no 'root' line: name the folder to serve, or write root = " +
         std::string(test_support::every_file_root()) + " to serve every file";
}

TEST(ServerCommandLine, ListenLinesAddUpAndListenOptionsReplaceThem) {
  const test_support::TempDir dir;
  const std::string file = dir.write(
      "server.conf",
      "listen = 0.0.0.0\nlisten = [::]:666\nper-address-limit = 4\nroot = " + dir.path() + "\n");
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
    const Read command_line = read(c.arguments);
    ASSERT_EQ(command_line.request, server::Request::serve) << command_line.error;
    EXPECT_EQ(listen_texts(command_line.options), c.listen);
    EXPECT_EQ(command_line.options.any_given(), !c.arguments.empty());
  }
  const Read twice = read({"--listen", "[::1]", "--listen", "[::1]:666"});
  EXPECT_EQ(twice.request, server::Request::refuse);
  EXPECT_EQ(twice.error, "symbol-server: --listen [::1]:666: [::1]:666 is listed already");
}

TEST(ServerCommandLine, ReadsTheDefaultFileUnlessConfigNamesAnother) {
  const test_support::TempDir dir;
  const std::string by_default = dir.write("default.conf", "per-address-limit = 2\n");
  const std::string named = dir.write("named.conf", "per-address-limit = 3\n");

  Read command_line = read({}, by_default);
  EXPECT_EQ(command_line.options.per_address_limit, 2);
  EXPECT_EQ(command_line.configuration_file, by_default);

  command_line = read({"--config", named}, by_default);
  EXPECT_EQ(command_line.options.per_address_limit, 3);
  EXPECT_EQ(command_line.configuration_file, named);

  command_line = read({"--per-address-limit", "5"}, by_default);
  EXPECT_EQ(command_line.options.per_address_limit, 5);

  // A default file that is missing, or no regular file, refuses the start: a service must not run
  // unconfined.
  const std::string missing = dir.file("missing.conf");
  command_line = read({}, missing);
  EXPECT_EQ(command_line.request, server::Request::refuse);
  EXPECT_EQ(command_line.error,
            "symbol-server: configuration file " + missing + ": can't be read (" +
                platform::describe_system_error(test_support::file_not_found_error()) + ")");
  const std::string device = test_support::null_device_name();
  command_line = read({}, device);
  EXPECT_EQ(command_line.request, server::Request::refuse);
  EXPECT_EQ(command_line.error,
            "symbol-server: configuration file " + device + ": not a regular file");
}

// A configuration file that can't be read, or is no regular file, refuses the start, and says why.
TEST(ServerCommandLine, SaysWhyTheConfigurationFileCantBeRead) {
  const test_support::TempDir dir;
  std::filesystem::create_directory(dir.file("folder.conf"));
  struct Case {
    const char* name;
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", dir.file("missing.conf"),
       "can't be read (" + platform::describe_system_error(test_support::file_not_found_error()) +
           ")"},
      {"a folder", dir.file("folder.conf"), "can't be read (it is a folder)"},
      // Whose reading could wait for ever, or read something else each time.
      {"a device", test_support::null_device_name(), "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read refused = read({"--config", c.file});
    EXPECT_EQ(refused.request, server::Request::refuse);
    EXPECT_EQ(refused.error, "symbol-server: --config " + c.file + ": " + c.reason);
  }
}

TEST(ServerCommandLine, SaysAConfigurationFileWithoutReadPermissionCantBeRead) {
  const test_support::TempDir dir;
  const std::string unreadable = dir.write("unreadable.conf", "per-address-limit = 4\n");
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  if (std::ifstream(unreadable).is_open()) {
    std::filesystem::permissions(unreadable, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "permissions don't stop this account reading a file (root, or Windows)";
  }
  const Read refused = read({"--config", unreadable});
  std::filesystem::permissions(unreadable, std::filesystem::perms::owner_all);
  EXPECT_EQ(refused.request, server::Request::refuse);
  EXPECT_EQ(refused.error,
            "symbol-server: --config " + unreadable + ": can't be read (" +
                platform::describe_system_error(test_support::access_denied_error()) + ")");
}

TEST(ServerCommandLine, LogLimitsFromTheFileAndTheOptions) {
  const test_support::TempDir dir;
  const std::string file =
      dir.write("server.conf", "log-keep-days = 7\nlog-keep-mib = 50\nroot = " + dir.path() + "\n");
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
    const Read command_line = read(c.arguments);
    ASSERT_EQ(command_line.request, server::Request::serve) << command_line.error;
    EXPECT_EQ(command_line.options.log_keep_days, c.days);
    EXPECT_EQ(command_line.options.log_keep_mib, c.mib);
    // Where it listens and what it serves: as the root line alone says.
    EXPECT_EQ(command_line.options.any_given(), !command_line.options.root.empty());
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
      const std::string file =
          dir.write("server.conf", c.configuration + "root = " + dir.path() + "\n");
      arguments = {"--config", file};
      error = file + ":" + c.error;
    }
    const Read command_line = read(arguments);
    EXPECT_EQ(command_line.request, server::Request::refuse);
    EXPECT_EQ(command_line.error, error);
  }
}

// A check and a reload must show every mistake at once, each where it was made: the file's lines
// in their order, then the options, then the served folder.
TEST(ServerSettings, FindsEveryErrorWithItsPlace) {
  const test_support::TempDir dir;
  const std::string missing = dir.file("no-such-folder");
  const std::string file = dir.write("server.conf",
                                     "listen = 1.2.3\n"
                                     "# a comment\n"
                                     "roots = /srv\n"
                                     "root = " +
                                         missing +
                                         "\n"
                                         "listen = 0.0.0.0:7000\n"
                                         "listen = 127.0.0.1:7000\n"
                                         "per-address-limit = 2\n"
                                         "per-address-limit = 3\n");
  const Read read_all = read({"--config", file, "--log-keep-days", "0"});
  EXPECT_EQ(read_all.request, server::Request::refuse);
  const std::vector<std::string> starts = {
      file + ":1: listen: '1.2.3' is not an IPv4 address",
      file + ":3: unknown setting 'roots'",
      file +
          ":6: listen: 127.0.0.1:7000 clashes with line 5 (0.0.0.0:7000, which takes that port on "
          "every IPv4 address)",
      file + ":8: a second 'per-address-limit'",
      "symbol-server: --log-keep-days 0: not a whole number from 1 to 3650",
      file + ":4: root " + missing + ": ",
  };
  size_t at = 0;
  for (const std::string& start : starts) {
    SCOPED_TRACE(start);
    ASSERT_EQ(read_all.error.compare(at, start.size(), start), 0) << read_all.error;
    at = read_all.error.find('\n', at);
    at = at == std::string::npos ? read_all.error.size() : at + 1;
  }
  EXPECT_EQ(at, read_all.error.size()) << read_all.error;
}

// A configuration file says what it serves: one without a root line is refused, whether --config
// or the service's default names it, unless --root gives the folder beside it; with no file at all
// the server serves as it always has.
TEST(ServerSettings, RefusesAConfigurationFileWithoutARootLineUnlessRootIsGiven) {
  const test_support::TempDir dir;
  const std::string empty = dir.write("empty.conf", "");
  const std::string commented =
      dir.write("commented.conf", "# root = /srv\nper-address-limit = 2\n");
  for (const std::string& file : {empty, commented}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(read({"--config", file}).error, file + no_root_line());
    EXPECT_EQ(read({}, file).error, file + no_root_line());
    const Read with_root = read({"--config", file, "--root", dir.path()});
    EXPECT_EQ(with_root.request, server::Request::serve) << with_root.error;
    EXPECT_EQ(with_root.options.root, dir.path());
  }
  const Read none = read({});
  EXPECT_EQ(none.request, server::Request::serve) << none.error;
  EXPECT_EQ(none.options.root, "");
}

// A control byte is never part of a setting: a NUL would cut a root short, a wider folder than
// meant. Each line that holds one is refused, a comment too, and the lines after it are read on;
// a tab and a CR that ends a line (Windows' CR LF) are taken.
TEST(ServerSettings, RefusesAControlByteAnywhereInALineAndReadsOn) {
  using namespace std::string_literals;
  const std::string text =
      "# a comment that rings \a\n"
      "root = /srv/c\0srv\n"s
      "listen = 127.0.0.1:7\x7F\n"
      "per-address-limit\t=\t4\r\n"
      "log-keep-days = 3\r5\n"
      "\r\n"
      "\x1B[2Jroot = /\n"
      "roots = /srv\n"
      "log-keep-mib = 9\r";
  server::ServerOptions options;
  const std::vector<std::string> errors = server::read_configuration("f.conf", text, options);
  const std::vector<std::string> expected = {
      "f.conf:1: a control byte (0x07) in this line",
      "f.conf:2: a control byte (0x00) in this line",
      "f.conf:3: a control byte (0x7F) in this line",
      "f.conf:5: a control byte (0x0D) in this line",
      "f.conf:7: a control byte (0x1B) in this line",
      "f.conf:8: unknown setting 'roots'",
      "f.conf" + no_root_line(),  // neither root line was taken
  };
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(options.root, "");
  EXPECT_TRUE(options.listen.empty());
  EXPECT_EQ(options.per_address_limit, 4);
  EXPECT_EQ(options.log_keep_days, logging::service_log_keep_days);
  EXPECT_EQ(options.log_keep_mib, 9);
}

// A file saved as UTF-16 (Notepad's "Unicode", in either byte order) gets one error that says so,
// not an unknown setting of raw bytes for each line.
TEST(ServerSettings, RefusesAFileSavedAsUtf16WithOneError) {
  using namespace std::string_literals;
  for (const std::string& text :
       {"\xFF\xFEr\0o\0o\0t\0 \0=\0 \0.\0\r\0\n\0"s, "\xFE\xFF\0r\0o\0o\0t\0 \0=\0 \0.\0\r\0\n"s}) {
    server::ServerOptions options;
    EXPECT_EQ(server::read_configuration("f.conf", text, options),
              std::vector<std::string>{"f.conf: saved as UTF-16: save it as UTF-8"});
    EXPECT_EQ(options.root, "");
  }
}

// The settings ready to serve: the served folder open, and the words the start's log and a check
// use for them.
TEST(ServerSettings, OpensTheServedFolderAndSaysWhatIsInForce) {
  const test_support::TempDir dir;
  std::filesystem::create_directory(dir.file("served"));
  struct Case {
    const char* name;
    server::SettingsSource source;
    std::string text;  // after "Listening on "; FOLDER for the served folder's path
  };
  const Case cases[] = {
      {"none", {}, "0.0.0.0:666"},
      {"all",
       {.options = {{server::setting_named("root"), dir.file("served")},
                    {server::setting_named("per-address-limit"), "3"},
                    {server::setting_named("listen"), "127.0.0.1:6666"},
                    {server::setting_named("listen"), "[::]:6666"}}},
       "127.0.0.1:6666 and [::]:6666, serving the files beneath FOLDER, at most 3 connections per "
       "address"},
      {"[::] alone",
       {.options = {{server::setting_named("listen"), "[::]"}}},
       "[::]:666 (IPv4 too)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const server::SettingsOrErrors read = server::read_settings(c.source);
    ASSERT_TRUE(read) << read.errors.front();
    ASSERT_EQ(read.settings.served_folder != nullptr, !read.settings.options.root.empty());
    // The folder as the system resolved it: a final path on Windows.
    std::string text = c.text;
    if (read.settings.served_folder) {
      EXPECT_TRUE(read.settings.served_folder->path().ends_with("served"));
      text.replace(text.find("FOLDER"), 6, read.settings.served_folder->path());
    }
    EXPECT_EQ(server::settings_text(read.settings), "Listening on " + text);
  }
}

// --help is made from the settings' table: each setting is listed, in the usage line and with its
// words, and nothing in the table goes without them.
TEST(ServerSettings, HelpListsEverySettingOfTheTable) {
  const std::string help = server::usage_text();
  const std::string usage = help.substr(0, help.find("\nListens"));
  for (const server::Setting& setting : server::all_settings()) {
    const std::string option =
        "--" + std::string(setting.name) + " " + std::string(setting.value_name);
    SCOPED_TRACE(option);
    EXPECT_FALSE(setting.value_name.empty());
    EXPECT_FALSE(setting.help.empty());
    EXPECT_NE(usage.find("[" + option + "]"), std::string::npos) << usage;
    const size_t line = help.find("\n  " + option + "  ");
    ASSERT_NE(line, std::string::npos) << help;
    const std::string_view first_words = setting.help.substr(0, setting.help.find('\n'));
    EXPECT_EQ(help.compare(help.find_first_not_of(' ', line + 3 + option.size()),
                           first_words.size(), first_words),
              0)
        << help;
    EXPECT_EQ(server::setting_named(setting.name), &setting);
  }
  for (size_t start = 0, end; start < help.size(); start = end + 1) {
    end = help.find('\n', start);
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

}  // namespace

// --write-config takes its FILE and the options, alone: with --config it would copy a file, and
// with --check it would be two requests at once.
TEST(ServerCommandLine, WriteConfigTakesItsFileAndTheOptionsAlone) {
  const std::vector<std::string_view> arguments = {"--write-config", "out.conf", "--root", "/srv"};
  const server::CommandLine command_line = server::read_command_line(arguments);
  EXPECT_EQ(command_line.request, server::Request::write_config);
  EXPECT_EQ(command_line.write_config_file, "out.conf");
  ASSERT_EQ(command_line.settings.options.size(), 1U);
  EXPECT_EQ(command_line.settings.options[0].value, "/srv");

  const std::vector<std::vector<std::string_view>> refused = {
      {"--write-config", "a.conf", "--config", "b.conf"},
      {"--config", "b.conf", "--write-config=a.conf"},
      {"--write-config", "a.conf", "--check"},
      {"--check", "--write-config", "a.conf"},
      {"--write-config", "a.conf", "--write-config", "b.conf"},
      {"--write-config"},
  };
  for (const std::vector<std::string_view>& words : refused) {
    SCOPED_TRACE(std::string(words.front()) + " ...");
    EXPECT_EQ(server::read_command_line(words).request, server::Request::refuse);
  }
}
