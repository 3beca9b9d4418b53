// The log files' time stamps in local time, from the C library's calendar.
#include "platform/log_time.h"

#include <time.h>

#include <cstdio>

namespace platform {

std::string log_time_stamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char stamp[64];  // room for any value the fields may hold
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_nsec / 1'000'000));
  return stamp;
}

}  // namespace platform
