// POSIX systems have no service manager that a program must answer to: systemd runs the console
// program as it is, stops it with SIGTERM and keeps its standard output in the journal, with
// times. So the program is never run as a service here.
#include "platform/service.h"

namespace platform {

bool run_as_service(const ServiceSetup&) { return false; }

ConfigurationFileName service_configuration_file(const char*) { return {}; }

bool service_is_running(const char*) { return false; }

void report_service_running(const std::string&) {}

void report_service_startup_failure(const std::string&) {}

void report_service_error(const std::string&) {}

}  // namespace platform
