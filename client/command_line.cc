// Reading the client programs' command lines, and what --help, --version and a wrong command line
// print.
#include "client/command_line.h"

#include <algorithm>
#include <cstdio>

#include "log/escaping.h"
#include "platform/process.h"
#include "protocol/whole_number.h"

namespace client {
namespace {

// --help wraps its lines to fit this many columns.
constexpr std::size_t help_width = 80;

// `text` in quotes, its control bytes escaped, so that a message that shows an argument stays on
// its one line.
std::string quoted(std::string_view text) {
  return "'" + logging::escape_control_bytes(text) + "'";
}

// Names match whole, so an abbreviation such as "--po" for "--port" is not found. The pointer
// refers into `command_line.options` and is good only while that vector stays unchanged.
const Option* find_option(const CommandLine& command_line, std::string_view name) {
  for (const Option& option : command_line.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// "SYMBOL is needed", "FILE and SYMBOL are needed".
std::string needed(std::span<const std::string_view> names) {
  // The last name is joined with " and ", those before it with ", ": three names give "A, B and C
  // are needed". The one caller passes at least one name, so the empty list, which would read "
  // are needed", doesn't arise.
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list + (names.size() == 1 ? " is needed" : " are needed");
}

// Appends `text` to `help`, its words wrapped to help_width with each line after the first
// indented by `indent` columns; `column` is where the first line already stands.
void append_wrapped(std::string& help, std::string_view text, std::size_t indent,
                    std::size_t column) {
  // True until the current line has a word. It keeps a line from starting with a space, and lets a
  // word too long for any line stand on its own line, uncut, instead of wrapping forever.
  bool line_empty = true;
  while (!text.empty()) {
    // find gives npos for the last word. Both min calls keep the cut within `text`: remove_prefix
    // past the end is undefined.
    const std::size_t word_end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, word_end);
    text.remove_prefix(std::min(word_end + 1, text.size()));
    // The 1 is the space before the word. At column 74 a five-letter word still fits (74 + 1 + 5 =
    // 80), while a six-letter one goes to the next line.
    if (!line_empty && column + 1 + word.size() > help_width) {
      help += "\n" + std::string(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      help += ' ';
      ++column;
    }
    help += word;
    column += word.size();
    line_empty = false;
  }
  help += '\n';
}

}  // namespace

// The returned option keeps a reference to `flag`, so the variable must outlive the option.
Option flag_option(std::string_view name, std::string description, bool& flag) {
  return {name, "", std::move(description), [&flag](std::string_view) {
            flag = true;
            return std::string();
          }};
}

Option text_option(std::string_view name, std::string_view value_name, std::string description,
                   std::string& value) {
  // The default is copied into the description here, while `take` writes to `value` later. So
  // `value` must hold its default before this call, and must outlive the option.
  return {name, value_name, std::move(description) + " (default " + value + ")",
          [&value](std::string_view given) {
            value = given;
            return std::string();
          }};
}

Option number_option(std::string_view name, std::string_view value_name, std::string description,
                     std::int64_t low, std::int64_t high, std::int64_t default_value,
                     std::function<void(std::int64_t)> store) {
  return {
      name, value_name, std::move(description) + " (default " + std::to_string(default_value) + ")",
      [low, high, store = std::move(store)](std::string_view given) {
        // `store` runs only for a number within the range, so a bad value leaves the target as it
        // was. The text returned instead, such as "a whole number from 1 to 65535", ends up in
        // parentheses in the usage error.
        const std::optional<std::int64_t> number = protocol::parse_whole_number(given, low, high);
        if (!number) {
          return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        }
        store(*number);
        return std::string();
      }};
}

ParsedCommandLine parse_command_line(const CommandLine& command_line,
                                     std::span<const std::string_view> arguments) {
  ParsedCommandLine parsed;
  // Marks the result as a usage error and returns a copy of it, so that each check below can end
  // the parse with a single return.
  const auto problem = [&parsed](std::string what) {
    parsed.next = ParsedCommandLine::Next::usage_error;
    parsed.problem = std::move(what);
    return parsed;
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // /? and -? on Windows, as its own programs take them.
    if (!options_ended &&
        std::find(platform::system_help_options().begin(), platform::system_help_options().end(),
                  argument) != platform::system_help_options().end()) {
      // This test comes before the one for operands because "/?" has no leading dash and would
      // otherwise be kept as an operand.
      parsed.next = ParsedCommandLine::Next::show_help;
      return parsed;
    }
    // A lone "-" is an operand, as it is to most programs (which read it as standard input).
    if (options_ended || argument == "-" || !argument.starts_with('-')) {
      parsed.operands.emplace_back(argument);
      continue;
    }
    // Only the first "--" gets here. Once `options_ended` is set, a second one is taken as an
    // operand by the test above.
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // Only arguments with two dashes are split at '='. "--port=6660" has it at 6, which gives the
    // name "--port" and the value "6660"; "-p=5" stays whole and is looked up under that full
    // name.
    const std::size_t equals =
        argument.starts_with("--") ? argument.find('=') : std::string_view::npos;
    const std::string name(argument.substr(0, equals));
    const bool value_attached = equals != std::string_view::npos;
    // Returns at once, so mistakes after --help go unreported and missing operands don't matter; a
    // mistake before it has already ended the parse.
    if (name == "--help" || name == "-h" || name == "--version") {
      if (value_attached) return problem("option " + name + " takes no value");
      parsed.next = name == "--version" ? ParsedCommandLine::Next::show_version
                                        : ParsedCommandLine::Next::show_help;
      return parsed;
    }
    const Option* option = find_option(command_line, name);
    if (option == nullptr) return problem("unknown option " + quoted(argument));
    std::string_view value;
    if (option->value_name.empty()) {
      if (value_attached) return problem("option " + name + " takes no value");
    } else if (value_attached) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];  // whatever it is, even if it starts with '-'
    } else {
      return problem("option " + name + " needs a value");
    }
    // The value is stored right away, not after the whole line has proved good: when a later
    // argument is wrong, the variables of earlier options have already changed.
    if (const std::string wanted = option->take(value); !wanted.empty()) {
      return problem("bad value " + quoted(value) + " for " + name + " (" + wanted + ")");
    }
  }
  // Operands can be counted only after the loop, since they may stand between options. They fill
  // the names in order, so with FILE and SYMBOL wanted and one given, the subspan from 1 leaves
  // "SYMBOL is needed".
  const std::size_t wanted = command_line.operands.size();
  if (parsed.operands.size() < wanted) {
    return problem(needed(std::span(command_line.operands).subspan(parsed.operands.size())));
  }
  if (parsed.operands.size() > wanted) {
    return problem("unexpected argument " + quoted(parsed.operands[wanted]));
  }
  return parsed;
}

std::string help_text(const CommandLine& command_line) {
  std::string help = "usage: " + std::string(command_line.program) + " [OPTION]...";
  for (const std::string_view operand : command_line.operands) help += " " + std::string(operand);
  help += "\n";
  append_wrapped(help, command_line.about, 0, 0);
  help += "\nOptions:\n";

  struct Entry {
    std::string left;
    std::string_view description;
  };
  std::vector<Entry> entries;
  for (const Option& option : command_line.options) {
    std::string left(option.name);
    if (!option.value_name.empty()) left += "=" + std::string(option.value_name);
    entries.push_back({left, option.description});
  }
  // The system's own ways of asking, if any, in the description: the column of options stays as
  // narrow as on other systems.
  std::string help_description = "print this help and exit";
  for (size_t i = 0; i < platform::system_help_options().size(); ++i) {
    help_description +=
        (i == 0 ? " (also " : " and ") + std::string(platform::system_help_options()[i]);
  }
  if (!platform::system_help_options().empty()) help_description += ")";
  // The entry holds a view of `help_description`, not a copy, so that string must be complete by
  // now and stay untouched until the entries are printed.
  entries.push_back({"-h, --help", help_description});
  entries.push_back({"--version", "print the version and exit"});
  std::size_t column = 0;
  for (const Entry& entry : entries) column = std::max(column, entry.left.size());
  column += 4;  // two spaces before the option, two after its longest
  for (const Entry& entry : entries) {
    // With "--host=HOST" (11) as the longest entry, `column` is 15: that entry gets 2 spaces of
    // padding and "-h, --help" (10) gets 3. The count can't go below 2, as `column` comes from the
    // longest.
    help += "  " + entry.left + std::string(column - 2 - entry.left.size(), ' ');
    append_wrapped(help, entry.description, column, column);
  }
  std::string forms =
      "'--' ends the options: what follows is an operand even if it starts with '-'.";
  // The first option that takes a value serves as the example; a program without one gets only the
  // sentence on '--'.
  const auto valued = std::find_if(command_line.options.begin(), command_line.options.end(),
                                   [](const Option& option) { return !option.value_name.empty(); });
  if (valued != command_line.options.end()) {
    forms = "An option's value may also follow it as the next argument (" +
            std::string(valued->name) + " " + std::string(valued->value_name) + "). " + forms;
  }
  help += "\n";
  append_wrapped(help, forms, 0, 0);
  return help + "\n" + std::string(command_line.more);
}

std::string version_text(std::string_view program) {
  return std::string(program) + " " SYMBOL_SERVER_VERSION "\n";
}

void report_problem(std::string_view program, std::string_view problem) {
  std::fprintf(stderr, "%s: %s\n", std::string(program).c_str(),
               logging::escape_control_bytes(problem).c_str());
}

int usage_error(std::string_view program, std::string_view problem) {
  report_problem(program, problem);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", std::string(program).c_str());
  return exit_usage;
}

std::optional<int> read_command_line(const CommandLine& command_line, int argc, char** argv,
                                     std::vector<std::string>& operands) {
  // min covers an `argc` of 0, where starting at argv + 1 would put the start past the end. The
  // views point into `argv`, without copying.
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  ParsedCommandLine parsed = parse_command_line(command_line, arguments);
  switch (parsed.next) {
    case ParsedCommandLine::Next::run:
      // `operands` is written only on this path; on the others the caller's vector stays as it
      // was.
      operands = std::move(parsed.operands);
      return std::nullopt;
    case ParsedCommandLine::Next::show_help:
      std::fputs(help_text(command_line).c_str(), stdout);
      return 0;
    case ParsedCommandLine::Next::show_version:
      std::fputs(version_text(command_line.program).c_str(), stdout);
      return 0;
    case ParsedCommandLine::Next::usage_error:
      break;
  }
  return usage_error(command_line.program, parsed.problem);
}

}  // namespace client
