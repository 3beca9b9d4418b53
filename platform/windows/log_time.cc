// The log files' time stamps in local time, as Windows keeps it.
#include "platform/log_time.h"

#include <windows.h>

#include <cstdio>

namespace platform {

std::string log_time_stamp() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  char stamp[64];  // room for any value the fields may hold
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", local.wYear,
                local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                local.wMilliseconds);
  return stamp;
}

}  // namespace platform
