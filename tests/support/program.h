// Running one of the programs under test to its end, as a user would from a shell.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct ProgramResult {
  int status = -1;  // the exit status; 128 + the signal for a program a signal ended
  std::string out;  // standard output, with the system's line ends read as "\n"
  std::string err;  // standard error, likewise
};

// Runs `program` with `args`, its standard output and error each caught in a file, and returns
// its exit status and output. A program still running after 30 seconds is ended.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace test_support
