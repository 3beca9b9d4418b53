// The server's options, --help and --version.
#include "server/command_line.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "log/escaping.h"
#include "platform/process.h"
#include "protocol/wire.h"
#include "server/server_help.h"

namespace server {
namespace {

// Turns the program's arguments into one CommandLine and composes the texts of --help and
// --version. read_command_line looks for a help option, then for --version, among all the
// arguments, and only then walks them from left to right; the first argument it can't accept ends
// the walk with the line built here. The usage line and the option list both loop over
// all_settings(), while --config, --check and --write-config are written out by hand in the
// parser, the usage line and the list, so a change to one of these three touches all three places.
CommandLine refused(std::string_view what, std::string_view argument) {
  // An argument --foo gives: symbol-server: unknown option '--foo' (symbol-server --help lists the
  // options). The argument is escaped because the error has to stay one line whatever bytes were
  // typed.
  return {.request = Request::refuse,
          .error = "symbol-server: " + std::string(what) + " '" +
                   logging::escape_control_bytes(argument) +
                   "' (symbol-server --help lists the options)"};
}

// --help's lines fit in this many columns.
constexpr size_t help_width = 80;

// The usage line: every option in brackets, "..." after one given once for each of several values,
// wrapped to help_width under its first.
std::string usage_line() {
  const std::string start = "usage: symbol-server ";
  std::vector<std::string> items;
  for (const Setting& setting : all_settings()) {
    // Each option and its value's name form one item, so that wrapping never parts them.
    items.push_back("[--" + std::string(setting.name) + " " + std::string(setting.value_name) +
                    "]" + (setting.repeatable() ? "..." : ""));
  }
  items.emplace_back("[--config FILE]");
  items.emplace_back("[--check]");
  items.emplace_back("[--write-config FILE]");
  std::string line = start;
  size_t column = start.size();
  for (size_t i = 0; i < items.size(); ++i) {
    // The 1 is the blank before the item: at column 60 an item of 19 characters ends at 80 and
    // stays, one of 20 would end at 81 and goes to a new line. The first item never wraps, and an
    // item too long for a whole line runs past the width.
    if (i > 0 && column + 1 + items[i].size() > help_width) {
      line += "\n" + std::string(start.size(), ' ');
      column = start.size();
    } else if (i > 0) {
      line += ' ';
      ++column;
    }
    line += items[i];
    column += items[i].size();
  }
  return line + "\n";
}

// An option with its meaning beside it, one line of `meaning` on each line, continued lines lined
// up under the first.
std::string option_lines(std::string_view option, std::string_view meaning) {
  // The meanings start after 27 columns: two blanks, 23 for the option, two more blanks. That is
  // where the 4 added for continued lines comes from.
  constexpr size_t option_width = 23;
  // "--write-config FILE" has 19 characters and gets 4 blanks of padding. Without std::min a
  // longer option would make the unsigned subtraction wrap round to a huge count; with it, the
  // option gets no padding and pushes its first line to the right.
  std::string lines = "  " + std::string(option) +
                      std::string(option_width - std::min(option.size(), option_width), ' ') + "  ";
  // The line feed is added only inside this loop, so a meaning needs at least one character. One
  // that ends in a line feed gets no extra blank line.
  for (bool first = true; !meaning.empty(); first = false) {
    const size_t end = meaning.find('\n');
    if (!first) lines += std::string(option_width + 4, ' ');
    lines += std::string(meaning.substr(0, end)) + "\n";
    meaning.remove_prefix(end == std::string_view::npos ? meaning.size() : end + 1);
  }
  return lines;
}

}  // namespace

CommandLine read_command_line(std::span<const std::string_view> arguments) {
  // Compares whole arguments, wherever they stand: in "--root --help" the second one counts as the
  // help option, not as a folder's name.
  const auto given = [&](std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  if (given("--help") || given("-h")) return {.request = Request::show_help};
  for (const std::string_view option : platform::system_help_options()) {
    if (given(option)) return {.request = Request::show_help};
  }
  if (given("--version")) return {.request = Request::show_version};

  CommandLine command_line;
  std::optional<std::string_view> configuration_file;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--check") {
      if (command_line.request == Request::check) return refused("a second", argument);
      // These two tests and the pair under --write-config mirror each other, so the two options
      // are refused together in either order.
      if (command_line.request == Request::write_config) {
        return refused("--write-config can't be given with", argument);
      }
      command_line.request = Request::check;
      continue;
    }
    // A value given after its option is taken further down together with it, so a bare word that
    // gets here belongs to no option.
    if (!argument.starts_with('-')) return refused("unexpected argument", argument);
    if (!argument.starts_with("--")) return refused("unknown option", argument);
    const size_t equals = argument.find('=');
    // "--root=/a=b" has its first '=' at 6, which gives the name "root" and leaves "/a=b" as the
    // value. The argument starts with "--", so equals is at least 2 and the subtraction can't
    // wrap.
    const std::string_view name =
        argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    // The option without its value, for the error messages.
    const std::string_view option = argument.substr(0, name.size() + 2);
    const Setting* setting = setting_named(name);
    // From here on a null setting means --config or --write-config.
    if (setting == nullptr && name != "config" && name != "write-config") {
      return refused("unknown option", option);
    }
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (at + 1 < arguments.size()) {
      // The next argument is the value whatever it looks like: "--config --check" names a file
      // "--check". Moving `at` keeps the loop from reading it again as an option.
      value = arguments[++at];
    }
    if (!value || value->empty()) return refused("no value after", option);
    if (name == "write-config") {
      if (command_line.request == Request::write_config) return refused("a second", option);
      if (command_line.request == Request::check) {
        return refused("--write-config can't be given with", "--check");
      }
      command_line.request = Request::write_config;
      command_line.write_config_file = std::string(*value);
      continue;
    }
    // --write-config has left through its continue, so only --config can get here.
    if (setting == nullptr) {
      if (configuration_file) return refused("a second", option);
      configuration_file = value;
      continue;
    }
    const std::vector<GivenSetting>& earlier = command_line.settings.options;
    // Settings are told apart by their address, so setting_named must give the same pointer each
    // time it is asked for a name.
    if (!setting->repeatable() &&
        std::any_of(earlier.begin(), earlier.end(),
                    [&](const GivenSetting& before) { return before.setting == setting; })) {
      return refused("a second", option);
    }
    // Values are kept in the order given, which is the order a repeatable setting's lines get in a
    // written file.
    command_line.settings.options.push_back({setting, std::string(*value)});
  }
  command_line.settings.configuration_file = configuration_file.value_or("");
  // A file written from a file would be a copy: --write-config writes the options alone.
  if (command_line.request == Request::write_config && configuration_file) {
    // Tested after the loop because --config may come before or after --write-config.
    return refused("--write-config writes the options alone; it can't be given with", "--config");
  }
  return command_line;
}

// The text names the port as it is; it would have to be rewritten for another.
static_assert(protocol::default_port == 666);

std::string usage_text() {
  std::string help_options = "--help, -h";
  for (const std::string_view option : platform::system_help_options()) {
    help_options += ", ";
    help_options += option;
  }
  std::string options;
  for (const Setting& setting : all_settings()) {
    options += option_lines(
        "--" + std::string(setting.name) + " " + std::string(setting.value_name), setting.help);
  }
  // The texts of --config and --write-config speak of "the options above", so the table's options
  // have to be printed before them.
  return usage_line() +
         "Listens on TCP port 666 of every IPv4 address of this machine and tells each\n"
         "client how often one byte occurs in a file it names (at most 99 bytes), read as\n"
         "text: a relative name is taken in the folder the server was started in. Logs\n"
         "every connection and every step of each dialogue on standard output.\n"
         "\n"
         "Without options it answers about any file its account can read, for any number\n"
         "of clients. An argument it does not know stops the start (exit status 2).\n" +
         options +
         option_lines("--config FILE",
                      "read the settings from FILE, NAME = VALUE lines\n"
                      "named as the options above; options given beside\n"
                      "it override them") +
         option_lines("--check",
                      "read and check the settings as a start would,\n"
                      "served folder included; print them, or each error,\n"
                      "and exit (status 0, or 2); nothing listens") +
         option_lines("--write-config FILE",
                      "write FILE as the shipped configuration file with\n"
                      "the options above in place (--root needed), checked\n"
                      "as --check checks them, and exit; a FILE that exists\n"
                      "is kept as it is (status 0; 2 for an error)") +
         option_lines(help_options, "print this text and exit") +
         option_lines("--version", "print the version and exit") + "\n" +
         std::string(server_help_for_this_system());
}

// SYMBOL_SERVER_VERSION must be a macro for a string literal: the three literals are joined when
// compiling.
std::string version_text() { return "symbol-server " SYMBOL_SERVER_VERSION "\n"; }

}  // namespace server
