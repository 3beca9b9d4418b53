// How a file name from a client reads on POSIX systems: as the bytes it is, which is what open()
// takes.
#include "platform/file_name_text.h"

namespace platform {

std::optional<std::string> file_name_text(std::string_view name) { return std::string(name); }

}  // namespace platform
