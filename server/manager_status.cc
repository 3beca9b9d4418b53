// The status reported to the service manager.
#include "server/manager_status.h"

#include <chrono>
#include <system_error>

#include "platform/service_notify.h"
#include "server/client_dialogue.h"
#include "server/online_users.h"
#include "server/per_address_limit.h"

namespace server {
namespace {

// How often, at most, the status is sent.
constexpr std::chrono::seconds status_interval{1};

}  // namespace

std::string status_notification() {
  const std::int32_t users = online_users.load(std::memory_order_relaxed);
  return "STATUS=" + std::to_string(users) + (users == 1 ? " user" : " users") +
         " on line; since the start, " +
         std::to_string(questions_answered.load(std::memory_order_relaxed)) +
         " questions answered and " + std::to_string(refused_connections()) +
         " connections refused";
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
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ending_.notify_all();
  thread_.join();
}

void StatusReports::run() {
  std::string sent;
  std::unique_lock lock(mutex_);
  while (!ended_) {
    lock.unlock();
    std::string status = status_notification();
    if (status != sent) {
      platform::notify_service_manager(status);
      sent = std::move(status);
    }
    lock.lock();
    ending_.wait_for(lock, status_interval, [this] { return ended_; });
  }
}

}  // namespace server
