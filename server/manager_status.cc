// The status reported to the service manager.
#include "server/manager_status.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "platform/service_notify.h"
#include "server/client_dialogue.h"
#include "server/online_users.h"
#include "server/per_address_limit.h"
#include "server/reload.h"

namespace server {
namespace {

// How often, at most, the status is sent.
constexpr std::chrono::seconds status_interval{1};

}  // namespace

std::string status_notification() {
  const auto counted = [](std::uint64_t count, const char* one, const char* more) {
    return std::to_string(count) + (count == 1 ? one : more);
  };
  // A negative count is raised to 0 first, as -1 cast to this unsigned type would print as
  // 18446744073709551615 users.
  const auto users = static_cast<std::uint64_t>(std::max(online_users.load(), 0));
  const std::string refusal = last_reload_refusal();
  return "STATUS=" + counted(users, " user", " users") + " on line; since the start, " +
         counted(questions_answered.load(std::memory_order_relaxed), " question", " questions") +
         " answered and " + counted(refused_connections(), " connection", " connections") +
         " refused" + (refusal.empty() ? "" : "; the last reload was refused: " + refusal);
}

StatusReports::StatusReports() {
  if (!platform::service_manager_listens()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No status then: the server serves as well without it.
  }
}

StatusReports::~StatusReports() {
  // No thread runs if the constructor returned early or failed to start one, and join() would then
  // throw.
  if (!thread_.joinable()) return;
  {
    // Without the lock, the flag and the notification could fall between run's test of ended_ and
    // its wait, delaying the join below by up to a whole interval.
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ending_.notify_all();
  thread_.join();
}

void StatusReports::run() {
  // Empty at first, so the first status, which begins with "STATUS=", differs and is sent at once.
  std::string sent;
  std::unique_lock lock(mutex_);
  while (!ended_) {
    // Unlocked while the status is built and sent, so that the destructor can set ended_
    // meanwhile.
    lock.unlock();
    std::string status = status_notification();
    if (status != sent) {
      platform::notify_service_manager(status);
      sent = std::move(status);
    }
    lock.lock();
    // The predicate is tested before waiting, so an end set during the send is seen without a
    // pause, and a spurious wake-up doesn't shorten the interval.
    ending_.wait_for(lock, status_interval, [this] { return ended_; });
  }
}

}  // namespace server
