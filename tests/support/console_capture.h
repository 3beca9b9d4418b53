// ConsoleCapture: collects what the code under test writes to standard output (the console log).
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace test_support {

// While alive, descriptor 1 points at a file of its own; text() reads what has been written so
// far. The console log writes straight to descriptor 1, so every line is caught.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string text() const;

 private:
  TempDir dir_;
  int saved_stdout_ = -1;
};

}  // namespace test_support
