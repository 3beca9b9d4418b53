// Starting a program under test with CreateProcess, its standard output in files (Windows).
#pragma once

#include <windows.h>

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

// A file, created anew, that a started program inherits as one of its standard handles; or
// INVALID_HANDLE_VALUE.
inline HANDLE inheritable_output(const std::string& path) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  return ::CreateFileA(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `program` with `args` in `working_dir` ("" for this process's), its standard output and
// error on the given handles and its input this process's. True with the new process's handles in
// `started`, or false with the system's error in GetLastError().
inline bool start_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir, HANDLE out, HANDLE err,
                          PROCESS_INFORMATION& started) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::string command = command_line(program, args);
  return ::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          working_dir.empty() ? nullptr : working_dir.c_str(), &startup,
                          &started) != 0;
}

}  // namespace test_support
