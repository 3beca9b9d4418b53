// Writing a configuration file from options: how an installer that takes the settings as its own
// parameters (an MSI's properties) makes the service's file without a format of its own. The file
// is the one the packages ship for this system, its settings replaced by those given.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "server/settings.h"

namespace server {

// `shipped` (a configuration file's text, LF line ends) with each setting of `given` in place of
// its own lines: the file's first line that sets it (or, when none does, its first commented-out
// example, `#NAME = ...`) becomes the given value's line, or one line for each value given of a
// setting given once for each of several values (listen); the file's other lines setting it go;
// a setting the file names nowhere is added at its end. Comments and blank lines stay. Lines end
// with `line_end`.
[[nodiscard]] std::string configuration_text(std::string_view shipped,
                                             std::span<const GivenSetting> given,
                                             std::string_view line_end);

// symbol-server --write-config FILE [OPTIONS]: when FILE exists, writes nothing, says
// "symbol-server: FILE: kept as it is" on standard output and returns 0, so that an installation
// over an earlier one keeps the administrator's file. Otherwise the options (root among them) are
// checked as --check checks them, the served folder opened; on an error each is written on
// standard error and nothing is written (usage_error). Else FILE is written as this system's
// packages ship it with the options in place (configuration_text), read back and checked to say
// what the options said, and the settings in force are printed, then "symbol-server: FILE:
// written"; 0.
[[nodiscard]] int write_configuration_file(const SettingsSource& source, const std::string& file);

}  // namespace server
