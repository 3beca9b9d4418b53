// What every system shares of the console: how JOURNAL_STREAM names a file.
#include "platform/console_output.h"

#include <charconv>
#include <system_error>

namespace platform {
namespace {

// Reads a whole number in decimal from the start of `text`, and moves past it; false when `text`
// doesn't start with one that fits.
bool read_number(std::string_view& text, std::uint64_t& number) {
  const char* end = text.data() + text.size();
  const auto [past, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc{} || past == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(past - text.data()));
  return true;
}

}  // namespace

bool journal_stream_names(std::string_view journal_stream, std::uint64_t device,
                          std::uint64_t inode) noexcept {
  std::uint64_t named_device = 0;
  std::uint64_t named_inode = 0;
  if (!read_number(journal_stream, named_device) || !journal_stream.starts_with(':')) return false;
  journal_stream.remove_prefix(1);
  return read_number(journal_stream, named_inode) && journal_stream.empty() &&
         named_device == device && named_inode == inode;
}

}  // namespace platform
