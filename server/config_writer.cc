// Writing a configuration file from options (symbol-server --write-config FILE).
#include "server/config_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "log/console.h"
#include "log/escaping.h"
#include "server/command_line.h"
#include "server/server_help.h"

namespace server {
namespace {

// The setting a line sets, or shows as a commented-out example (`#NAME = VALUE`), as a reader of
// the file would take it; "" for any other line.
struct LineSetting {
  // A view into the line that was read, valid only while that line's text stays where it is.
  std::string_view name;
  bool commented = false;
};

// "#listen = x" gives the name "listen", commented; a remark without '=' gives no name. A remark
// with '=' gives whatever stands before it, which does no harm unless that is exactly a setting's
// name.
LineSetting setting_of_line(std::string_view line) {
  LineSetting result;
  line = trimmed(line);
  if (line.starts_with('#')) {
    result.commented = true;
    // Only one '#' is taken off: "##root = x" gives the name "#root".
    line = trimmed(line.substr(1));
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  result.name = trimmed(line.substr(0, equals));
  return result;
}

// Whether two readings agree on every setting a configuration file can hold.
bool same_settings(const ServerOptions& a, const ServerOptions& b) {
  // The fields are listed by hand: a setting added to ServerOptions has to be added here too, or a
  // difference in it passes unnoticed when the written file is read back.
  return a.root == b.root && a.per_address_limit == b.per_address_limit && a.listen == b.listen &&
         a.log_keep_days == b.log_keep_days && a.log_keep_mib == b.log_keep_mib;
}

void report(const std::string& line) { logging::error_output(line + "\n"); }

}  // namespace

// Rewrites the list of lines once for each setting that has values. Settings the file doesn't name
// are therefore added in the table's order, not in the order they were given.
std::string configuration_text(std::string_view shipped, std::span<const GivenSetting> given,
                               std::string_view line_end) {
  std::vector<std::string> lines;
  // "a\nb" and "a\nb\n" both give two lines, so the result ends with one line end either way.
  while (!shipped.empty()) {
    const size_t end = shipped.find('\n');
    lines.emplace_back(shipped.substr(0, end));
    shipped.remove_prefix(end == std::string_view::npos ? shipped.size() : end + 1);
  }
  for (const Setting& setting : all_settings()) {
    std::vector<std::string> values;
    for (const GivenSetting& one : given) {
      if (one.setting == &setting) values.push_back(std::string(setting.name) + " = " + one.value);
    }
    // A setting that wasn't given keeps its shipped lines untouched.
    if (values.empty()) continue;
    std::optional<size_t> set_at;
    std::optional<size_t> example_at;
    std::vector<std::string> kept;
    for (std::string& line : lines) {
      const LineSetting line_setting = setting_of_line(line);
      // The name is a view into `line`, so it must be compared before the line is moved away.
      if (line_setting.name != setting.name) {
        kept.push_back(std::move(line));
      } else if (!line_setting.commented) {
        // The first line that sets it is where the values go; the others go.
        if (!set_at) {
          // An empty line holds the place while the rest is sorted. With "a", "listen = x", "b",
          // "listen = y", the kept lines are "a", "", "b" and set_at is 1; two new values then
          // give "a", first, second, "b".
          set_at = kept.size();
          kept.emplace_back();
        }
      } else {
        // The examples all stay for now: whether one gives up its place is known only when no line
        // turns out to set the setting.
        if (!example_at) example_at = kept.size();
        kept.push_back(std::move(line));
      }
    }
    lines = std::move(kept);
    if (set_at) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*set_at));
    } else if (example_at) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*example_at));
      set_at = example_at;
    } else {
      set_at = lines.size();
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*set_at), values.begin(),
                 values.end());
  }
  std::string text;
  for (const std::string& line : lines) text += line + std::string(line_end);
  return text;
}

// Returns 0 when the file is written or was there already, usage_error when the options are at
// fault, and 1 when writing or renaming fails.
int write_configuration_file(const SettingsSource& source, const std::string& file) {
  const std::string shown = logging::escape_control_bytes(file);
  std::error_code error;
  const std::filesystem::path path(file);
  // symlink_status doesn't follow a link, so a symbolic link counts as existing even when its
  // target is gone. This comes before the options are looked at: with the file in place, wrong
  // options aren't reported.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    std::printf("symbol-server: %s: kept as it is\n", shown.c_str());
    return 0;
  }
  // The file must say what it serves, as every configuration file must.
  bool root_given = false;
  // A flag instead of a return at once, so that one run reports each bad value and a missing
  // --root together.
  bool writable = true;
  for (const GivenSetting& given : source.options) {
    if (given.setting == setting_named("root")) root_given = true;
    if (std::any_of(given.value.begin(), given.value.end(), is_refused_control_byte)) {
      report("symbol-server: --" + std::string(given.setting->name) + " " +
             logging::escape_control_bytes(given.value) +
             ": a control byte can't be written in a configuration file");
      writable = false;
    }
  }
  if (!root_given) {
    report("symbol-server: --write-config " + shown +
           ": --root DIR is needed: a configuration file must say what it serves");
    writable = false;
  }
  if (!writable) return usage_error;
  // Faults in the values are found from the options alone, before a file is created.
  if (const SettingsOrErrors checked = read_settings({.options = source.options}); !checked) {
    for (const std::string& line : checked.errors) report(line);
    return usage_error;
  }

  // Written whole under another name first, so that no half file is ever read as the service's.
  const std::string text =
      configuration_text(shipped_configuration(), source.options, configuration_line_end());
  // In the same folder as the file itself, so that the rename needn't cross file systems. A
  // leftover of this name is overwritten.
  const std::string new_file = file + ".new";
  {
    // Binary, because the text already has its line ends: in text mode Windows would turn "\r\n"
    // into "\r\r\n".
    std::ofstream out(new_file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing writes out what is still buffered, so a full disk may show only here. The test after
    // it covers opening, writing and closing at once.
    out.close();
    if (!out) {
      report("symbol-server: --write-config " + shown + ": can't be written");
      std::filesystem::remove(new_file, error);
      return 1;
    }
  }
  // The file read back must say what the options said: alone, and with them beside it.
  const SettingsOrErrors alone = read_settings({.configuration_file = new_file});
  // Options override the file, so this reading shows what they mean; a difference from the file
  // alone means that a value changed on its way through a line.
  const SettingsOrErrors with_options =
      read_settings({.options = source.options, .configuration_file = new_file});
  if (!alone || !with_options ||
      !same_settings(alone.settings.options, with_options.settings.options)) {
    for (const std::string& line : alone.errors) report(line);
    report("symbol-server: --write-config " + shown +
           ": the options can't be written as its lines as they were given");
    std::filesystem::remove(new_file, error);
    return usage_error;
  }
  // The last step that can fail: the file gets its name only after its text has been read back and
  // compared.
  std::filesystem::rename(new_file, path, error);
  if (error) {
    report("symbol-server: --write-config " + shown + ": can't be written: " + error.message());
    std::filesystem::remove(new_file, error);
    return 1;
  }
  Settings written = alone.settings;
  // The settings were read from the ".new" file, which no longer exists under that name.
  written.configuration_file = file;
  std::printf("%s\nsymbol-server: %s: written\n", settings_text(written).c_str(), shown.c_str());
  return 0;
}

}  // namespace server
