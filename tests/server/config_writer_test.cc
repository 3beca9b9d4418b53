// A configuration file written from options (--write-config): each setting given takes the place
// of the shipped file's own line, or of its commented-out example, or is added; comments stay; and
// what is written reads back as the options said, on this system's line ends.
#include "server/config_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "server/command_line.h"
#include "server/server_help.h"
#include "server/settings.h"

namespace {

std::vector<server::GivenSetting> given(
    const std::vector<std::pair<std::string_view, std::string>>& settings) {
  std::vector<server::GivenSetting> result;
  for (const auto& [name, value] : settings) {
    result.push_back({server::setting_named(name), value});
  }
  return result;
}

TEST(ConfigurationText, PutsEachSettingGivenInPlaceOfTheShippedLines) {
  const std::string shipped =
      "# the served folder\n"
      "root = @ROOT@\n"
      "\n"
      "listen = 0.0.0.0:666\n"
      "listen = [::]:666\n"
      "#listen = [::1]:666\n"
      "  # how long logs are kept\n"
      "#log-keep-days = 30\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, std::string>> settings;
    std::string written;
  };
  const Case cases[] = {
      {"none: the file as shipped", {}, shipped},
      {"root, in place of its line",
       {{"root", "/srv/files"}},
       "# the served folder\nroot = /srv/files\n\nlisten = 0.0.0.0:666\nlisten = [::]:666\n"
       "#listen = [::1]:666\n  # how long logs are kept\n#log-keep-days = 30\n"},
      {"listen given twice: both where the first line was, the other line gone, the example kept",
       {{"listen", "127.0.0.1:7"}, {"listen", "[::1]:7"}},
       "# the served folder\nroot = @ROOT@\n\nlisten = 127.0.0.1:7\nlisten = [::1]:7\n"
       "#listen = [::1]:666\n  # how long logs are kept\n#log-keep-days = 30\n"},
      {"a setting shown only as an example takes the example's place",
       {{"log-keep-days", "90"}},
       "# the served folder\nroot = @ROOT@\n\nlisten = 0.0.0.0:666\nlisten = [::]:666\n"
       "#listen = [::1]:666\n  # how long logs are kept\nlog-keep-days = 90\n"},
      {"one the file names nowhere is added at its end",
       {{"per-address-limit", "4"}},
       shipped + "per-address-limit = 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::configuration_text(shipped, given(c.settings), "\n"), c.written);
  }
  EXPECT_EQ(server::configuration_text("# a\nroot = x\n", given({{"root", "/y"}}), "\r\n"),
            "# a\r\nroot = /y\r\n");
}

// The file this system's packages ship, filled in, is one the server takes, and says what was
// given.
TEST(ConfigurationText, TheShippedFileFilledInReadsAsTheOptionsSaid) {
  const std::vector<server::GivenSetting> settings = given({{"root", "/srv/files"},
                                                            {"listen", "127.0.0.1:6666"},
                                                            {"listen", "[::1]:6666"},
                                                            {"per-address-limit", "7"},
                                                            {"log-keep-mib", "500"}});
  const std::string text = server::configuration_text(server::shipped_configuration(), settings,
                                                      server::configuration_line_end());
  server::ServerOptions options;
  EXPECT_EQ(server::read_configuration("written.conf", text, options), std::vector<std::string>{});
  EXPECT_EQ(options.root, "/srv/files");
  ASSERT_EQ(options.listen.size(), 2U);
  EXPECT_EQ(platform::endpoint_text(options.listen[1]), "[::1]:6666");
  EXPECT_EQ(options.per_address_limit, 7);
  EXPECT_EQ(options.log_keep_mib, 500);
}

}  // namespace
