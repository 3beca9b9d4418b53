// ServerProcess: the real symbol-server binary, run in a folder of its own with its console
// captured.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ResourceLimit {
  int resource;
  rlim_t value;     // the soft limit, and the hard one unless that is given
  rlim_t hard = 0;  // 0: the same as value
};

// Where the server's standard output (its console) goes.
enum class ConsoleKind {
  file,    // a file at the console path, read back by console()
  pipe,    // a pipe that the test reads from, and may close while the server runs
  closed,  // none: the server starts with descriptors 0 and 1 closed
};

struct ServerSetup {
  std::vector<std::string> args;         // which the server ignores
  std::vector<ResourceLimit> limits;     // set before the server starts
  std::vector<std::string> environment;  // NAME=VALUE, added to the test's own
  ConsoleKind console = ConsoleKind::file;
};

// Starts symbol-server in `working_dir` as `setup` says, its console going to `console_path` (or
// a pipe, or nowhere). Killed and reaped when destroyed; a server that exited on its own before
// then, without the test waiting for that with wait_for_exit(), fails the test, so that a crash
// or a sanitizer's abort is never missed.
class ServerProcess {
 public:
  ServerProcess(const std::string& working_dir, const std::string& console_path,
                const ServerSetup& setup = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The console so far.
  std::string console() const;
  // Waits until the console contains `text` at or after offset `from`; false if it hasn't within
  // five seconds, or at once when the server has ended.
  bool wait_for_console(const std::string& text, size_t from = 0);
  // Waits for the process to end and returns its exit status, or nothing if it is still running
  // after five seconds.
  std::optional<int> wait_for_exit();
  bool running();
  pid_t pid() const { return pid_; }
  // Closes the test's end of a console pipe: the server's next log line meets a pipe with no
  // reader.
  void close_console_pipe();

 private:
  std::string console_path_;
  ConsoleKind console_kind_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  bool exit_awaited_ = false;
  int console_pipe_ = -1;              // the read end, for ConsoleKind::pipe
  mutable std::string piped_console_;  // what has been read from it so far
};

}  // namespace test_support
