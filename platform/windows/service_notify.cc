// Windows has no notification socket: the service reports its states to the service control
// manager (service.cc), and the console program has no manager to tell.
#include "platform/service_notify.h"

namespace platform {

bool service_manager_listens() noexcept { return false; }

void notify_service_manager(std::string_view) noexcept {}

int send_service_notification(std::string_view, std::string_view) noexcept { return 0; }

std::uint64_t monotonic_microseconds() noexcept { return 0; }

}  // namespace platform
