// Starting, watching and stopping the real server for end-to-end tests.
#include "tests/e2e/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

constexpr auto patience = std::chrono::seconds(5);

}  // namespace

ServerProcess::ServerProcess(const std::string& working_dir, const std::string& console_path,
                             const std::vector<std::string>& args,
                             const std::vector<ResourceLimit>& limits)
    : console_path_(console_path) {
  std::vector<std::string> argv_text = {SYMBOL_SERVER_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    int console = ::open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (console < 0 || ::dup2(console, STDOUT_FILENO) < 0 || ::chdir(working_dir.c_str()) != 0) {
      ::_exit(127);
    }
    // The server starts with descriptors 0 to 2 only, whatever the test runner left open.
    for (int fd = STDERR_FILENO + 1, end = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < end;
         ++fd) {
      ::close(fd);
    }
    for (const ResourceLimit& limit : limits) {
      const rlimit value{limit.value, limit.hard == 0 ? limit.value : limit.hard};
      if (::setrlimit(limit.resource, &value) != 0) ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string ServerProcess::console() const { return read_file(console_path_); }

bool ServerProcess::wait_for_console(const std::string& text) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (console().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::optional<int> ServerProcess::wait_for_exit() {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_status_;
}

bool ServerProcess::running() {
  if (exit_status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

}  // namespace test_support
