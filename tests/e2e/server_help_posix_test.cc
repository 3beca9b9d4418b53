// The real symbol-server's --help on Linux speaks of Linux: systemd, root, the manual page.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program.h"

namespace {

TEST(ServerHelp, SpeaksOfLinux) {
  const std::string help = test_support::run_program(SYMBOL_SERVER_PATH, {"-h"}).out;
  for (const char* said :
       {"systemctl stop", "as root", "CAP_NET_BIND_SERVICE", "symbol-server(8)"}) {
    EXPECT_NE(help.find(said), std::string::npos) << said << "\n" << help;
  }
  for (const char* unsaid : {"sc.exe", "/?", "%ProgramData%"}) {
    EXPECT_EQ(help.find(unsaid), std::string::npos) << unsaid << "\n" << help;
  }
}

}  // namespace
