// The command line of the client programs, read the way command-line programs conventionally read
// theirs: options before, between or after the operands, "--name=VALUE" or "--name VALUE", "--"
// to end the options, --help and --version, and a wrong command line told in one line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// Exit status of both client programs when their command line is wrong.
inline constexpr int exit_usage = 2;

// One option of a program. `take` is handed the option's value ("" for an option without one) and
// returns "" when it took it, or else what a good value looks like, for the message.
struct Option {
  std::string_view name;        // with its dashes: "--port"
  std::string_view value_name;  // what --help calls its value ("N"); "" for an option without one
  std::string description;      // for --help, with the default
  std::function<std::string(std::string_view value)> take;
};

// An option without a value, which sets `flag`.
Option flag_option(std::string_view name, std::string description, bool& flag);

// An option whose value is any text, kept in `value`; --help shows what `value` holds now as the
// default.
Option text_option(std::string_view name, std::string_view value_name, std::string description,
                   std::string& value);

// An option whose value is a whole number from `low` to `high` (decimal digits alone, as
// protocol::parse_whole_number reads them), handed to `store`; --help shows `default_value`.
Option number_option(std::string_view name, std::string_view value_name, std::string description,
                     std::int64_t low, std::int64_t high, std::int64_t default_value,
                     std::function<void(std::int64_t)> store);

// number_option kept in `value`, whose present value --help shows as the default.
template <typename Number>
Option number_option(std::string_view name, std::string_view value_name, std::string description,
                     std::int64_t low, std::int64_t high, Number& value) {
  return number_option(name, value_name, std::move(description), low, high,
                       static_cast<std::int64_t>(value),
                       [&value](std::int64_t number) { value = static_cast<Number>(number); });
}

// A program's command line: what it is called, what it takes, and what --help says around the
// list of options.
struct CommandLine {
  std::string_view program;                // "symbol-client", which every message starts with
  std::vector<std::string_view> operands;  // their names, {"FILE", "SYMBOL"}; all are needed
  std::string_view about;                  // what it does, one paragraph that --help wraps
  std::vector<Option> options;             // besides --help, -h and --version
  std::string_view more;                   // after the options: forms, exit statuses, examples
};

// How reading a command line ended.
struct ParsedCommandLine {
  enum class Next { run, show_help, show_version, usage_error };
  Next next = Next::run;
  std::vector<std::string> operands;  // for run: one for each of CommandLine::operands
  std::string problem;                // for usage_error: what is wrong, in one line
};

// Reads `arguments` (those after the program's name) against `command_line`, handing each option
// given to its `take` in the order given (so the last of a repeated option wins). Stops at --help,
// -h or --version, or at the first problem.
ParsedCommandLine parse_command_line(const CommandLine& command_line,
                                     std::span<const std::string_view> arguments);

// What --help prints: the usage line, `about`, every option with its value and default, `more`.
std::string help_text(const CommandLine& command_line);

// What --version prints: "PROGRAM VERSION" and a line feed.
std::string version_text(std::string_view program);

// Reports on standard error, as "PROGRAM: PROBLEM" in one line, a problem that the command line is
// not to blame for (a host that can't be resolved, say).
void report_problem(std::string_view program, std::string_view problem);

// Reports a wrong command line on standard error, as report_problem does and with a line that
// points to --help. Returns exit_usage, for the caller to exit with.
int usage_error(std::string_view program, std::string_view problem);

// What a client program's main does first: reads its command line into the options' variables
// and `operands`. Returns nullopt when the program is to go on, or else the status to exit with,
// having printed the help (standard output), the version (likewise) or the usage error.
std::optional<int> read_command_line(const CommandLine& command_line, int argc, char** argv,
                                     std::vector<std::string>& operands);

}  // namespace client
