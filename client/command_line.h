// Small helpers shared by the client programs' argument parsing.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace client {

// A whole decimal number in [low, high], or nullopt.
inline std::optional<std::int64_t> parse_number(std::string_view text, std::int64_t low,
                                                std::int64_t high) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace client
