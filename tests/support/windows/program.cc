// Running a program under test with CreateProcess (Windows).
#include "tests/support/program.h"

#include <windows.h>

#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows/process.h"

namespace test_support {

// Runs the program with its output going to two files in a temporary folder, waits for it to end,
// then reads them back. Unlike a pipe, a file can't fill up and block the program while nobody
// reads.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string out_path = dir.file("out"), err_path = dir.file("err");
  const HANDLE out = inheritable_output(out_path);
  const HANDLE err = inheritable_output(err_path);
  PROCESS_INFORMATION started{};
  ProgramResult result;
  // When the program can't be started, status keeps its initial -1.
  if (start_process(program, args, "", out, err, started)) {
    // TerminateProcess returns before the process is gone, so a second wait precedes reading the
    // exit code, which is then 142.
    if (::WaitForSingleObject(started.hProcess, 30'000) != WAIT_OBJECT_0) {
      ::TerminateProcess(started.hProcess, 128 + 14);  // as SIGALRM would end it
      ::WaitForSingleObject(started.hProcess, INFINITE);
    }
    DWORD status = 0;
    ::GetExitCodeProcess(started.hProcess, &status);
    // An exit code of 0xFFFFFFFF becomes -1 here.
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
