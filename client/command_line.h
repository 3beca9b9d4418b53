// Small helpers shared by the client programs' argument parsing.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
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

// Exit status of both client programs when their command line is wrong.
inline constexpr int exit_usage = 2;

// Reports a wrong command line: "PROGRAM: MESSAGE" and then `usage` on standard error. Returns
// exit_usage, for the caller to exit with.
inline int usage_error(const char* program, const char* usage, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", program, message.c_str(), usage);
  return exit_usage;
}

}  // namespace client
