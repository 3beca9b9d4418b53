// Watching the real server for end-to-end tests: its console, and its end.
#include "tests/e2e/server_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/system.h"

namespace test_support {
namespace {

// How long a wait for the server's console or its end lasts before the test fails: far beyond
// what any step takes on an idle machine, so that a sanitizer's slow start on a machine whose
// CPUs are shared many times over (a start has taken 13 s so) is not taken for a fault.
constexpr auto patience = std::chrono::seconds(20);

}  // namespace

ServerProcess::ServerProcess(const std::string& working_dir, const std::string& console_path,
                             const ServerSetup& setup)
    : console_path_(console_path), console_kind_(setup.console) {
  start(working_dir, setup);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !running() && !exit_awaited_) {
    ADD_FAILURE() << "the server exited on its own, with status " << *exit_status_
                  << "; its console:\n"
                  << console();
  }
  if (pid_ > 0 && !exit_status_) kill();
  close_console_pipe();
}

std::string ServerProcess::console() const { return without_native_line_ends(console_written()); }

bool ServerProcess::wait_for_console(const std::string& text, size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (console().find(text, from) == std::string::npos) {
    if (!running() || std::chrono::steady_clock::now() > deadline) {
      return console().find(text, from) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool ServerProcess::wait_for_occurrences(const std::string& text, size_t count, size_t from) {
  const auto found = [&] { return occurrences(console().substr(from), text) >= count; };
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!found()) {
    if (!running() || std::chrono::steady_clock::now() > deadline) return found();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

size_t occurrences(std::string_view text, std::string_view what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

std::optional<int> ServerProcess::wait_for_exit() {
  exit_awaited_ = true;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_status_;
}

bool ServerProcess::running() {
  if (exit_status_ || pid_ <= 0) return false;
  return !poll_exit();
}

}  // namespace test_support
