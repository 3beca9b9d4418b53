// Reading the configuration again while the server runs, one reload at a time on a thread of its
// own.
#include "server/reload.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "log/console.h"
#include "log/escaping.h"
#include "log/log_files.h"
#include "platform/service.h"
#include "platform/service_notify.h"
#include "server/listen_address.h"
#include "server/startup.h"

namespace server {
namespace {

// The reloads of the running server. Made at first use and never destroyed, so that a request
// from the signals' thread as the process ends finds it.
// How long a reload that opens addresses waits, at most, for the sockets an earlier one gave up to
// close, looking every settle_pause.
constexpr std::chrono::seconds settle_bound{2};
constexpr std::chrono::milliseconds settle_pause{5};

struct Reloads {
  std::mutex mutex;
  std::condition_variable ended_one;
  std::optional<RunningServer> server;  // guarded by mutex; set by take_reloads
  bool ended = false;                   // end_reloads was called; guarded by mutex
  bool asked = false;                   // a reload waits to be carried out; guarded by mutex
  bool running = false;                 // the reloads' thread runs; guarded by mutex
};

Reloads& reloads() {
  static Reloads* const all = new Reloads();
  return *all;
}

// A listening socket as a reload compares them: its address, and whether it takes IPv6
// connections alone ([::] beside an IPv4 address on its port), which only a new socket can change.
struct Listener {
  platform::Endpoint address;
  bool ipv6_alone = true;

  friend bool operator==(const Listener&, const Listener&) = default;
};

std::vector<Listener> listeners_of(const ServerOptions& options) {
  const std::vector<platform::Endpoint> all = listen_addresses_in_force(options.listen);
  std::vector<Listener> listeners;
  for (const platform::Endpoint& address : all) {
    listeners.push_back({address, takes_ipv6_alone(address, all)});
  }
  return listeners;
}

bool contains(const std::vector<Listener>& listeners, const Listener& listener) {
  return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
}

// Why the last reload was refused ("" when it was applied, or none was refused yet), for the
// status the service manager shows.
std::mutex refusal_mutex;
std::string last_refusal;  // guarded by refusal_mutex

void set_last_refusal(std::string refusal) noexcept {
  const std::lock_guard lock(refusal_mutex);
  last_refusal.swap(refusal);
}

// Says that a reload changed nothing, and why: in the log, for a service in the system's log, and
// to a service manager that listens, which shows the first reason until the next status.
void refuse_reload(const RunningServer& server, const std::vector<std::string>& reasons) {
  std::string all;
  for (const std::string& reason : reasons) {
    logging::log_line_at(logging::Priority::error, "Reload refused: %s\n", reason.c_str());
    all += (all.empty() ? "Reload refused: " : "\n") + reason;
  }
  if (server.service) platform::report_service_error(all);
  if (reasons.empty()) return;
  set_last_refusal(reasons[0]);
  platform::notify_service_manager("STATUS=Reload refused: " + reasons[0]);
}

// The listening sockets a reload opens, and those it lets go.
struct ListenerChange {
  std::vector<Listener> added;
  std::vector<Listener> removed;
};

ListenerChange listener_change(const std::vector<Listener>& in_force,
                               const std::vector<Listener>& wanted) {
  ListenerChange change;
  for (const Listener& listener : wanted) {
    if (!contains(in_force, listener)) change.added.push_back(listener);
  }
  for (const Listener& listener : in_force) {
    if (!contains(wanted, listener)) change.removed.push_back(listener);
  }
  return change;
}

// Why `change` can't be made without a restart, or "": an address added that a socket let go
// holds in another way. A reload opens the addresses it adds before it lets any go, so that one
// which fails changes nothing.
std::string unchangeable(const ListenerChange& change) {
  for (const Listener& added : change.added) {
    const std::string text = platform::endpoint_text(added.address);
    for (const Listener& removed : change.removed) {
      if (added.address == removed.address) {
        return text +
               (added.ipv6_alone ? " would take IPv6 connections alone"
                                 : " would take IPv4 connections too") +
               ", which its socket in force can't change: restart the server to apply it";
      }
      if (wildcard_beside_specific(added.address, removed.address)) {
        return text + " and " + platform::endpoint_text(removed.address) +
               " can't listen at once, and a reload opens the addresses it adds before it lets "
               "those it leaves out go: restart the server to apply it";
      }
    }
  }
  return {};
}

// One reload of `server`, on the reloads' thread.
void reload(RunningServer& server) {
  // systemd 253 and later tie the reload to this moment by the clock; 252 ignores it.
  platform::notify_service_manager("RELOADING=1\nMONOTONIC_USEC=" +
                                   std::to_string(platform::monotonic_microseconds()));
  // The file read at the start, as it was named (read_settings chose it).
  logging::log_line("Reloading %s\n",
                    logging::escape_control_bytes(server.settings.configuration_file).c_str());
  SettingsOrErrors read = read_settings(server.source, server.default_configuration_file);
  if (!read) {
    refuse_reload(server, read.errors);
    return;
  }
  const std::vector<Listener> wanted = listeners_of(read.settings.options);
  const ListenerChange change = listener_change(listeners_of(server.settings.options), wanted);
  if (std::string why = unchangeable(change); !why.empty()) {
    refuse_reload(server, {why});
    return;
  }
  std::vector<platform::Endpoint> added;
  std::vector<platform::Endpoint> removed;
  std::vector<platform::Endpoint> all_wanted;
  for (const Listener& listener : change.added) added.push_back(listener.address);
  for (const Listener& listener : change.removed) removed.push_back(listener.address);
  for (const Listener& listener : wanted) all_wanted.push_back(listener.address);
  // An address the last reload gave up may still be bound while its socket serves its queue: a
  // reload that takes it back waits for that, briefly, instead of failing to bind it.
  const auto settle_by = std::chrono::steady_clock::now() + settle_bound;
  while (!added.empty() && listening_sockets_changing(*server.loop) &&
         std::chrono::steady_clock::now() < settle_by) {
    std::this_thread::sleep_for(settle_pause);
  }
  Listeners opened = open_listeners(added, all_wanted);
  if (opened.error != 0) {
    refuse_reload(server, {describe_listen_failure(opened)});
    return;
  }
  // The folder and the limit first, so that an added address never serves under the old ones.
  change_serving(*server.loop, read.settings.served_folder,
                 read.settings.options.per_address_limit);
  if (const int error = change_listening_sockets(*server.loop, std::move(opened.sockets), removed);
      error != 0) {
    change_serving(*server.loop, server.settings.served_folder,
                   server.settings.options.per_address_limit);
    refuse_reload(server, {error == ECANCELED ? "the server is stopping"
                                              : "memory too short to change the listen addresses"});
    return;
  }
  if (server.service) {
    logging::keep_log_files(read.settings.options.log_keep_days,
                            read.settings.options.log_keep_mib);
  }
  server.settings = std::move(read.settings);
  set_last_refusal({});
  logging::log_line("%s\n", settings_text(server.settings).c_str());
}

// The reloads' thread: carries out reloads while any is asked for, then ends.
void run_reloads() noexcept {
  Reloads& all = reloads();
  std::unique_lock lock(all.mutex);
  while (all.asked && !all.ended) {
    all.asked = false;
    lock.unlock();
    try {
      reload(*all.server);
    } catch (const std::bad_alloc&) {
      try {
        refuse_reload(*all.server, {"memory too short to read the configuration"});
      } catch (const std::bad_alloc&) {
        logging::log_line_at(logging::Priority::error,
                             "Reload refused: memory too short to read the configuration\n");
      }
    }
    // Whether it was applied or refused, the server serves.
    platform::notify_service_manager("READY=1");
    lock.lock();
  }
  all.running = false;
  all.ended_one.notify_all();
}

}  // namespace

std::string last_reload_refusal() {
  const std::lock_guard lock(refusal_mutex);
  return last_refusal;
}

namespace {

// Carries out the reload asked for (all.asked) on the reloads' thread, starting it unless it runs;
// with all.mutex held, and all.server set.
void carry_out_reload(Reloads& all) noexcept {
  // Read from what never changes: the settings in force change on the reloads' thread.
  if (all.server->source.configuration_file.empty() &&
      all.server->default_configuration_file.empty()) {
    all.asked = false;
    return;  // no file to read again
  }
  if (all.running) return;  // the running thread carries it out after the one under way
  try {
    std::thread(run_reloads).detach();
    all.running = true;
  } catch (const std::system_error&) {
    all.asked = false;
    logging::log_line_at(logging::Priority::error,
                         "Reload refused: no thread could be started for it\n");
  }
}

}  // namespace

void take_reloads(RunningServer server) {
  Reloads& all = reloads();
  const std::lock_guard lock(all.mutex);
  all.server = std::move(server);
  if (all.asked && !all.ended) carry_out_reload(all);
}

void end_reloads() noexcept {
  Reloads& all = reloads();
  std::unique_lock lock(all.mutex);
  all.ended = true;
  all.ended_one.wait(lock, [&] { return !all.running; });
}

void request_reload() noexcept {
  Reloads& all = reloads();
  const std::lock_guard lock(all.mutex);
  if (all.ended) return;
  all.asked = true;
  // Before take_reloads the server is still starting: the reload waits for it.
  if (all.server) carry_out_reload(all);
}

}  // namespace server
