// The server's options, --help and --version.
#include "server/command_line.h"

#include <algorithm>

#include "log/escaping.h"
#include "server/server_help.h"
#include "server/startup.h"

namespace server {
namespace {

// An option's value, as "--NAME VALUE" or "--NAME=VALUE".
struct OptionValue {
  bool matched = false;    // the argument is this option
  bool has_value = false;  // and its value was there
  std::string_view value{};
};

// Whether arguments[at] is the option `name`; takes its value, stepping `at` over it when it is
// the next argument.
OptionValue take_option(std::span<const std::string_view> arguments, size_t& at,
                        std::string_view name) {
  const std::string_view argument = arguments[at];
  if (argument == name) {
    if (at + 1 >= arguments.size()) return {.matched = true};
    return {.matched = true, .has_value = true, .value = arguments[++at]};
  }
  if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=') {
    return {.matched = true, .has_value = true, .value = argument.substr(name.size() + 1)};
  }
  return {};
}

CommandLine refused(std::string_view what, std::string_view argument) {
  return {.request = Request::refuse,
          .error = "symbol-server: " + std::string(what) + " '" +
                   logging::escape_control_bytes(argument) +
                   "' (symbol-server --help lists the options)"};
}

}  // namespace

CommandLine read_command_line(std::span<const std::string_view> arguments) {
  const auto given = [&](std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  if (given("--help") || given("-h")) return {.request = Request::show_help};
  for (const std::string_view option : system_help_options()) {
    if (given(option)) return {.request = Request::show_help};
  }
  if (given("--version")) return {.request = Request::show_version};

  CommandLine command_line;
  for (size_t at = 0; at < arguments.size(); ++at) {
    if (const OptionValue root = take_option(arguments, at, "--root"); root.matched) {
      if (!root.has_value || root.value.empty()) return refused("no folder after", "--root");
      if (!command_line.options.root.empty()) return refused("a second", "--root");
      command_line.options.root = root.value;
      continue;
    }
    return refused(arguments[at].starts_with('-') ? "unknown option" : "unexpected argument",
                   arguments[at]);
  }
  return command_line;
}

// The text names the port as it is; it would have to be rewritten for another.
static_assert(listen_port == 666);

std::string usage_text() {
  std::string help_options = "--help, -h";
  for (const std::string_view option : system_help_options()) {
    help_options += ", ";
    help_options += option;
  }
  const auto option_line = [&](std::string_view option, std::string_view meaning) {
    const size_t width = std::max(help_options.size(), std::string_view("--root DIR").size());
    return "  " + std::string(option) + std::string(width - option.size(), ' ') + "  " +
           std::string(meaning) + "\n";
  };
  return "usage: symbol-server [--root DIR]\n"
         "Listens on TCP port 666 of every IPv4 address of this machine and tells each\n"
         "client how often one byte occurs in a file it names (at most 99 bytes), read as\n"
         "text: a relative name is taken in the folder the server was started in. Logs\n"
         "every connection and every step of each dialogue on standard output.\n"
         "\n"
         "Without options it answers about any file its account can read. An argument\n"
         "it does not know stops the start (exit status 2).\n" +
         option_line("--root DIR",
                     "serve the files beneath DIR alone: relative names are taken\n" +
                         std::string(std::max(help_options.size(), size_t{10}) + 4, ' ') +
                         "in DIR, and a name that leads out of it can't be opened") +
         option_line(help_options, "print this text and exit") +
         option_line("--version", "print the version and exit") + "\n" +
         std::string(server_help_for_this_system());
}

std::string version_text() { return "symbol-server " SYMBOL_SERVER_VERSION "\n"; }

}  // namespace server
