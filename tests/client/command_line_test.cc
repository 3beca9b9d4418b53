// The client programs' command-line reader: which arguments are options, operands or mistakes,
// and what --help shows.
#include "client/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace {

using Next = client::ParsedCommandLine::Next;

// A program with a flag, a text and a number option and two operands; each option taken is
// written down in `taken`, in order.
struct Program {
  // Port entries are appended by the option's callback while the arguments are read; parse() adds
  // the flag and the host afterwards, so those two stand last whatever their place on the command
  // line.
  std::string taken;
  // Doubles as the mark of "not given": parse() notes a host only when it differs from this
  // default, so `--host=localhost` would leave no trace in `taken`.
  std::string host = "localhost";
  std::int64_t port = 666;
  bool flag = false;
  // Must follow `flag` and `host`, since members are initialised in the order they are declared
  // and the options are built from both. The port's callback holds `this`, so a copied Program
  // would still write to the first one's `taken`.
  client::CommandLine command_line{
      "prog",
      {"FILE", "SYMBOL"},
      "Does what prog does.",
      {client::flag_option("--flag", "a flag", flag),
       client::text_option("--host", "HOST", "a host", host),
       client::number_option(
           "--port", "PORT", "a port", 1, 65535, 666,
           [this](std::int64_t n) { taken += "port=" + std::to_string(n) + ";"; })},
      "More."};

  // Meant for one call per Program: `taken`, `flag` and `host` keep what an earlier call left, so
  // a second would note the flag and host again.
  client::ParsedCommandLine parse(const std::vector<std::string_view>& arguments) {
    client::ParsedCommandLine parsed = client::parse_command_line(command_line, arguments);
    if (flag) taken += "flag;";
    if (host != "localhost") taken += "host=" + host + ";";
    return parsed;
  }
};

TEST(CommandLine, ReadsOptionsAndOperandsTheConventionalWays) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    std::string taken;
    std::vector<std::string> operands;
  };
  // Each row leaves exactly two operands, which `run` needs. "--port", "7" uses up both arguments,
  // leaving a.txt and e; "--host", "-x" takes its value whatever the dash; "--host=a=b" splits at
  // the first = only, giving "a=b".
  const Case cases[] = {
      {"operands alone", {"a.txt", "e"}, "", {"a.txt", "e"}},
      {"value after =", {"--port=7", "a.txt", "e"}, "port=7;", {"a.txt", "e"}},
      {"value as the next argument", {"--port", "7", "a.txt", "e"}, "port=7;", {"a.txt", "e"}},
      {"options between and after operands",
       {"a.txt", "--flag", "e", "--host", "h"},
       "flag;host=h;",
       {"a.txt", "e"}},
      {"a repeated option: each is taken, the last wins",
       {"--port=1", "--port", "2", "a", "e"},
       "port=1;port=2;",
       {"a", "e"}},
      {"a next-argument value that starts with a dash",
       {"--host", "-x", "a", "e"},
       "host=-x;",
       {"a", "e"}},
      {"a value holding =", {"--host=a=b", "a", "e"}, "host=a=b;", {"a", "e"}},
      {"an empty value after =", {"--host=", "a", "e"}, "host=;", {"a", "e"}},
      {"-- ends the options", {"--", "-x", "--port"}, "", {"-x", "--port"}},
      {"-- between operands", {"a", "--", "-e"}, "", {"a", "-e"}},
      {"a second -- is an operand", {"--", "--", "e"}, "", {"--", "e"}},
      {"-- hides --help", {"--", "--help", "e"}, "", {"--help", "e"}},
      {"a lone dash is an operand", {"-", "-"}, "", {"-", "-"}},
      {"an empty operand", {"", "e"}, "", {"", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    const client::ParsedCommandLine parsed = program.parse(c.arguments);
    EXPECT_EQ(parsed.next, Next::run) << parsed.problem;
    EXPECT_EQ(parsed.operands, c.operands);
    EXPECT_EQ(program.taken, c.taken);
  }
}

TEST(CommandLine, NamesWhatIsWrongInOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    std::string problem;
  };
  // Both bounds of 1 to 65535 are tried from just outside, with 0 and 65536. In "--flag a --port
  // 7" the 7 belongs to --port, so one operand is left and SYMBOL is missing. Of a, e, x and y
  // only the first surplus one, x, is named. A newline in a value is shown as \x0A, so that the
  // message stays on one line.
  const Case cases[] = {
      {"missing value", {"a", "e", "--port"}, "option --port needs a value"},
      {"unknown option", {"--bogus", "a", "e"}, "unknown option '--bogus'"},
      {"unknown option with a value", {"--bogus=1", "a", "e"}, "unknown option '--bogus=1'"},
      {"unknown short option", {"-x", "a", "e"}, "unknown option '-x'"},
      {"a long option with one dash", {"-port", "7", "a", "e"}, "unknown option '-port'"},
      {"number too small",
       {"--port=0", "a", "e"},
       "bad value '0' for --port (a whole number from 1 to 65535)"},
      {"number too large",
       {"--port", "65536", "a", "e"},
       "bad value '65536' for --port (a whole number from 1 to 65535)"},
      {"not a number",
       {"--port", "66x", "a", "e"},
       "bad value '66x' for --port (a whole number from 1 to 65535)"},
      {"a sign",
       {"--port=+7", "a", "e"},
       "bad value '+7' for --port (a whole number from 1 to 65535)"},
      {"empty number",
       {"--port=", "a", "e"},
       "bad value '' for --port (a whole number from 1 to 65535)"},
      {"control bytes in a value",
       {"--port=6\n6", "a", "e"},
       "bad value '6\\x0A6' for --port (a whole number from 1 to 65535)"},
      {"value for an option without one", {"--flag=yes", "a", "e"}, "option --flag takes no value"},
      {"value for --help", {"--help=all"}, "option --help takes no value"},
      {"no operands", {}, "FILE and SYMBOL are needed"},
      {"one operand", {"a"}, "SYMBOL is needed"},
      {"options but one operand", {"--flag", "a", "--port", "7"}, "SYMBOL is needed"},
      {"too many operands", {"a", "e", "x", "y"}, "unexpected argument 'x'"},
      {"a mistake before --help", {"--bogus", "--help"}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    const client::ParsedCommandLine parsed = program.parse(c.arguments);
    EXPECT_EQ(parsed.next, Next::usage_error);
    EXPECT_EQ(parsed.problem, c.problem);
  }
}

TEST(CommandLine, HelpAndVersionEndTheReadingWhereTheyStand) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    Next next;
  };
  // Operands are not demanded once help or the version is asked for: "--help" alone is no usage
  // error. Reading stops there, so a "--bogus" after it goes unreported.
  const Case cases[] = {
      {"--help", {"--help"}, Next::show_help},
      {"-h", {"-h"}, Next::show_help},
      {"--version", {"--version"}, Next::show_version},
      {"--help before a mistake", {"--help", "--bogus"}, Next::show_help},
      {"--help after operands", {"a", "e", "--help"}, Next::show_help},
      {"--version after a value", {"--port", "7", "--version"}, Next::show_version},
      {"--help as a value is a value", {"--host", "--help", "a", "e"}, Next::run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    EXPECT_EQ(program.parse(c.arguments).next, c.next);
  }
  // The system's own ways of asking (/? and -? on Windows) ask for help too, and --help names them;
  // elsewhere /? is a name like any other.
  for (const std::string_view help : platform::system_help_options()) {
    SCOPED_TRACE(help);
    Program program;
    // With "a" before it, a help option mistaken for an operand would make up the needed two and
    // give `run`, so show_help can come only from recognising it.
    EXPECT_EQ(program.parse({"a", help}).next, Next::show_help);
    const std::string text = client::help_text(program.command_line);
    EXPECT_NE(text.find(std::string(help)), std::string::npos) << text;
  }
  if (platform::system_help_options().empty()) {
    Program program;
    EXPECT_EQ(program.parse({"/?", "e"}).next, Next::run);
  }
}

TEST(CommandLine, HelpShowsEveryOptionWithItsValueAndDefaultWithinEightyColumns) {
  Program program;
  program.command_line.options.push_back(client::text_option(
      "--long", "NAME",
      "an option whose description runs on well beyond the width of one line of the help, so "
      "that it must be wrapped",
      program.host));
  const std::string help = client::help_text(program.command_line);
  // --help and --version are not in the Program's option list, so the help text must add them
  // itself. The space after a name makes sure that the name ends there.
  for (const std::string_view expected :
       {"usage: prog [OPTION]... FILE SYMBOL\n", "Does what prog does.\n", "  --flag ",
        "  --host=HOST ", "a host (default localhost)\n", "  --port=PORT ",
        "a port (default 666)\n", "  -h, --help ", "  --version ", "\nMore."}) {
    EXPECT_NE(help.find(expected), std::string::npos) << expected << "\n" << help;
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // getline drops the newline, so 80 counts the characters shown. "  --long=NAME  " takes 15
    // columns and its text up to "one" 64, making 79; " line" would make 84, so that word goes to
    // the next line.
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_FALSE(line.ends_with(' ')) << line;
  }
  // A long description goes on under itself.
  EXPECT_NE(
      help.find(
          "  --long=NAME  an option whose description runs on well beyond the width of one\n"
          "               line of the help, so that it must be wrapped (default localhost)\n"),
      std::string::npos)
      << help;
  // Adjacent string literals are joined when compiled, so SYMBOL_SERVER_VERSION has to be defined
  // as a quoted string for this to build.
  EXPECT_EQ(client::version_text("prog"), "prog " SYMBOL_SERVER_VERSION "\n");
}

}  // namespace
