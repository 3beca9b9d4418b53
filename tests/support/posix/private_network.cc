// A network namespace of the test process's own, made with unshare (Linux).
#include "tests/support/private_network.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/threads.h"

namespace test_support {
namespace {

// Set once by enter_private_network, before any test runs; read by the tests afterwards.
std::string missing_reason;

// Owns one descriptor and closes it when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string failure(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Writes `text` to the /proc file at `path` in one write, as the kernel wants its id maps written;
// "" or what failed.
std::string write_proc_file(const std::string& path, std::string_view text) {
  const Descriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (file.get() < 0) return failure("open " + path, errno);
  if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return failure("write " + path, errno);
  }
  return "";
}

// Maps the caller's user and group to root in the user namespace just made: the one mapping an
// account may write for itself, and only once it has given up changing its supplementary groups
// there. As root of that namespace, the server this process starts may bind port 666 of the network
// namespace made along with it, and nothing outside it.
std::string map_caller_to_root(uid_t uid, gid_t gid) {
  std::string error = write_proc_file("/proc/self/setgroups", "deny");
  if (error.empty()) {
    error = write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  }
  if (error.empty()) {
    error = write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  return error;
}

// A new network namespace has a loopback interface, but down.
std::string bring_loopback_up() {
  const Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return failure("socket", errno);
  ifreq request{};
  std::memcpy(request.ifr_name, "lo", sizeof "lo");
  if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) return failure("SIOCGIFFLAGS lo", errno);
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(socket.get(), SIOCSIFFLAGS, &request) != 0) return failure("SIOCSIFFLAGS lo", errno);
  return "";
}

// The kernel makes no user namespace for a process of several threads (EINVAL), and a sanitizer's
// runtime may have started one before main. A forked copy has a single thread: it returns true and
// goes on to run the tests, while this process waits for it and ends as it ended. False when no
// copy could be made.
bool continue_as_single_threaded_copy() {
  const pid_t parent = ::getpid();
  const pid_t copy = ::fork();
  if (copy < 0) return false;
  if (copy == 0) {
    // The copy must not outlive this process when a test runner kills it at its time limit.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) std::_Exit(EXIT_FAILURE);
    return true;
  }
  int status = 0;
  pid_t waited = -1;
  while ((waited = ::waitpid(copy, &status, 0)) < 0 && errno == EINTR) {
  }
  // A copy whose end can't be known has not passed.
  if (waited != copy) std::_Exit(EXIT_FAILURE);
  if (WIFSIGNALED(status)) {
    // Ends the same way, so that the test runner reports the copy's crash as it would this
    // process's own.
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(parent, WTERMSIG(status));
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILURE);
}

// Makes a user namespace with a network namespace in it; 0 or the errno of the unshare.
int unshare_user_and_network() {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) return 0;
  const int error = errno;
  if (error != EINVAL || threads_in_process() <= 1 || !continue_as_single_threaded_copy()) {
    return error;
  }
  return ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : errno;
}

// Records and reports what enter_private_network found; true when the process has its network.
bool conclude(std::string_view failed) {
  if (failed.empty()) return true;
  missing_reason =
      "no private network namespace for the tests (" + std::string(failed) +
      "), so the tests that start the server on port 666 are skipped; run them as "
      "root or allow user namespaces (sysctl user.max_user_namespaces, "
      "kernel.unprivileged_userns_clone, kernel.apparmor_restrict_unprivileged_userns)";
  std::fprintf(stderr, "%s\n", missing_reason.c_str());
  return false;
}

}  // namespace

bool enter_private_network() {
  // Root makes the network namespace alone and stays root of the machine, as the tests always ran.
  if (::unshare(CLONE_NEWNET) == 0) return conclude(bring_loopback_up());
  const int network_error = errno;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (const int user_error = unshare_user_and_network(); user_error != 0) {
    return conclude(failure("unshare(CLONE_NEWNET)", network_error) + "; " +
                    failure("unshare(CLONE_NEWUSER | CLONE_NEWNET)", user_error));
  }
  std::string failed = map_caller_to_root(uid, gid);
  if (failed.empty()) failed = bring_loopback_up();
  return conclude(failed);
}

const std::string& no_private_network_reason() { return missing_reason; }

}  // namespace test_support
