// Starting and stopping the real server on Windows.
#include "tests/e2e/server_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/windows/process.h"

namespace test_support {

// Launches the server as a child process whose console output goes to a file, and keeps its
// process handle as an integer, where 0 means that none is held. poll_exit() records the exit
// status but leaves the handle open; close_console_pipe() closes it once that status is known.
// kill() ends the process and closes the handle itself, so it needs a process that start() has
// launched and whose handle is still held.
void ServerProcess::start(const std::string& working_dir, const ServerSetup& setup) {
  if (setup.console != ConsoleKind::file || !setup.limits.empty() || !setup.environment.empty()) {
    ADD_FAILURE() << "this setup needs a POSIX system";
    return;
  }
  const HANDLE console = inheritable_output(console_path_);
  if (console == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no console file " << console_path_;
    return;
  }
  PROCESS_INFORMATION started{};
  const bool created = start_process(SYMBOL_SERVER_PATH, setup.args, working_dir, console,
                                     ::GetStdHandle(STD_ERROR_HANDLE), started);
  // Read before CloseHandle, which may overwrite the thread's last error and so spoil the code
  // reported below.
  const DWORD error = created ? 0 : ::GetLastError();
  ::CloseHandle(console);
  if (!created) {
    ADD_FAILURE() << "CreateProcess failed: " << error;
    return;
  }
  ::CloseHandle(started.hThread);
  pid_ = static_cast<long>(started.dwProcessId);
  process_handle_ = reinterpret_cast<std::intptr_t>(started.hProcess);
}

void ServerProcess::kill() {
  const HANDLE process = reinterpret_cast<HANDLE>(process_handle_);
  ::TerminateProcess(process, 137);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  process_handle_ = 0;
}

std::string ServerProcess::console_written() const { return read_file(console_path_); }

void ServerProcess::close_console_pipe() {
  // No console pipes here; a process that has ended lets go of its handle now.
  if (exit_status_ && process_handle_ != 0) {
    ::CloseHandle(reinterpret_cast<HANDLE>(process_handle_));
    // With the handle back at 0, a second call closes nothing.
    process_handle_ = 0;
  }
}

bool ServerProcess::poll_exit() {
  const HANDLE process = reinterpret_cast<HANDLE>(process_handle_);
  // A timeout of 0 asks without waiting: while the process runs, exit_status_ stays as it was.
  if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
  DWORD status = 0;
  ::GetExitCodeProcess(process, &status);
  exit_status_ = static_cast<int>(status);
  return true;
}

}  // namespace test_support
