// A reload asked for while the server is still starting (a hang-up that comes between its first
// "Listening on" line and the moment it takes reloads) is carried out once it runs, not lost.
// Reloads are the process's own, and end for good at end_reloads: this is their one test here.
#include "server/reload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "server/accept_loop.h"
#include "server/settings.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/threads.h"

namespace {

TEST(Reload, AskedForWhileTheServerStartsIsCarriedOutOnceItRuns) {
  test_support::TempDir dir;
  const std::string file =
      dir.write("server.conf", "per-address-limit = 3\nroot = " + dir.path() + "\n");
  const server::SettingsSource source{.configuration_file = file};
  server::SettingsOrErrors read = server::read_settings(source);
  ASSERT_TRUE(read) << (read.errors.empty() ? "" : read.errors.front());
  // The folder as the system resolved it: a final path on Windows.
  const std::string folder = read.settings.served_folder->path();
  const std::shared_ptr<server::AcceptLoop> loop = server::make_accept_loop();
  ASSERT_TRUE(loop);

  std::string log;
  {
    test_support::ConsoleCapture console;
    server::request_reload();  // before the server takes reloads
    server::take_reloads(
        {.source = source, .loop = loop, .settings = std::move(read.settings), .service = false});
    test_support::eventually(
        [&] { return console.text().find("Listening on") != std::string::npos; },
        std::chrono::milliseconds(10));
    server::end_reloads();
    log = console.text();
  }
  EXPECT_EQ(log, "Reloading " + file + "\nListening on 0.0.0.0:666, serving the files beneath " +
                     folder + ", at most 3 connections per address\n");
}

}  // namespace
