// The counter on what only Windows has: device names, named pipes, and the sharing of an open file
// with other programs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "counting/symbol_counter.h"
#include "platform/file.h"
#include "platform/windows/local_file_name.h"
#include "tests/counting/count_helpers.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using counting::count_symbol;

// A named pipe that waits for a client, as another program on the machine might offer one, and
// tells whether one has come.
class PipeServer {
 public:
  explicit PipeServer(const std::string& name)
      : handle_(::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr)),
        waiting_{} {
    waiting_.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!listening()) return;
    // Waits for a client in the background: the event is set once one has connected.
    if (::ConnectNamedPipe(handle_, &waiting_) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      ::SetEvent(waiting_.hEvent);
    }
  }
  ~PipeServer() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      ::CancelIo(handle_);
      ::CloseHandle(handle_);
    }
    if (waiting_.hEvent != nullptr) ::CloseHandle(waiting_.hEvent);
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  bool listening() const { return handle_ != INVALID_HANDLE_VALUE && waiting_.hEvent != nullptr; }
  bool client_came() const { return ::WaitForSingleObject(waiting_.hEvent, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
  OVERLAPPED waiting_;
};

std::string pipe_name_for_test(const char* purpose) {
  return std::string("symbol-test-") + purpose + "-" + std::to_string(::GetCurrentProcessId());
}

TEST(CountSymbol, AnswersCantOpenForDevicesAndPipes) {
  const std::string pipe_name = "\\\\.\\pipe\\" + pipe_name_for_test("devices");
  const PipeServer pipe(pipe_name);
  ASSERT_TRUE(pipe.listening());
  for (const std::string& file_name : {std::string("NUL"), std::string("CON"), std::string("COM1"),
                                       std::string("nul.txt"), std::string("CONIN$"), pipe_name}) {
    test_support::expect_cant_open(file_name, counting::CantOpen::not_a_regular_file);
  }
  EXPECT_FALSE(pipe.client_came());
}

// A name in the system's object namespace reaches the object it names with no rule for ordinary
// names applied: a pipe's server would see a client, and \??\UNC\ would sign in to another machine.
// Nothing is opened for such a name, not even a file on a local disk.
TEST(CountSymbol, OpensNothingForNamesInTheObjectNamespace) {
  test_support::TempDir dir;
  const std::string local = dir.write("a.txt", "tree tent rr\n");
  const std::string windows_local = std::filesystem::path(local).make_preferred().string();
  const std::string pipe_base = pipe_name_for_test("objects");
  const PipeServer pipe("\\\\.\\pipe\\" + pipe_base);
  ASSERT_TRUE(pipe.listening());
  for (const std::string& file_name :
       {std::string("\\??\\") + windows_local, "/?\?/" + windows_local, "\\??\\pipe\\" + pipe_base,
        std::string("\\??\\UNC\\127.0.0.1\\share\\a.txt"), std::string("\\??\\NUL")}) {
    test_support::expect_cant_open(file_name, counting::CantOpen::not_a_regular_file);
  }
  EXPECT_FALSE(pipe.client_came()) << "a name reached the pipe";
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
        "\\\\?\\" + windows_local, "\\\\.\\" + windows_local}) {
    test_support::expect_cant_open(file_name, counting::CantOpen::not_a_regular_file);
  }
  // The same file under its plain names is counted.
  for (const std::string& file_name : {local, windows_local}) {
    SCOPED_TRACE(file_name);
    test_support::ConsoleCapture console;
    EXPECT_EQ(count_symbol(file_name.c_str(), 'e'), test_support::counted(3));
  }
}

// Whether a name may be opened is decided from the name alone, before anything opens it: a device
// is never opened, since opening one may already act (a serial port's lines change).
TEST(IsLocalDiskFileName, TurnsAwayEveryNameThatIsNotAPlainLocalFile) {
  for (const char* name : {"",
                           "\\??\\C:\\a.txt",
                           "/?\?/C:/a.txt",
                           "\\??\\pipe\\x",
                           "\\??\\UNC\\host\\share\\f",
                           "\\\\?\\C:\\a.txt",
                           "\\\\?\\UNC\\host\\share\\f",
                           "\\\\.\\C:\\a.txt",
                           "\\\\.\\COM1",
                           "//host/share/f",
                           "\\/host/share/f",
                           "/\\host\\share\\f",
                           "\\\\host\\share\\f",
                           "NUL",
                           "nul",
                           "CON",
                           "PRN",
                           "AUX",
                           "COM1",
                           "com9",
                           "LPT1",
                           "NUL.txt",
                           "COM1.txt",
                           "COM1:",
                           "LPT1:x",
                           "NUL.",
                           "NUL ",
                           "COM1 .txt",
                           "sub\\NUL",
                           "sub/COM1.log",
                           "C:\\COM1",
                           "CONIN$",
                           "conout$",
                           "CONIN$.txt",
                           "sub\\CONOUT$",
                           "CONIN$ "}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform::is_local_disk_file_name(name));
  }
}

TEST(IsLocalDiskFileName, KeepsPlainNamesOfLocalFiles) {
  const std::string long_name(99, 'n');
  for (const std::string& name :
       {std::string("a.txt"), std::string("sub\\a.txt"), std::string("sub/a.txt"),
        std::string("C:\\dir\\a.txt"), std::string("C:/dir/a.txt"), std::string("\\dir\\a.txt"),
        std::string("a.txt."), std::string("a.txt "), std::string("console.txt"),
        std::string("nul_and_void.txt"), std::string("COM10"), long_name}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(platform::is_local_disk_file_name(name.c_str()));
  }
}

// Names that Windows reads in its own way still open the file a client means: either slash, a
// trailing dot or blank (which Windows drops), a relative name.
TEST(CountSymbol, CountsFilesUnderEveryPlainFormOfTheirName) {
  test_support::TempDir dir;
  const std::string local = dir.write("a.txt", "tree tent rr\n");
  const std::string windows_local = std::filesystem::path(local).make_preferred().string();
  std::string forward_slashes = windows_local;
  std::replace(forward_slashes.begin(), forward_slashes.end(), '\\', '/');
  for (const std::string& file_name :
       {windows_local, forward_slashes, windows_local + ".", windows_local + " "}) {
    SCOPED_TRACE(file_name);
    test_support::ConsoleCapture console;
    EXPECT_EQ(count_symbol(file_name.c_str(), 'e'), test_support::counted(3));
  }
}

// A relative name is taken against the working folder, even where the two together are longer
// than the 260 characters of MAX_PATH, as they were before names were looked at first.
TEST(CountSymbol, CountsARelativeNameWhoseFullNameIsLongerThanMaxPath) {
  test_support::TempDir dir;
  std::filesystem::path folder = dir.path();
  while (folder.string().size() < 200) folder /= std::string(30, 'f');
  std::filesystem::create_directories(folder);
  const std::string long_name = std::string(90, 'n') + ".txt";
  {
    std::ofstream file(folder / long_name, std::ios::binary);
    file << "tree tent rr\n";
  }
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  counting::CountResult count;
  {
    test_support::ConsoleCapture console;
    count = count_symbol(long_name.c_str(), 'e');
  }
  std::filesystem::current_path(saved);
  ASSERT_GT(folder.string().size() + long_name.size(), std::size_t{MAX_PATH});
  EXPECT_EQ(count, test_support::counted(3));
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
