// The settings' table, the configuration file's lines, and the whole configuration read and
// checked.
#include "server/settings.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "log/escaping.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "protocol/whole_number.h"
#include "protocol/wire.h"
#include "server/listen_address.h"
#include "server/server_help.h"

namespace server {
namespace {

std::string set_root(std::string_view value, std::string_view given_by, ServerOptions& options) {
  if (value.empty()) return "no folder";
  options.root = value;
  options.root_given_by = given_by;
  return {};
}

// `value` as a whole number from 1 to `most` into `number`, or what is wrong with it.
std::string whole_number(std::string_view value, int most, int& number) {
  const std::optional<std::int64_t> read = protocol::parse_whole_number(value, 1, most);
  if (!read) return "not a whole number from 1 to " + std::to_string(most);
  number = static_cast<int>(*read);
  return {};
}

std::string set_per_address_limit(std::string_view value, std::string_view,
                                  ServerOptions& options) {
  return whole_number(value, most_per_address_limit, options.per_address_limit);
}

std::string set_log_keep_days(std::string_view value, std::string_view, ServerOptions& options) {
  return whole_number(value, most_log_keep_days, options.log_keep_days);
}

std::string set_log_keep_mib(std::string_view value, std::string_view, ServerOptions& options) {
  return whole_number(value, most_log_keep_mib, options.log_keep_mib);
}

// The line number at the end of `given_by` when it is a place in the configuration file
// ("FILE:LINE"); 0 for an option ("--NAME").
int line_of(std::string_view given_by) {
  if (given_by.starts_with("--")) return 0;
  const size_t colon = given_by.rfind(':');
  if (colon == std::string_view::npos) return 0;
  return static_cast<int>(
      protocol::parse_whole_number(given_by.substr(colon + 1), 1, INT32_MAX).value_or(0));
}

std::string set_listen(std::string_view value, std::string_view given_by, ServerOptions& options) {
  platform::Endpoint endpoint;
  if (std::string wrong = parse_listen_address(value, endpoint); !wrong.empty()) {
    return logging::escape_control_bytes(wrong);
  }
  if (std::string clash = listen_clash(value, endpoint, options.listen, options.listen_lines);
      !clash.empty()) {
    return logging::escape_control_bytes(clash);
  }
  options.listen.push_back(endpoint);
  options.listen_lines.push_back(line_of(given_by));
  return {};
}

void drop_listen(ServerOptions& options) {
  options.listen.clear();
  options.listen_lines.clear();
}

// --help names the port and the log's defaults as they are; it would have to be rewritten for
// others.
static_assert(protocol::default_port == 666);
static_assert(logging::service_log_keep_days == 30 && logging::service_log_keep_mib == 100);

constexpr Setting setting_table[] = {
    {.name = "listen",
     .value_name = "ADDRESS[:PORT]",
     .apply = set_listen,
     .drop_all = drop_listen,
     .help = "listen there instead (127.0.0.1:6666, [::1], [::]),\n"
             "once for each address; the port is 666 if left out"},
    {.name = "root",
     .value_name = "DIR",
     .apply = set_root,
     .missing_line_advice = root_line_advice,
     .help = "serve the files beneath DIR alone: relative names are\n"
             "taken in DIR; a name that leads out can't be opened"},
    {.name = "per-address-limit",
     .value_name = "N",
     .apply = set_per_address_limit,
     .help = "at most N connections at once from one address;\n"
             "the next is closed before its first prompt"},
    {.name = "log-keep-days",
     .value_name = "N",
     .apply = set_log_keep_days,
     .help = "keep the Windows service's log N days (30)"},
    {.name = "log-keep-mib",
     .value_name = "N",
     .apply = set_log_keep_mib,
     .help = "and N MiB at most (100); no effect on Linux"},
};

// The most a configuration file may hold: far more than any real one needs.
constexpr size_t most_configuration_bytes = 64 * 1024;

// The first control byte in the configuration file's line `line` (without its line feed), as
// is_refused_control_byte says, but for a CR at the end, which a line saved with Windows' CR LF
// ends in.
std::optional<char> control_byte_in(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  for (const char byte : line) {
    if (is_refused_control_byte(byte)) return byte;
  }
  return std::nullopt;
}

// `byte` as "0x" and two upper-case hexadecimal digits.
std::string hex_byte(char byte) {
  constexpr char digits[] = "0123456789ABCDEF";
  const auto code = static_cast<unsigned char>(byte);
  return {'0', 'x', digits[code >> 4], digits[code & 0xF]};
}

// The configuration file's text, read up to a bound (so that a name such as /dev/zero can't fill
// the memory); nullopt and why not when it can't be read whole. Only a regular file is read: a
// FIFO, a pipe or a device could hold the start, a check or a reload for ever, and read something
// else each time.
std::optional<std::string> configuration_text(const std::string& file_name, std::string& why_not) {
  platform::FileStart start =
      platform::read_file_start(file_name.c_str(), most_configuration_bytes + 1);
  if (start.folder) {
    why_not = "can't be read (it is a folder)";
  } else if (start.error.number != 0) {
    why_not = "can't be read (" + platform::describe_system_error(start.error.number) + ")";
  } else if (!start.regular) {
    why_not = "not a regular file";
  } else if (start.bytes.size() > most_configuration_bytes) {
    why_not = "larger than a configuration file can be";
  } else {
    return std::move(start.bytes);
  }
  return std::nullopt;
}

// Opens the folder `options.root` names into `settings.served_folder`: "", or why it can't be
// served, said where the root was given ("symbol-server: --root DIR: REASON", "FILE:LINE: root
// DIR: REASON").
std::string open_root(const ServerOptions& options, Settings& settings) {
  if (options.root.empty()) return {};
  // The folder would take the number of a standard descriptor left closed, and the log would be
  // written into it: they are filled first. Where they can't be, start_server says so and does not
  // start, so no folder is needed.
  if (platform::fill_closed_standard_descriptors() != 0) return {};
  platform::OpenedServedFolder opened = platform::open_served_folder(options.root.c_str());
  if (opened.folder) {
    try {
      settings.served_folder =
          std::make_shared<const platform::ServedFolder>(std::move(*opened.folder));
      return {};
    } catch (const std::bad_alloc&) {
      return "symbol-server: memory too short to serve " +
             logging::escape_control_bytes(options.root);
    }
  }
  const bool option = options.root_given_by.starts_with("--");
  // A line of the configuration file is named as compilers name one, FILE:LINE first.
  return (option ? "symbol-server: " + options.root_given_by : options.root_given_by + ": root") +
         " " + logging::escape_control_bytes(options.root) + ": " +
         platform::describe_served_folder_error(opened.error);
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool is_refused_control_byte(char byte) {
  const auto code = static_cast<unsigned char>(byte);
  return (code < 0x20 && byte != '\t') || code == 0x7F;
}

std::span<const Setting> all_settings() { return setting_table; }

const Setting* setting_named(std::string_view name) {
  for (const Setting& setting : setting_table) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

std::vector<std::string> read_configuration(std::string_view file_name, std::string_view text,
                                            ServerOptions& options,
                                            std::span<const GivenSetting> given_as_options) {
  std::vector<std::string> errors;
  bool seen[std::size(setting_table)] = {};
  int line_number = 0;
  // Notepad's "Unicode" is UTF-16, its byte order mark first: no line of it would read as a
  // setting, and its bytes, written back in errors, would say nothing. One error says what to do.
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    errors.push_back(logging::escape_control_bytes(file_name) +
                     ": saved as UTF-16: save it as UTF-8");
    return errors;
  }
  // Windows' Notepad may start a UTF-8 file with a byte order mark, which is not part of a name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    const std::string_view whole_line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string place =
        logging::escape_control_bytes(file_name) + ":" + std::to_string(line_number);
    const std::string where = place + ": ";
    if (const std::optional<char> control = control_byte_in(whole_line)) {
      errors.push_back(where + "a control byte (" + hex_byte(*control) + ") in this line");
      continue;
    }
    const std::string_view line = trimmed(whole_line);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      errors.push_back(where + "no '=' in this line (a setting reads NAME = VALUE)");
      continue;
    }
    const std::string_view name = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    const Setting* setting = setting_named(name);
    if (setting == nullptr) {
      errors.push_back(where + "unknown setting '" + logging::escape_control_bytes(name) + "'");
      continue;
    }
    bool& seen_before = seen[setting - setting_table];
    if (seen_before && !setting->repeatable()) {
      errors.push_back(where + "a second '" + std::string(name) + "'");
      continue;
    }
    seen_before = true;
    if (std::string wrong = setting->apply(value, place, options); !wrong.empty()) {
      errors.push_back(where + std::string(name) + ": " + wrong);
    }
  }
  // An option given beside the file names the setting as well as a line would.
  for (const GivenSetting& given : given_as_options) seen[given.setting - setting_table] = true;
  for (const Setting& setting : setting_table) {
    if (setting.missing_line_advice != nullptr && !seen[&setting - setting_table]) {
      errors.push_back(logging::escape_control_bytes(file_name) + ": no '" +
                       std::string(setting.name) +
                       "' line: " + std::string(setting.missing_line_advice()));
    }
  }
  return errors;
}

SettingsOrErrors read_settings(const SettingsSource& source,
                               std::string_view default_configuration_file) {
  SettingsOrErrors read;
  Settings& settings = read.settings;
  ServerOptions& options = settings.options;
  // Messages name the file as it was given: "--config FILE", or the default file by its name.
  std::string configuration_given_by = "--config ";
  settings.configuration_file = source.configuration_file;
  if (settings.configuration_file.empty() && !default_configuration_file.empty()) {
    settings.configuration_file = default_configuration_file;
    configuration_given_by = "configuration file ";
  }
  if (!settings.configuration_file.empty()) {
    std::string why_not;
    if (const std::optional<std::string> text =
            configuration_text(settings.configuration_file, why_not)) {
      std::vector<std::string> errors =
          read_configuration(settings.configuration_file, *text, options, source.options);
      std::move(errors.begin(), errors.end(), std::back_inserter(read.errors));
    } else {
      read.errors.push_back("symbol-server: " + configuration_given_by +
                            logging::escape_control_bytes(settings.configuration_file) + ": " +
                            why_not);
    }
  }
  // The options override the file's settings; a repeatable one replaces every line of the file.
  bool dropped[std::size(setting_table)] = {};
  for (const GivenSetting& given : source.options) {
    const Setting& setting = *given.setting;
    if (setting.repeatable() && !std::exchange(dropped[&setting - setting_table], true)) {
      setting.drop_all(options);
    }
    const std::string option = "--" + std::string(setting.name);
    if (std::string wrong = setting.apply(given.value, option, options); !wrong.empty()) {
      read.errors.push_back("symbol-server: " + option + " " +
                            logging::escape_control_bytes(given.value) + ": " + wrong);
    }
  }
  if (std::string wrong = open_root(options, settings); !wrong.empty()) {
    read.errors.push_back(std::move(wrong));
  }
  return read;
}

std::string settings_text(const Settings& settings) {
  const ServerOptions& options = settings.options;
  std::string text =
      "Listening on " + listen_addresses_text(listen_addresses_in_force(options.listen));
  if (settings.served_folder) {
    text += ", serving the files beneath " +
            logging::escape_client_bytes(settings.served_folder->path());
  }
  if (options.per_address_limit > 0) {
    text += ", at most " + std::to_string(options.per_address_limit) + " connections per address";
  }
  return text;
}

}  // namespace server
