// Starting and stopping the real server, and reading its console pipe, on POSIX systems.
#include "tests/e2e/server_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

// In the child, before exec: points descriptor 1 where `setup` says. Returns false on failure.
bool attach_console(const ServerSetup& setup, const std::string& console_path, int pipe_end) {
  switch (setup.console) {
    case ConsoleKind::file: {
      const int console = ::open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      return console >= 0 && ::dup2(console, STDOUT_FILENO) >= 0 &&
             (!setup.errors_to_console || ::dup2(console, STDERR_FILENO) >= 0);
    }
    case ConsoleKind::pipe:
      return ::dup2(pipe_end, STDOUT_FILENO) >= 0 &&
             (!setup.errors_to_console || ::dup2(pipe_end, STDERR_FILENO) >= 0);
    case ConsoleKind::closed:
      ::close(STDIN_FILENO);
      ::close(STDOUT_FILENO);
      return true;
  }
  return false;
}

// In the child, before exec: gives the process a mount namespace of its own in which /dev is an
// empty file system, so that there is no /dev/null. The namespace's mounts are made private first,
// so that nothing done in it reaches the test's own. Returns false on failure.
bool hide_devices() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, nullptr) == 0;
}

}  // namespace

void ServerProcess::start(const std::string& working_dir, const ServerSetup& setup) {
  std::vector<std::string> argv_text = {SYMBOL_SERVER_PATH};
  argv_text.insert(argv_text.end(), setup.args.begin(), setup.args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = setup.environment;

  int pipe_ends[2] = {-1, -1};
  if (setup.console == ConsoleKind::pipe && ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the console";
    return;
  }
  if (setup.console_pipe_bytes > 0 &&
      ::fcntl(pipe_ends[1], F_SETPIPE_SZ, setup.console_pipe_bytes) < setup.console_pipe_bytes) {
    ADD_FAILURE() << "the console pipe's size can't be set";
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    if (!attach_console(setup, console_path_, pipe_ends[1]) || ::chdir(working_dir.c_str()) != 0) {
      ::_exit(127);
    }
    // The server starts with descriptors 0 to 2 only (fewer if the setup closes some), whatever
    // the test runner left open.
    for (int fd = STDERR_FILENO + 1, end = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < end;
         ++fd) {
      ::close(fd);
    }
    for (const ResourceLimit& limit : setup.limits) {
      const rlimit value{static_cast<rlim_t>(limit.value),
                         static_cast<rlim_t>(limit.hard == 0 ? limit.value : limit.hard)};
      if (::setrlimit(limit.resource, &value) != 0) ::_exit(126);
    }
    for (std::string& variable : environment) ::putenv(variable.data());
    if (setup.without_devices && !hide_devices()) ::_exit(126);
    if (setup.hang_up_ignored) ::signal(SIGHUP, SIG_IGN);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  console_pipe_ = pipe_ends[0];
  if (console_pipe_ >= 0) ::fcntl(console_pipe_, F_SETFL, O_NONBLOCK);
}

void ServerProcess::kill() {
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
}

std::string ServerProcess::console_written() const {
  if (console_kind_ == ConsoleKind::file) return read_file(console_path_);
  if (console_pipe_ < 0) return piped_console_;
  char chunk[4096];
  for (ssize_t got; (got = ::read(console_pipe_, chunk, sizeof chunk)) > 0;) {
    piped_console_.append(chunk, static_cast<size_t>(got));
  }
  return piped_console_;
}

void ServerProcess::close_console_pipe() {
  if (console_pipe_ < 0) return;
  console_written();  // keeps what the server wrote so far
  ::close(console_pipe_);
  console_pipe_ = -1;
}

bool ServerProcess::poll_exit() {
  int status = 0;
  if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) != pid_) return false;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

}  // namespace test_support
