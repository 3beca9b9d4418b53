// The settings' defaults that are found at run time.
#include "counting/reading.h"

#include <algorithm>

#include "platform/process.h"

namespace counting {

int usable_range_count() noexcept {
  static const int count = std::clamp(platform::usable_cores(), 1, most_ranges);
  return count;
}

}  // namespace counting
