// Reading the configuration again while the server runs, and applying it without a restart: the
// served folder, the per-address limit, the log's keeping and the listen addresses.
#pragma once

#include <memory>
#include <string>

#include "server/accept_loop.h"
#include "server/settings.h"

namespace server {

// The server as it runs, which a reload reads its configuration for and changes.
struct RunningServer {
  SettingsSource source{};                   // the options it was started with, and --config
  std::string default_configuration_file{};  // the service's own file when --config names none
  std::shared_ptr<AcceptLoop> loop{};
  Settings settings{};  // in force: as read at the start, then as each reload applied them
  bool service = false;
};

// From now on request_reload reloads `server`'s configuration, as long as it names a file; a
// reload asked for before (the signal came while the server was starting) is carried out now.
void take_reloads(RunningServer server);

// No reload from now on: waits for one under way to end, so that its lines come before the stop's.
void end_reloads() noexcept;

// Asks for the configuration the server was started with to be read again and applied: returns at
// once, and the reload is carried out on a thread of its own, one reload at a time (asks that come
// during one are carried out once after it). One asked for before take_reloads waits for it;
// nothing after end_reloads.
// Any thread (a signal's, or the service manager's).
//
// A reload logs "Reloading FILE", reads and checks the whole configuration as a start does
// (read_settings), opens the listen addresses it adds, and only then applies all of it: new
// connections are served from the new folder under the new limit (a connection already in its
// dialogue finishes with the folder it started with), the log is kept as it says, the addresses
// left out stop taking connections and close once their queues are served, and addresses in both
// keep their socket and its queue. It ends with the new "Listening on ..." line. A configuration
// with any error, or an address that can't be opened, changes nothing: each reason is logged as
// "Reload refused: REASON" (and for a service in the system's log), and the server goes on with the
// settings in force.
void request_reload() noexcept;

// The first reason the last reload was refused for; "" when it was applied, or none was refused.
[[nodiscard]] std::string last_reload_refusal();

}  // namespace server
