// Redirection of descriptor 1 into a file for the length of a test (POSIX).
#include "tests/support/console_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace test_support {

ConsoleCapture::ConsoleCapture() {
  std::fflush(stdout);
  saved_stdout_ = ::dup(STDOUT_FILENO);
  int file = ::open(dir_.file("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
}

ConsoleCapture::~ConsoleCapture() {
  std::fflush(stdout);
  ::dup2(static_cast<int>(saved_stdout_), STDOUT_FILENO);
  ::close(static_cast<int>(saved_stdout_));
}

std::string ConsoleCapture::written() const { return read_file(dir_.file("console")); }

std::string ConsoleCapture::text() const { return written(); }  // lines end with "\n" here

}  // namespace test_support
