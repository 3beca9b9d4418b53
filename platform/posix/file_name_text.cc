// How a file name from a client reads in the log on POSIX systems: as the bytes it is, which is
// what open() takes.
#include "platform/escaping.h"

namespace platform {

std::string escape_file_name(std::string_view name) { return escape_client_bytes(name); }

}  // namespace platform
