// Running a program under test with CreateProcess (Windows).
#include "tests/support/program.h"

#include <windows.h>

#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows/command_line.h"

namespace test_support {
namespace {

// A file the started program inherits as one of its standard handles.
HANDLE inheritable_output(const std::string& path) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  return ::CreateFileA(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string out_path = dir.file("out"), err_path = dir.file("err");
  const HANDLE out = inheritable_output(out_path);
  const HANDLE err = inheritable_output(err_path);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::string command = command_line(program, args);
  PROCESS_INFORMATION started{};
  ProgramResult result;
  if (::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &started)) {
    if (::WaitForSingleObject(started.hProcess, 30'000) != WAIT_OBJECT_0) {
      ::TerminateProcess(started.hProcess, 128 + 14);  // as SIGALRM would end it
      ::WaitForSingleObject(started.hProcess, INFINITE);
    }
    DWORD status = 0;
    ::GetExitCodeProcess(started.hProcess, &status);
    result.status = static_cast<int>(status);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
  result.out = without_native_line_ends(read_file(out_path));
  result.err = without_native_line_ends(read_file(err_path));
  return result;
}

}  // namespace test_support
