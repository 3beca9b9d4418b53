// Whole numbers as people type them in the programs' options and the server's configuration file:
// decimal digits alone. One reader for the server's settings, its listen ports and the clients'
// options, so that each takes the same forms and refuses the same ones.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace protocol {

// `text` as a whole decimal number from `low` to `high` (neither below 0), or nullopt: digits
// alone, so that "", "-1", "+5", " 7", "0x50" and "1.5" are refused alike.
inline std::optional<std::int64_t> parse_whole_number(std::string_view text, std::int64_t low,
                                                      std::int64_t high) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace protocol
