// What Windows does its own way.
#include "tests/support/system.h"

// winsock2.h comes before windows.h.
#include <winsock2.h>

#include <windows.h>

namespace test_support {

std::string_view native_line_end() { return "\r\n"; }

int address_in_use_error() { return WSAEADDRINUSE; }

int connection_refused_error() { return WSAECONNREFUSED; }

// main's -1 is the process's exit code 0xFFFFFFFF, which GetExitCodeProcess hands back.
int exit_status_of_minus_one() { return -1; }

bool rewind_file(const platform::File& file) {
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(reinterpret_cast<HANDLE>(file.native()), start, nullptr, FILE_BEGIN) !=
         0;
}

}  // namespace test_support
