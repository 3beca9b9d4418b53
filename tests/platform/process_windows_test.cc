// What the server sets up once at start on Windows: a console window that mouse selection can't
// pause.
#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The test process's console input as its standard input while alive (INVALID_HANDLE_VALUE when it
// has no console whose mode can be set: under wine, unless started on a terminal). Standard input
// is given back afterwards.
class ConsoleAsStandardInput {
 public:
  ConsoleAsStandardInput() : saved_(::GetStdHandle(STD_INPUT_HANDLE)) {
    input_ = open_console_input();
    DWORD mode = 0;
    if (input_ != INVALID_HANDLE_VALUE && !::GetConsoleMode(input_, &mode)) {
      ::CloseHandle(input_);
      input_ = INVALID_HANDLE_VALUE;
    }
    if (input_ != INVALID_HANDLE_VALUE) ::SetStdHandle(STD_INPUT_HANDLE, input_);
  }
  ~ConsoleAsStandardInput() {
    if (input_ != INVALID_HANDLE_VALUE) ::CloseHandle(input_);
    ::SetStdHandle(STD_INPUT_HANDLE, saved_);
  }
  ConsoleAsStandardInput(const ConsoleAsStandardInput&) = delete;
  ConsoleAsStandardInput& operator=(const ConsoleAsStandardInput&) = delete;

  HANDLE input() const { return input_; }

 private:
  static HANDLE open_console_input() {
    return ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  }

  HANDLE saved_;
  HANDLE input_ = INVALID_HANDLE_VALUE;
};

TEST(KeepConsoleFromPausing, TurnsQuickEditOffAndLeavesTheRestOfTheMode) {
  const ConsoleAsStandardInput console;
  // Where a console is promised (the run on a terminal that CMake adds), its absence is a failure.
  const bool console_expected = std::getenv("SYMBOL_SERVER_CONSOLE_EXPECTED") != nullptr;
  if (console.input() == INVALID_HANDLE_VALUE) {
    if (console_expected) FAIL() << "no console, though one was expected";
    GTEST_SKIP() << "no console here";
  }
  constexpr DWORD other_flags = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  ASSERT_TRUE(::SetConsoleMode(console.input(),
                               ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | other_flags));
  DWORD mode = 0;
  ASSERT_TRUE(::GetConsoleMode(console.input(), &mode));
  ASSERT_NE(mode & ENABLE_QUICK_EDIT_MODE, 0u) << "this console has no QuickEdit to turn off";

  platform::keep_console_from_pausing();
  ASSERT_TRUE(::GetConsoleMode(console.input(), &mode));
  EXPECT_EQ(mode & ENABLE_QUICK_EDIT_MODE, 0u);
  EXPECT_EQ(mode & other_flags, other_flags);
}

}  // namespace
