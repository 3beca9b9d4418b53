// Redirection of the standard output handle into a file for the length of a test (Windows).
#include "tests/support/console_capture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/system.h"

namespace test_support {

ConsoleCapture::ConsoleCapture() {
  std::fflush(stdout);
  saved_stdout_ = reinterpret_cast<std::intptr_t>(::GetStdHandle(STD_OUTPUT_HANDLE));
  const HANDLE file = ::CreateFileA(dir_.file("console").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no file to catch the console in: " << ::GetLastError();
    return;
  }
  // The console log asks for the standard output handle at each line, so it follows this.
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
}

ConsoleCapture::~ConsoleCapture() {
  std::fflush(stdout);
  const HANDLE file = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (file == reinterpret_cast<HANDLE>(saved_stdout_)) return;  // nothing was caught
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(saved_stdout_));
  ::CloseHandle(file);
}

std::string ConsoleCapture::written() const { return read_file(dir_.file("console")); }

std::string ConsoleCapture::text() const { return without_native_line_ends(written()); }

}  // namespace test_support
