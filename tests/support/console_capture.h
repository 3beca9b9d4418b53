// ConsoleCapture: collects what the code under test writes to standard output (the console log).
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace test_support {

// While alive, standard output points at a file of its own; text() reads what has been written so
// far. The console log writes straight to standard output, so every line is caught.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // What has been written, with the system's line ends (see native_line_end) read as "\n".
  std::string text() const;
  // What has been written, byte for byte.
  std::string written() const;

 private:
  TempDir dir_;
  std::intptr_t saved_stdout_ = -1;
};

}  // namespace test_support
