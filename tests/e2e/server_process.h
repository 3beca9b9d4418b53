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

// Starts symbol-server with `args` (which it ignores) in `working_dir`, its standard output going
// to `console_path`, under the given resource limits. Killed and reaped when destroyed.
class ServerProcess {
 public:
  ServerProcess(const std::string& working_dir, const std::string& console_path,
                const std::vector<std::string>& args = {},
                const std::vector<ResourceLimit>& limits = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The console so far.
  std::string console() const;
  // Waits until the console contains `text`; false if it hasn't within five seconds.
  bool wait_for_console(const std::string& text) const;
  // Waits for the process to end and returns its exit status, or nothing if it is still running
  // after five seconds.
  std::optional<int> wait_for_exit();
  bool running();
  pid_t pid() const { return pid_; }

 private:
  std::string console_path_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

}  // namespace test_support
