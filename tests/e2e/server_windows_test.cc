// The real symbol-server.exe where Windows differs: its console's line ends, the names of devices
// and pipes a client may send, and how names in the ANSI code page are opened and logged.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "service_messages.h"  // made by windmc from platform/windows/service_messages.mc
#include "tests/e2e/raw_client.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/program.h"

namespace {

using test_support::Client;
using test_support::filename_prompt;
using test_support::new_connect_line;
using test_support::symbol_prompt;
using test_support::SymbolServer;

// é in the ANSI code page (one byte, E9, in Windows-1252), or "" where that code page has none.
std::string e_acute_in_ansi_code_page() {
  const wchar_t accented[] = L"\u00e9";
  char in_code_page[8] = {};
  BOOL lossy = FALSE;
  const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, accented, 1, in_code_page,
                                         sizeof in_code_page, nullptr, &lossy);
  if (size <= 0 || lossy) return "";
  return std::string(in_code_page, static_cast<std::size_t>(size));
}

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
       {"NUL", "CON", "COM1", "COM1:", "CONIN$", "\\\\.\\pipe\\symbol-none",
        "\\??\\pipe\\symbol-none", ".", "\\\\127.0.0.1\\share\\a.txt",
        "\\??\\UNC\\127.0.0.1\\share\\a.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ask(name, 'e'), "(Server)Can't open " + name + "!");
  }
  EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
}

// The log shows a name as the server opens it: read in the ANSI code page (where é is one byte in
// Windows-1252), written as UTF-8, and with its backslashes as they are.
TEST_F(SymbolServer, LogsNamesAsTheAnsiCodePageReadsThemWithTheirBackslashes) {
  const std::string accented = e_acute_in_ansi_code_page();
  if (accented.empty()) GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " has no é";
  const std::string name = accented + ".txt";
  {
    std::ofstream file(std::filesystem::path(dir_.path()) / L"\u00e9.txt", std::ios::binary);
    file << "tree tent rr\n";
  }
  std::filesystem::create_directory(std::filesystem::path(dir_.path()) / "sub");
  dir_.write("sub/b.txt", "bee\n");

  EXPECT_EQ(ask(name, 'e'), "Answer:3");
  EXPECT_EQ(ask("sub\\b.txt", 'e'), "Answer:2");
  EXPECT_EQ(ask("sub\\x.txt", 'e'), "(Server)Can't open sub\\x.txt!");
  ASSERT_TRUE(server_->wait_for_console("Server:(Server)Can't open sub\\x5Cx.txt!\n"))
      << server_->console();
  const std::string console = server_->console();
  const std::string name_in_log = "\xc3\xa9.txt";
  for (const std::string& line :
       {"Get " + std::to_string(name.size()) + " bytes:" + name_in_log + "\n",
        "(Server): file:" + name_in_log + ", symbols = 3\n",
        std::string("Get 9 bytes:sub\\b.txt\n"),
        std::string("(Server): file:sub\\b.txt, symbols = 2\n"),
        std::string("Get 9 bytes:sub\\x5Cx.txt\n")}) {
    SCOPED_TRACE(line);
    EXPECT_NE(console.find(line), std::string::npos) << console;
  }
}

// The symbol is a byte of the file's text and is logged as names are: in the ANSI code page.
TEST_F(SymbolServer, LogsTheSymbolAsTheAnsiCodePageReadsIt) {
  const std::string accented = e_acute_in_ansi_code_page();
  if (accented.size() != 1) GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " has no é byte";
  const auto symbol = static_cast<unsigned char>(accented[0]);
  dir_.write("accents.txt", std::string(3, static_cast<char>(symbol)) + "e\n");
  EXPECT_EQ(ask("accents.txt", symbol), "Answer:3");
  ASSERT_TRUE(server_->wait_for_console("Server:Answer:3\n")) << server_->console();
  EXPECT_NE(server_->console().find("Get char:\xc3\xa9\n"), std::string::npos)
      << server_->console();
}

// The service's events name their message in symbol-server.exe's message table, which the installer
// registers as the event source's message file: Event Viewer formats them as FormatMessage does
// here. (Wine keeps no event log to show them in.)
TEST(ServiceEvents, TheProgramCarriesTheirTexts) {
  const HMODULE program = ::LoadLibraryExA(SYMBOL_SERVER_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr) << ::GetLastError();
  const auto text_of = [program](DWORD message, const char* insert) {
    char text[512] = {};
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(insert)};
    const DWORD size =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, program,
                         message, 0x409, text, sizeof text, reinterpret_cast<va_list*>(inserts));
    return std::string(text, size);
  };
  EXPECT_EQ(text_of(MSG_STARTUP_FAILED, "Error bind 10048: another program"),
            "The symbol-server service could not start. Error bind 10048: another program\r\n");
  // A refused reload: the running service keeps its settings and says why.
  EXPECT_EQ(text_of(MSG_SERVICE_ERROR, "Reload refused: C:\\s.conf:3: per-address-limit 0x"),
            "The symbol-server service goes on running after an error. Reload refused: "
            "C:\\s.conf:3: per-address-limit 0x\r\n");
  EXPECT_EQ(text_of(MSG_SERVICE_STOPPED, ""), "The symbol-server service has stopped.\r\n");
  // What it serves, as its settings say: no port or folder of its own.
  EXPECT_EQ(text_of(MSG_SERVICE_STARTED, "Listening on 0.0.0.0:667"),
            "The symbol-server service has started. Listening on 0.0.0.0:667\r\n");
  EXPECT_NE(text_of(MSG_SERVICE_FAILED, "10048").find("ended with error 10048"), std::string::npos);
  EXPECT_NE(text_of(MSG_FOLDERS_FAILED, "5").find("Windows error 5"), std::string::npos);
  ::FreeLibrary(program);
}

// Windows programs take /? and -? for a request for help; the text speaks of Windows: the console,
// the service and its commands, LOCAL SERVICE, the firewall, and nothing of Linux.
TEST(ServerHelp, SlashQuestionMarkAsksForItAndItSpeaksOfWindows) {
  for (const std::string option : {"/?", "-?", "-h", "--help"}) {
    SCOPED_TRACE(option);
    const test_support::ProgramResult result =
        test_support::run_program(SYMBOL_SERVER_PATH, {option});
    EXPECT_EQ(result.status, 0);
    const std::string& help = result.out;
    for (const char* said :
         {"usage: symbol-server", "/?, -?", "Ctrl-C", "sc.exe start symbol-server",
          "sc.exe stop symbol-server", "start= auto", "LOCAL SERVICE",
          "%ProgramData%\\symbol-server\\files", "Firewall", "README.txt"}) {
      EXPECT_NE(help.find(said), std::string::npos) << said << "\n" << help;
    }
    for (const char* unsaid : {"systemctl", "as root", "CAP_NET_BIND_SERVICE", "man ", "kill"}) {
      EXPECT_EQ(help.find(unsaid), std::string::npos) << unsaid << "\n" << help;
    }
  }
}

}  // namespace
