// What the server tells a service manager that listens on NOTIFY_SOCKET (a path, or an abstract
// name): READY=1 once every address listens and never when one can't be bound, RELOADING=1 and
// READY=1 around a reload, applied or refused, its status as it changes, and STOPPING=1 at the
// gentle stop.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/server_process.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/manager_socket_posix.h"

namespace {

using test_support::ManagerSocket;
using test_support::ServerProcess;
using test_support::SymbolServer;

TEST_F(SymbolServer, TellsTheServiceManagerReadinessReloadsStatusAndTheStop) {
  const std::string root = "root = " + dir_.path() + "\n";
  const std::string file = dir_.write("server.conf", "per-address-limit = 5\n" + root);
  const std::string addresses[] = {dir_.file("notify"),
                                   "@symbol-server-e2e-" + std::to_string(::getpid())};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    ManagerSocket manager(address);
    ASSERT_NO_FATAL_FAILURE(restart_server(
        "notified.log", {.args = {"--config", file}, .environment = {"NOTIFY_SOCKET=" + address}}));
    EXPECT_EQ(manager.wait_for("READY=1"), "READY=1");
    EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
    EXPECT_TRUE(manager.wait_for(
        "STATUS=0 users on line; since the start, 1 question answered and 0 connections refused"));

    ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGHUP), 0);
    const std::optional<std::string> reloading = manager.wait_for("RELOADING=1\n");
    ASSERT_TRUE(reloading);
    constexpr std::string_view monotonic = "RELOADING=1\nMONOTONIC_USEC=";
    const std::string_view microseconds = std::string_view(*reloading).substr(monotonic.size());
    EXPECT_TRUE(reloading->starts_with(monotonic) && !microseconds.empty() &&
                microseconds.find_first_not_of("0123456789") == std::string_view::npos)
        << *reloading;
    EXPECT_EQ(manager.wait_for("READY=1"), "READY=1");

    // A refused reload leaves the server ready, and its status says why until one is applied.
    dir_.write("server.conf", "per-address-limit = 0\n" + root);
    ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGHUP), 0);
    const std::string refusal =
        file + ":1: per-address-limit: not a whole number from 1 to 1000000";
    EXPECT_EQ(manager.wait_for("STATUS=Reload refused: "), "STATUS=Reload refused: " + refusal);
    EXPECT_EQ(manager.wait_for("READY=1"), "READY=1");
    EXPECT_TRUE(
        manager.wait_for("STATUS=0 users on line; since the start, 1 question answered and "
                         "0 connections refused; the last reload was refused: " +
                         refusal));
    dir_.write("server.conf", "per-address-limit = 5\n" + root);

    ASSERT_EQ(::kill(static_cast<pid_t>(server_->pid()), SIGTERM), 0);
    EXPECT_EQ(manager.wait_for("STOPPING=1"), "STOPPING=1");
    EXPECT_EQ(server_->wait_for_exit(), 0);
  }
}

// A server that can't bind its address never says that it is ready: systemctl start fails.
TEST_F(SymbolServer, NeverTellsTheServiceManagerItIsReadyWhenABindFails) {
  const std::string address = dir_.file("notify");
  ManagerSocket manager(address);
  ServerProcess second(dir_.path(), dir_.file("second.log"),
                       {.environment = {"NOTIFY_SOCKET=" + address}});
  EXPECT_EQ(second.wait_for_exit(), 255);
  EXPECT_NE(second.console().find("Error bind"), std::string::npos) << second.console();
  while (const std::optional<std::string> datagram = manager.received()) {
    EXPECT_NE(*datagram, "READY=1");
  }
}

}  // namespace
