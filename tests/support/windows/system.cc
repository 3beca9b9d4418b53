// What Windows does its own way.
#include "tests/support/system.h"

// winsock2.h comes before windows.h.
#include <winsock2.h>

#include <windows.h>

namespace test_support {

std::string_view native_line_end() { return "\r\n"; }

namespace {

// True under wine rather than Windows: wine's own ntdll has this export.
bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

std::vector<PortTakenError> port_taken_errors() {
  std::vector<PortTakenError> errors = {{WSAEADDRINUSE, "another program already holds port 666"}};
  if (running_under_wine())
    errors.push_back({WSAEACCES, "Windows refuses port 666 to this program"});
  return errors;
}

int connection_refused_error() { return WSAECONNREFUSED; }

int file_not_found_error() { return ERROR_FILE_NOT_FOUND; }

std::string_view every_file_root() { return "C:\\"; }

int access_denied_error() { return ERROR_ACCESS_DENIED; }

std::string null_device_name() { return "NUL"; }

// main's -1 is the process's exit code 0xFFFFFFFF, which GetExitCodeProcess hands back.
int exit_status_of_minus_one() { return -1; }

bool rewind_file(const platform::File& file) {
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(reinterpret_cast<HANDLE>(file.native()), start, nullptr, FILE_BEGIN) !=
         0;
}

}  // namespace test_support
