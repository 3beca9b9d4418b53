// The local time, from the system's clock and calendar, as the log files write it.
#pragma once

#include <string>

namespace platform {

// The local time now as it starts each line in the log files: "YYYY-MM-DD hh:mm:ss.mmm ".
[[nodiscard]] std::string log_time_stamp();

}  // namespace platform
