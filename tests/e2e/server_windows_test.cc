// The real symbol-server.exe where Windows differs: its console's line ends, and the names of
// devices and pipes a client may send.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/raw_client.h"
#include "tests/e2e/symbol_server_fixture.h"

namespace {

using test_support::Client;
using test_support::filename_prompt;
using test_support::new_connect_line;
using test_support::symbol_prompt;
using test_support::SymbolServer;

TEST_F(SymbolServer, EveryLogLineEndsWithCrLfAndClientBytesStayEscaped) {
  Client client;
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.receive(34), filename_prompt);
  client.send("05a.txt");
  EXPECT_EQ(client.receive(28), symbol_prompt);
  client.send("01\n");
  EXPECT_EQ(client.receive_until_close(), "Answer:1\n");  // the reply itself keeps its line feed

  ASSERT_TRUE(server_->wait_for_console("No User on line\n")) << server_->console();
  std::string expected = new_connect_line();
  expected.replace(expected.size() - 1, 1, "\r\n");
  EXPECT_EQ(server_->console_written(),
            "TCP SERVER DEMO\r\nListen...\r\n" + expected +
                "1 user on-line\r\nWait 05 bytes...\r\nGet 5 bytes:a.txt\r\nWait 01 byte(s)...\r\n"
                "Get char:\\x0A\r\n(Server): file:a.txt, symbols = 1\r\nServer:Answer:1\r\n\r\n"
                "-disconnect\r\nNo User on line\r\n");
}

TEST_F(SymbolServer, DevicesPipesFoldersAndOtherMachinesGetTheCantOpenReply) {
  for (const std::string name :
       {"NUL", "CON", "COM1", "\\\\.\\pipe\\symbol-none", ".", "\\\\127.0.0.1\\share\\a.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ask(name, 'e'), "(Server)Can't open " + name + "!");
  }
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
}

}  // namespace
