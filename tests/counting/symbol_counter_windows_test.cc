// The counter on what only Windows has: device names, named pipes, and the sharing of an open file
// with other programs.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "counting/symbol_counter.h"
#include "platform/file.h"
#include "tests/counting/count_helpers.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using counting::count_symbol;
using counting::NameBuffer;
using test_support::name_buffer_of;

// A named pipe that waits for a client, as another program on the machine might offer one.
class PipeServer {
 public:
  explicit PipeServer(const std::string& name)
      : handle_(::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr)) {}
  ~PipeServer() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  bool listening() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST(CountSymbol, AnswersCantOpenForDevicesAndPipes) {
  const std::string pipe_name =
      "\\\\.\\pipe\\symbol-test-" + std::to_string(::GetCurrentProcessId());
  const PipeServer pipe(pipe_name);
  ASSERT_TRUE(pipe.listening());
  for (const std::string& file_name : {std::string("NUL"), std::string("CON"), std::string("COM1"),
                                       std::string("nul.txt"), pipe_name}) {
    test_support::expect_cant_open(file_name);
  }
}

// Names of other machines (which the system would reach over the network, signing in with the
// server's account) and of the device namespaces are never opened, however they are written.
TEST(CountSymbol, AnswersCantOpenForNamesOfOtherMachinesAndDeviceNamespaces) {
  test_support::TempDir dir;
  const std::string local = dir.write("a.txt", "tree tent rr\n");
  const std::string windows_local = std::filesystem::path(local).make_preferred().string();
  for (const std::string& file_name :
       {std::string("\\\\127.0.0.1\\share\\a.txt"), std::string("//127.0.0.1/share/a.txt"),
        std::string("\\/127.0.0.1/share/a.txt"), std::string("\\\\.\\COM1"),
        "\\\\?\\" + windows_local}) {
    test_support::expect_cant_open(file_name);
  }
  // The same file under its plain names is counted.
  for (const std::string& file_name : {local, windows_local}) {
    SCOPED_TRACE(file_name);
    NameBuffer name = name_buffer_of(file_name);
    test_support::ConsoleCapture console;
    EXPECT_EQ(count_symbol(name, 'e'), 3);
  }
}

// A count holds the file open: meanwhile another program must still be able to write it, rename
// it and remove it, as it could if no count were running.
TEST(CountSymbol, AFileOpenForCountingStaysOpenToOtherProgramsWrites) {
  test_support::TempDir dir;
  const std::string path = dir.write("held.txt", "tree tent rr\n");
  const platform::OpenedFile opened = platform::open_regular_file(path.c_str());
  ASSERT_TRUE(opened.file);
  EXPECT_EQ(opened.size, 13u);

  const HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "a writer was refused: " << ::GetLastError();
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);

  std::error_code error;
  std::filesystem::rename(path, dir.file("renamed.txt"), error);
  EXPECT_FALSE(error) << "renaming was refused: " << error.message();
  std::filesystem::remove(dir.file("renamed.txt"), error);
  EXPECT_FALSE(error) << "removing was refused: " << error.message();
}

}  // namespace
