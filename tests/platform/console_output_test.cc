// How JOURNAL_STREAM's text names the file a standard stream leads to.
#include "platform/console_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Device 64769 (major 253, minor 1 as the kernel packs them), inode 9: what the checks look for.
constexpr std::uint64_t device = 64769;
constexpr std::uint64_t inode = 9;

// The text is the device, a colon and the inode, both in decimal. The second check puts 2^64 - 1,
// a number of 20 digits, on both sides, so the whole unsigned 64-bit range must be read without
// overflow.
TEST(JournalStreamNames, TheFileOfItsDeviceAndInode) {
  EXPECT_TRUE(platform::journal_stream_names("64769:9", device, inode));
  const std::uint64_t largest = UINT64_MAX;
  const std::string both_largest = std::to_string(largest) + ":" + std::to_string(largest);
  EXPECT_TRUE(platform::journal_stream_names(both_largest, largest, largest));
}

// Each row is a near miss of "64769:9", the one text that would match. The swapped row shows that
// order counts, and 0xfd01 is 64769 itself, so that row fails for its notation and not its value.
// Signs and a leading space are there because strtoull and its kin would accept them: the text has
// to match from its first character to its last.
TEST(JournalStreamNames, NoOtherFileAndNoOtherText) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"another inode", "64769:10"},
      {"another device", "64768:9"},
      {"device and inode swapped", "9:64769"},
      {"empty", ""},
      {"device alone", "64769"},
      {"device and colon", "64769:"},
      {"inode alone", ":9"},
      {"signs", "+64769:+9"},
      {"spaces", " 64769:9"},
      {"something after", "64769:9 "},
      {"a second colon", "64769:9:9"},
      {"hexadecimal", "0xfd01:9"},
      {"too large", "18446744073709551616:9"},  // 2^64
      {"another separator", "64769/9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::journal_stream_names(c.text, device, inode)) << c.text;
  }
}

}  // namespace
