// The server's settings: the one table that its options, its configuration file and --help read,
// and the one function that reads and checks a whole configuration, so that a start, a check and a
// reload can never take the same configuration differently.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_files.h"
#include "platform/served_folder.h"
#include "platform/socket.h"

namespace server {

// The server's settings as its options and its configuration file give them; each one left out
// keeps the server as it is without options.
struct ServerOptions {
  std::string root{};  // root: the served folder; empty for none
  // Where root was given, for messages: "--root", or "FILE:LINE" of the configuration file.
  std::string root_given_by{};
  int per_address_limit = 0;  // per-address-limit: connections at once from one address; 0: none
  // listen, one for each address: where the server listens; none for port 666 of every IPv4
  // address.
  std::vector<platform::Endpoint> listen{};
  // Beside each of listen: the configuration file's line it was given on, 0 for an option.
  std::vector<int> listen_lines{};
  // log-keep-days and log-keep-mib: how long and how much of a service's log files are kept. Only
  // the Windows service writes log files; elsewhere the log goes to standard output.
  int log_keep_days = logging::service_log_keep_days;
  int log_keep_mib = logging::service_log_keep_mib;

  // Whether any setting is given, so that the log says where the server listens and what it serves.
  bool any_given() const { return !root.empty() || per_address_limit > 0 || !listen.empty(); }
};

// The most connections at once from one address that per-address-limit takes.
inline constexpr int most_per_address_limit = 1000000;
// The most days and MiB that log-keep-days and log-keep-mib take: ten years, and 1 TiB.
inline constexpr int most_log_keep_days = 3650;
inline constexpr int most_log_keep_mib = 1048576;

// One setting, as an option (--NAME VALUE or --NAME=VALUE) and as a line of the configuration file
// (NAME = VALUE).
struct Setting {
  std::string_view name;
  std::string_view value_name;  // what --help calls its value: "DIR", "N"
  // Puts `value`, given at `given_by` ("--NAME", or "FILE:LINE"), into `options`; returns "", or
  // what is wrong with it.
  std::string (*apply)(std::string_view value, std::string_view given_by, ServerOptions& options);
  // For a setting given once for each of several values (listen): drops every value given so far,
  // so that options given replace the file's lines. None for a setting given at most once, whose
  // option overrides the file's line.
  void (*drop_all)(ServerOptions& options) = nullptr;
  bool reloadable = true;  // a reload may change it
  // For a setting a configuration file must name (root, so that a file says what it serves):
  // what to write instead, for the error of a file without it. None for the others.
  std::string_view (*missing_line_advice)() = nullptr;
  std::string_view help{};  // --help's words beside it, lines of at most 52 columns

  bool repeatable() const { return drop_all != nullptr; }
};

// Every setting, in the order --help lists them.
std::span<const Setting> all_settings();

// The setting called `name` (without dashes), or nullptr.
const Setting* setting_named(std::string_view name);

// A setting given as an option, as it was given.
struct GivenSetting {
  const Setting* setting;
  std::string value;
};

// Where a configuration comes from: the settings given as options, and the file --config names.
struct SettingsSource {
  std::vector<GivenSetting> options{};  // in the order given
  std::string configuration_file{};     // --config's FILE; "" for none
};

// Everything the server runs with, read and checked, ready to serve.
struct Settings {
  ServerOptions options{};
  std::string configuration_file{};  // the file read, as named; "" for none
  // The served folder, open, when options.root names one.
  std::shared_ptr<const platform::ServedFolder> served_folder{};
};

// The settings, or every reason they can't be taken.
struct SettingsOrErrors {
  Settings settings{};
  // One line each, without a line feed, naming its place first: "FILE:LINE: ..." for a line of
  // the configuration file, "symbol-server: --NAME VALUE: ..." for an option, "symbol-server:
  // --config FILE: ..." for the file.
  std::vector<std::string> errors{};

  explicit operator bool() const { return errors.empty(); }
};

// Reads and checks a whole configuration: the configuration file (the one `source` names, else
// `default_configuration_file` when given, which must then exist too), then the options, which
// override the file's lines (--listen given once or more replaces every listen line); the listen
// addresses against each other (the same address twice, or a wildcard beside a specific address
// of its family on one port); and the served folder, opened as the server opens it. Finds every
// error, not only the first. Binds nothing.
[[nodiscard]] SettingsOrErrors read_settings(const SettingsSource& source,
                                             std::string_view default_configuration_file = {});

// `text` without the blanks, tabs and CRs around it, as a configuration line's name and value are
// read.
std::string_view trimmed(std::string_view text);

// Whether a configuration line may not hold `byte`: 0x00 to 0x1F and 0x7F, but for a tab, which
// separates as a space does. Such a byte is never a setting's: a NUL would cut the value short
// where the system reads it (a root of "/srv/c" for "/srv/c\0srv"), and the others are an
// editor's or a copy's accident, which no one sees on a screen.
bool is_refused_control_byte(char byte);

// Reads the configuration file text `text`, named `file_name` in messages, into `options`. The
// file holds `NAME = VALUE` lines with the settings' names, `#` comment lines and blank lines, none
// with a control byte but a tab (a CR that ends a line, as Windows saves it, is a line end).
// Returns "FILE:LINE: what is wrong" for each line it can't take, then "FILE: no 'NAME' line:
// ADVICE" for each setting the file must name (root) that no line names and none of
// `given_as_options` gives either.
[[nodiscard]] std::vector<std::string> read_configuration(
    std::string_view file_name, std::string_view text, ServerOptions& options,
    std::span<const GivenSetting> given_as_options = {});

// The settings in force in the words of the log: "Listening on 127.0.0.1:6666 and [::1]:6666,
// serving the files beneath DIR, at most N connections per address".
std::string settings_text(const Settings& settings);

}  // namespace server
