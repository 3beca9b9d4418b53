// What the service manager shows of a running server (systemctl status): its users on line and
// what it has answered and refused since the start.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace server {

// The status in the service manager's words: "STATUS=3 users on line; since the start, 1234
// questions answered and 5 connections refused" (a question, a connection, a user when one), and
// "; the last reload was refused: FILE:LINE: REASON" until one is applied.
[[nodiscard]] std::string status_notification();

// While alive, tells the service manager the status when it has changed, once a second at most,
// from a thread of its own; nothing, and no thread, where no service manager listens
// (platform::service_manager_listens).
class StatusReports {
 public:
  StatusReports();
  ~StatusReports();
  StatusReports(const StatusReports&) = delete;
  StatusReports& operator=(const StatusReports&) = delete;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ending_;
  bool ended_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace server
