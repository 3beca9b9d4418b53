// The log's table of default-ignorable code points against Unicode's own list, as Debian's
// unicode-data package installs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "log/escaping.h"

namespace {

constexpr const char* derived_core_properties = "/usr/share/unicode/DerivedCoreProperties.txt";
constexpr char32_t last_code_point = 0x10FFFF;

// Lines such as "180B..180D    ; Default_Ignorable_Code_Point # Mn   [3] ...": which code points
// the file gives `property`.
std::vector<bool> code_points_with(std::ifstream& file, std::string_view property) {
  std::vector<bool> with(last_code_point + 1, false);
  for (std::string line; std::getline(file, line);) {
    line = line.substr(0, line.find('#'));
    const std::size_t separator = line.find(';');
    if (separator == std::string::npos) continue;
    std::istringstream named(line.substr(separator + 1));
    std::string name;
    named >> name;
    if (name != property) continue;
    const std::string range = line.substr(0, separator);
    const std::size_t dots = range.find("..");
    const auto first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
    const auto last = dots == std::string::npos
                          ? first
                          : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    for (char32_t code_point = first; code_point <= last && code_point <= last_code_point;
         ++code_point) {
      with[code_point] = true;
    }
  }
  return with;
}

// The file is installed by the unicode-data package (.ci/run installs it). Without it the test
// fails, so that a machine that lacks it can't pass the table off as checked; a developer who
// can't install it may set SYMBOL_SERVER_WITHOUT_UNICODE_DATA=yes, which skips it instead.
TEST(IsDefaultIgnorable, HoldsExactlyUnicodesDefaultIgnorableCodePoints) {
  std::ifstream file(derived_core_properties);
  if (!file) {
    const char* without = std::getenv("SYMBOL_SERVER_WITHOUT_UNICODE_DATA");
    if (without != nullptr && std::string_view(without) == "yes") {
      GTEST_SKIP() << derived_core_properties << " is not there (unicode-data)";
    }
    FAIL() << derived_core_properties
           << " is not there: apt-get install unicode-data (or set "
              "SYMBOL_SERVER_WITHOUT_UNICODE_DATA=yes to skip this test)";
  }
  const std::vector<bool> ignorable = code_points_with(file, "Default_Ignorable_Code_Point");
  int listed = 0;
  for (char32_t code_point = 0; code_point <= last_code_point; ++code_point) {
    listed += ignorable[code_point] ? 1 : 0;
    ASSERT_EQ(logging::is_default_ignorable(code_point), ignorable[code_point])
        << "U+" << std::hex << std::uppercase << static_cast<unsigned long>(code_point);
  }
  EXPECT_GT(listed, 0) << "no Default_Ignorable_Code_Point line read";
}

}  // namespace
