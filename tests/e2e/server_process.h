// ServerProcess: the real symbol-server binary, run in a folder of its own with its console
// captured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A limit set on the server's process before it starts (POSIX systems only).
struct ResourceLimit {
  int resource;            // RLIMIT_...
  std::uint64_t value;     // the soft limit, and the hard one unless that is given
  std::uint64_t hard = 0;  // 0: the same as value
};

// Where the server's standard output (its console) goes.
enum class ConsoleKind {
  file,    // a file at the console path, read back by console()
  pipe,    // a pipe that the test reads from, and may close while the server runs (POSIX only)
  closed,  // none: the server starts with descriptors 0 and 1 closed (POSIX only)
};

struct ServerSetup {
  std::vector<std::string> args;         // the server's options
  std::vector<ResourceLimit> limits;     // set before the server starts (POSIX only)
  std::vector<std::string> environment;  // NAME=VALUE, added to the test's own (POSIX only)
  ConsoleKind console = ConsoleKind::file;
  int console_pipe_bytes = 0;  // what a console pipe holds; 0: the system's default (POSIX only)
  bool errors_to_console = false;  // standard error goes where the console goes, as under systemd
                                   // (POSIX only); else the server writes to the test's own
  bool without_devices = false;    // /dev is an empty folder to the server, as in a bare chroot
                                   // (POSIX only: a mount namespace of its own)
  bool hang_up_ignored = false;    // started with SIGHUP ignored, as nohup starts it (POSIX only)
};

// Starts symbol-server in `working_dir` as `setup` says, its console going to `console_path` (or
// a pipe, or nowhere). Killed and reaped when destroyed; a server that exited on its own before
// then, without the test waiting for that with wait_for_exit(), fails the test, so that a crash
// or a sanitizer's abort is never missed. A process that could not be set up as `setup` says ends
// before it runs the server, with status 126 (a limit refused, or the devices could not be hidden)
// or 127 (no console, working folder or program).
class ServerProcess {
 public:
  ServerProcess(const std::string& working_dir, const std::string& console_path,
                const ServerSetup& setup = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The console so far, with the system's line ends read as "\n" (see native_line_end).
  std::string console() const;
  // The console so far, byte for byte.
  std::string console_written() const;
  // Waits until the console contains `text` at or after offset `from`; false if it hasn't within
  // twenty seconds, or at once when the server has ended.
  bool wait_for_console(const std::string& text, size_t from = 0);
  // Waits until the console holds `text` at least `count` times at or after offset `from` (the
  // lines many threads write, all of them there before a test looks at their order); false if it
  // doesn't within twenty seconds, or at once when the server has ended.
  bool wait_for_occurrences(const std::string& text, size_t count, size_t from = 0);
  // Waits for the process to end and returns its exit status, or nothing if it is still running
  // after twenty seconds.
  std::optional<int> wait_for_exit();
  bool running();
  long pid() const { return pid_; }
  // Closes the test's end of a console pipe: the server's next log line meets a pipe with no
  // reader.
  void close_console_pipe();

 private:
  // Starts the process, or fails the test; sets pid_ and what the system needs to watch it.
  void start(const std::string& working_dir, const ServerSetup& setup);
  // Whether the process has ended; sets exit_status_ when it has. Does not wait.
  bool poll_exit();
  // Ends the process at once and waits for it.
  void kill();

  std::string console_path_;
  ConsoleKind console_kind_;
  long pid_ = -1;
  // The process's handle where the system has one (Windows); 0 for none (-1 would be the
  // handle of the test's own process).
  std::intptr_t process_handle_ = 0;
  std::optional<int> exit_status_;
  bool exit_awaited_ = false;
  int console_pipe_ = -1;              // the read end, for ConsoleKind::pipe
  mutable std::string piped_console_;  // what has been read from it so far
};

// How often `what` occurs in `text`, overlapping occurrences included.
size_t occurrences(std::string_view text, std::string_view what);

}  // namespace test_support
