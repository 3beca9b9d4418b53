// What POSIX systems do their own way.
#include "tests/support/system.h"

#include <errno.h>
#include <unistd.h>

namespace test_support {

// Answers with fixed POSIX values and errno constants; only rewind_file makes a system call.
std::string_view native_line_end() { return "\n"; }

std::vector<PortTakenError> port_taken_errors() {
  return {{EADDRINUSE, "another program already holds port 666"}};
}

int connection_refused_error() { return ECONNREFUSED; }

int file_not_found_error() { return ENOENT; }

std::string_view every_file_root() { return "/"; }

int access_denied_error() { return EACCES; }

std::string null_device_name() { return "/dev/null"; }

// A parent sees just the low eight bits of the status, so -1 (all bits set) arrives as 255.
int exit_status_of_minus_one() { return 255; }

// lseek returns the new offset, so 0 means the move worked and -1 that it failed.
bool rewind_file(const platform::File& file) {
  return ::lseek(static_cast<int>(file.native()), 0, SEEK_SET) == 0;
}

}  // namespace test_support
