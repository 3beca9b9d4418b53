// What symbol-load prints once its run has ended, and the exit status it ends with.
#pragma once

#include "client/load_run.h"

namespace client {

// symbol-load's exit statuses; a wrong command line exits with exit_usage (2).
inline constexpr int load_clean = 0;
// Some reply was lost, wrong or timed out, or a connection failed.
inline constexpr int load_failures = 1;
// Every reply was the server's can't-open text.
inline constexpr int load_cant_open = 3;

// Prints `report`, of a run made with `options`, on standard output: the idle connections held,
// the rate and latency, the reply, the errors and the first failure. When the first dialogue
// failed or every reply was the can't-open text, says so on standard error as `program`. Returns
// the exit status.
int report_load(const char* program, const LoadOptions& options, const LoadReport& report);

}  // namespace client
