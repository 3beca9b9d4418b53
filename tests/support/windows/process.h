// The command line CreateProcess is given, from a program and its arguments (Windows).
#pragma once

#include <string>
#include <vector>

namespace test_support {

// `program` and `args` quoted so that the C runtime of the started program splits them back into
// exactly these arguments: each in double quotes, a double quote in it escaped with a backslash,
// and the backslashes before a double quote (or the closing one) doubled.
inline std::string command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  const auto append_quoted = [&line](const std::string& arg) {
    if (!line.empty()) line += ' ';
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
  };
  append_quoted(program);
  for (const std::string& arg : args) append_quoted(arg);
  return line;
}

}  // namespace test_support
