// systemd's notifications: the datagram each form of NOTIFY_SOCKET's address receives, and what
// happens without a manager to hear it.
#include "platform/service_notify.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/manager_socket_posix.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ManagerSocket;

// What the service manager is told at a reload, with the line feed between its two assignments.
constexpr std::string_view reloading = "RELOADING=1\nMONOTONIC_USEC=1234567";

// An abstract name no other test process takes, `size` bytes long with its "@".
std::string abstract_name(size_t size) {
  std::string name = "@symbol-server-test-" + std::to_string(::getpid()) + "-";
  name.resize(size, 'n');
  return name;
}

// The most bytes sun_path holds: a path takes one less, for its closing zero.
constexpr size_t address_room = sizeof(sockaddr_un::sun_path);

TEST(SendServiceNotification, DeliversTheStateWholeToEachFormOfAddress) {
  const test_support::TempDir dir;
  const std::string longest_path = dir.file(std::string(address_room - 2 - dir.path().size(), 'p'));
  ASSERT_EQ(longest_path.size(), address_room - 1);
  const struct {
    const char* name;
    std::string address;
  } cases[] = {
      {"a path", dir.file("notify")},
      {"the longest path", longest_path},
      {"an abstract name", abstract_name(32)},
      {"an abstract name filling the address", abstract_name(address_room)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerSocket manager(c.address);
    EXPECT_EQ(platform::send_service_notification(c.address, reloading), 0);
    EXPECT_EQ(platform::send_service_notification(c.address, "READY=1"), 0);
    EXPECT_EQ(manager.received(), reloading);
    EXPECT_EQ(manager.received(), "READY=1");
    EXPECT_EQ(manager.received(), std::nullopt);
  }
}

TEST(SendServiceNotification, SaysWhyAnAddressTakesNothing) {
  const test_support::TempDir dir;
  const std::string not_a_socket = dir.write("file", "");
  const struct {
    const char* name;
    std::string address;
    int error;
  } cases[] = {
      {"empty", "", EINVAL},
      {"a relative path", "notify", EINVAL},
      {"a path too long", "/" + std::string(address_room - 1, 'p'), EINVAL},
      {"an abstract name too long", abstract_name(address_room + 1), EINVAL},
      {"a path that names nothing", dir.file("nothing"), ENOENT},
      {"a path that names no socket", not_a_socket, ECONNREFUSED},
      {"an abstract name nothing holds", abstract_name(40), ECONNREFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::send_service_notification(c.address, "READY=1"), c.error);
  }
}

// The exit status of a child process that runs `body` and exits with what it returns.
template <typename Body>
int status_of_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// NOTIFY_SOCKET is read once in a process, so each case runs in a child process of its own; this
// process never reads it.
TEST(NotifyServiceManager, SendsToTheSocketNotifySocketNamesAndWithoutOneNothing) {
  const test_support::TempDir dir;
  const std::string path = dir.file("notify");
  const std::string abstract = abstract_name(40);
  ManagerSocket path_manager(path);
  ManagerSocket abstract_manager(abstract);
  const struct {
    const char* name;
    std::optional<std::string> notify_socket;
    bool listens;
    std::optional<std::string> at_path;
    std::optional<std::string> at_abstract_name;
  } cases[] = {
      {"no NOTIFY_SOCKET", std::nullopt, false, std::nullopt, std::nullopt},
      {"a path", path, true, std::string(reloading), std::nullopt},
      {"an abstract name", abstract, true, std::nullopt, std::string(reloading)},
      {"a path that names nothing", dir.file("nothing"), true, std::nullopt, std::nullopt},
      {"a relative path", "notify", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = status_of_child([&c] {
      if (c.notify_socket) {
        ::setenv("NOTIFY_SOCKET", c.notify_socket->c_str(), 1);
      } else {
        ::unsetenv("NOTIFY_SOCKET");
      }
      platform::notify_service_manager(reloading);
      return platform::service_manager_listens() ? 1 : 0;
    });
    EXPECT_EQ(status, c.listens ? 1 : 0);
    EXPECT_EQ(path_manager.received(), c.at_path);
    EXPECT_EQ(abstract_manager.received(), c.at_abstract_name);
  }
}

TEST(MonotonicMicroseconds, ReadsTheMonotonicClockInMicroseconds) {
  const auto microseconds = [](const timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(time.tv_nsec) / 1'000;
  };
  timespec before{};
  timespec after{};
  ::clock_gettime(CLOCK_MONOTONIC, &before);
  const std::uint64_t now = platform::monotonic_microseconds();
  ::clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_GE(now, microseconds(before));
  EXPECT_LE(now, microseconds(after));
}

}  // namespace
