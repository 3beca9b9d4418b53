// Telling a service manager how the server fares as it runs: ready, reloading, stopping, a status
// line. systemd's notification protocol (sd_notify(3)) on Linux; nothing on Windows, whose service
// reports its states to the service control manager instead (service.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Whether a service manager listens for this process's notifications: NOTIFY_SOCKET names a
// socket it can be sent to (systemd sets it for a unit of Type=notify). The variable is read once,
// at the first call of this or notify_service_manager, and holds for the whole run. Any thread.
// Always false on Windows.
[[nodiscard]] bool service_manager_listens() noexcept;

// Sends `state` to the service manager as one datagram: one or more "NAME=VALUE" assignments, a
// line feed between two ("READY=1", "RELOADING=1\nMONOTONIC_USEC=...", "STOPPING=1",
// "STATUS=..."). Never waits for the manager, and a failure is not reported: the server serves
// whatever the manager hears. Nothing when no manager listens. Any thread.
void notify_service_manager(std::string_view state) noexcept;

// What notify_service_manager does with NOTIFY_SOCKET's value, for any `address` written the same
// way: the path of a datagram socket, or "@NAME" for the abstract socket NAME. Returns 0, or the
// system's error number: EINVAL for an address of neither form or too long for one, ENOENT or
// ECONNREFUSED where nothing listens. Always 0 on Windows, where nothing is sent.
[[nodiscard]] int send_service_notification(std::string_view address,
                                            std::string_view state) noexcept;

// The system's monotonic clock (CLOCK_MONOTONIC) now, in microseconds: the MONOTONIC_USEC that
// goes with RELOADING=1, which systemd (from version 253 on) compares with its own reload's start.
// 0 on Windows.
[[nodiscard]] std::uint64_t monotonic_microseconds() noexcept;

}  // namespace platform
