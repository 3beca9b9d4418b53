// What the system under test does its own way, for tests that run on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace test_support {

// How the console ends a line on this system: "\n", or "\r\n" on Windows.
std::string_view native_line_end();

// `text` with each "\n" written as native_line_end() says.
std::string with_native_line_ends(std::string_view text);

// `text` with each native line end read back as "\n"; anything else stays as it is.
std::string without_native_line_ends(std::string_view text);

// How a second server fails on a port that another socket has bound: the error number it prints
// after "Error bind", and how the line it writes on standard error begins.
struct PortTakenError {
  int error;
  std::string_view explanation;
};

// The ways a second server may fail here on a taken port: EADDRINUSE; WSAEADDRINUSE on Windows,
// as Microsoft documents for a port bound with SO_EXCLUSIVEADDRUSE. Wine gives WSAEACCES for that
// second bind instead, so under wine either is accepted.
std::vector<PortTakenError> port_taken_errors();

// The system's error number for a connection that nothing listens for (ECONNREFUSED, or
// WSAECONNREFUSED on Windows).
int connection_refused_error();

// The system's error numbers for opening a file that doesn't exist (ENOENT, or
// ERROR_FILE_NOT_FOUND on Windows) and one that may not be read (EACCES, or ERROR_ACCESS_DENIED).
int file_not_found_error();
int access_denied_error();

// The folder that holds every file, as a root line names it to serve them all: "/", or "C:\\" on
// Windows.
std::string_view every_file_root();

// The name of the system's null device (/dev/null, or NUL on Windows): a name that opens, and is
// no regular file.
std::string null_device_name();

// The exit status that a program returning -1 from main has, as its parent sees it.
int exit_status_of_minus_one();

// Moves `file`'s position back to its start; false when that failed.
bool rewind_file(const platform::File& file);

}  // namespace test_support
