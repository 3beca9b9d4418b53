// The server's options, --help and --version.
#include "server/command_line.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "log/escaping.h"
#include "platform/process.h"
#include "server/listen_address.h"
#include "server/server_help.h"
#include "server/startup.h"

namespace server {
namespace {

// One setting, as an option (--NAME VALUE or --NAME=VALUE) and as a line of the configuration file
// (NAME = VALUE): puts `value` into `options`, or returns what is wrong with it.
struct Setting {
  std::string_view name;
  std::string (*apply)(std::string_view value, ServerOptions& options);
  bool repeatable = false;  // given once for each of several values
};

std::string set_root(std::string_view value, ServerOptions& options) {
  if (value.empty()) return "no folder";
  options.root = value;
  return {};
}

// `value` as a whole number from 1 to `most` into `number`, or what is wrong with it.
std::string whole_number(std::string_view value, int most, int& number) {
  int read = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
  if (error != std::errc() || end != value.data() + value.size() || read < 1 || read > most) {
    return "not a whole number from 1 to " + std::to_string(most);
  }
  number = read;
  return {};
}

std::string set_per_address_limit(std::string_view value, ServerOptions& options) {
  return whole_number(value, most_per_address_limit, options.per_address_limit);
}

std::string set_log_keep_days(std::string_view value, ServerOptions& options) {
  return whole_number(value, most_log_keep_days, options.log_keep_days);
}

std::string set_log_keep_mib(std::string_view value, ServerOptions& options) {
  return whole_number(value, most_log_keep_mib, options.log_keep_mib);
}

std::string set_listen(std::string_view value, ServerOptions& options) {
  platform::Endpoint endpoint;
  if (std::string wrong = parse_listen_address(value, endpoint); !wrong.empty()) {
    return logging::escape_control_bytes(wrong);
  }
  // The same address twice would fail to bind the second time, with an error that hides why.
  if (std::find(options.listen.begin(), options.listen.end(), endpoint) != options.listen.end()) {
    return logging::escape_control_bytes(value) + " is listed already";
  }
  options.listen.push_back(endpoint);
  return {};
}

constexpr Setting settings[] = {
    {"root", set_root},
    {"per-address-limit", set_per_address_limit},
    {"listen", set_listen, true},
    {"log-keep-days", set_log_keep_days},
    {"log-keep-mib", set_log_keep_mib},
};

const Setting* setting_named(std::string_view name) {
  for (const Setting& setting : settings) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

// The most a configuration file may hold: far more than any real one needs.
constexpr size_t most_configuration_bytes = 64 * 1024;

// A setting given on the command line, applied after the configuration file's.
struct GivenSetting {
  const Setting* setting;
  std::string_view value;
};

CommandLine refused(std::string_view what, std::string_view argument) {
  return {.request = Request::refuse,
          .error = "symbol-server: " + std::string(what) + " '" +
                   logging::escape_control_bytes(argument) +
                   "' (symbol-server --help lists the options)"};
}

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string read_configuration(std::string_view file_name, std::string_view text,
                               ServerOptions& options) {
  bool seen[std::size(settings)] = {};
  int line_number = 0;
  // Windows' Notepad may start a UTF-8 file with a byte order mark, which is not part of a name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where =
        logging::escape_control_bytes(file_name) + ":" + std::to_string(line_number) + ": ";
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return where + "no '=' in this line (a setting reads NAME = VALUE)";
    }
    const std::string_view name = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    const Setting* setting = setting_named(name);
    if (setting == nullptr) {
      return where + "unknown setting '" + logging::escape_control_bytes(name) + "'";
    }
    bool& seen_before = seen[setting - settings];
    if (seen_before && !setting->repeatable) return where + "a second '" + std::string(name) + "'";
    seen_before = true;
    if (std::string wrong = setting->apply(value, options); !wrong.empty()) {
      return where + std::string(name) + ": " + wrong;
    }
    if (setting->apply == set_root) options.root_given_by = where.substr(0, where.size() - 2);
  }
  return {};
}

CommandLine read_command_line(std::span<const std::string_view> arguments,
                              std::string_view default_configuration_file) {
  const auto given = [&](std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  if (given("--help") || given("-h")) return {.request = Request::show_help};
  for (const std::string_view option : platform::system_help_options()) {
    if (given(option)) return {.request = Request::show_help};
  }
  if (given("--version")) return {.request = Request::show_version};

  std::vector<GivenSetting> given_settings;
  std::optional<std::string_view> configuration_file;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (!argument.starts_with('-')) return refused("unexpected argument", argument);
    if (!argument.starts_with("--")) return refused("unknown option", argument);
    const size_t equals = argument.find('=');
    const std::string_view name =
        argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    const std::string_view option = argument.substr(0, name.size() + 2);
    const Setting* setting = setting_named(name);
    if (setting == nullptr && name != "config") return refused("unknown option", option);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (at + 1 < arguments.size()) {
      value = arguments[++at];
    }
    if (!value || value->empty()) return refused("no value after", option);
    if (setting == nullptr) {
      if (configuration_file) return refused("a second", option);
      configuration_file = value;
      continue;
    }
    for (const GivenSetting& earlier : given_settings) {
      if (earlier.setting == setting && !setting->repeatable) return refused("a second", option);
    }
    given_settings.push_back({setting, *value});
  }

  CommandLine command_line;
  // Messages name the file as it was given: "--config FILE", or the default file by its name.
  const char* configuration_given_by = "--config ";
  if (!configuration_file && !default_configuration_file.empty()) {
    configuration_file = default_configuration_file;
    configuration_given_by = "configuration file ";
  }
  if (configuration_file) {
    command_line.configuration_file = *configuration_file;
    const std::string file_name(*configuration_file);
    std::ifstream file(file_name, std::ios::binary);
    // Read up to a bound, so that a name such as /dev/zero can't fill the memory.
    std::string text(most_configuration_bytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (file.bad() || !file.is_open() || text.size() > most_configuration_bytes) {
      return {.request = Request::refuse,
              .error = "symbol-server: " + std::string(configuration_given_by) +
                       logging::escape_control_bytes(file_name) +
                       (text.size() > most_configuration_bytes
                            ? ": larger than a configuration file can be"
                            : ": can't be read")};
    }
    if (std::string wrong = read_configuration(file_name, text, command_line.options);
        !wrong.empty()) {
      return {.request = Request::refuse, .error = std::move(wrong)};
    }
  }
  // The command line's settings override the file's; its listen addresses replace the file's.
  bool listen_given = false;
  for (const GivenSetting& given_setting : given_settings) {
    if (given_setting.setting->apply == set_listen && !std::exchange(listen_given, true)) {
      command_line.options.listen.clear();
    }
    const std::string option = "--" + std::string(given_setting.setting->name);
    if (std::string wrong = given_setting.setting->apply(given_setting.value, command_line.options);
        !wrong.empty()) {
      return {.request = Request::refuse,
              .error = "symbol-server: " + option + " " +
                       logging::escape_control_bytes(given_setting.value) + ": " + wrong};
    }
    if (given_setting.setting->apply == set_root) command_line.options.root_given_by = option;
  }
  return command_line;
}

// The text names the port as it is; it would have to be rewritten for another.
static_assert(listen_port == 666);

std::string usage_text() {
  std::string help_options = "--help, -h";
  for (const std::string_view option : platform::system_help_options()) {
    help_options += ", ";
    help_options += option;
  }
  // Each option with its meaning beside it, continued lines lined up under the meaning.
  constexpr size_t option_width = 23;
  const auto option_lines = [&](std::string_view option, std::string_view first_line,
                                std::string_view second_line = {},
                                std::string_view third_line = {}) {
    std::string lines = "  " + std::string(option) +
                        std::string(option_width - std::min(option.size(), option_width), ' ') +
                        "  " + std::string(first_line) + "\n";
    for (const std::string_view line : {second_line, third_line}) {
      if (!line.empty()) lines += std::string(option_width + 4, ' ') + std::string(line) + "\n";
    }
    return lines;
  };
  return "usage: symbol-server [--listen ADDRESS[:PORT]]... [--root DIR]\n"
         "                     [--per-address-limit N] [--log-keep-days N]\n"
         "                     [--log-keep-mib N] [--config FILE]\n"
         "Listens on TCP port 666 of every IPv4 address of this machine and tells each\n"
         "client how often one byte occurs in a file it names (at most 99 bytes), read as\n"
         "text: a relative name is taken in the folder the server was started in. Logs\n"
         "every connection and every step of each dialogue on standard output.\n"
         "\n"
         "Without options it answers about any file its account can read, for any number\n"
         "of clients. An argument it does not know stops the start (exit status 2).\n" +
         option_lines("--listen ADDRESS[:PORT]",
                      "listen there instead (127.0.0.1:6666, [::1], [::]),",
                      "once for each address; the port is 666 if left out") +
         option_lines("--root DIR", "serve the files beneath DIR alone: relative names are",
                      "taken in DIR; a name that leads out can't be opened") +
         option_lines("--per-address-limit N", "at most N connections at once from one address;",
                      "the next is closed before its first prompt") +
         option_lines("--log-keep-days N", "keep the Windows service's log N days (30)") +
         option_lines("--log-keep-mib N", "and N MiB at most (100); no effect on Linux") +
         option_lines("--config FILE", "read the settings from FILE, NAME = VALUE lines",
                      "named as the options above; options given beside", "it override them") +
         option_lines(help_options, "print this text and exit") +
         option_lines("--version", "print the version and exit") + "\n" +
         std::string(server_help_for_this_system());
}

std::string version_text() { return "symbol-server " SYMBOL_SERVER_VERSION "\n"; }

}  // namespace server
