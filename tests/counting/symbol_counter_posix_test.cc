// The counter on what only POSIX systems have: devices, FIFOs, and files of /proc.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "counting/symbol_counter.h"
#include "tests/counting/count_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::wanted_for;

TEST(CountSymbol, AnswersCantOpenForDevicesAndFifos) {
  test_support::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // opening must not wait for a writer
  for (const std::string& file_name : {std::string("/dev/zero"), dir.file("fifo")}) {
    test_support::expect_cant_open(file_name);
  }
}

// A thread that opens a FIFO for writing, which waits until something opens the FIFO for reading.
// Going away releases the thread with a reader's open of its own and joins it, so that a test that
// fails still ends.
class WaitingFifoWriter {
 public:
  explicit WaitingFifoWriter(std::string fifo)
      : fifo_(std::move(fifo)), thread_([this] {
          thread_id_ = ::gettid();
          const int end = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
          opened_ = true;
          if (end >= 0) ::close(end);
        }) {}
  ~WaitingFifoWriter() {
    // A reader's open that does not wait for a writer, kept open until the writer is back.
    const int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (reader >= 0) ::close(reader);
  }
  WaitingFifoWriter(const WaitingFifoWriter&) = delete;
  WaitingFifoWriter& operator=(const WaitingFifoWriter&) = delete;

  // Whether the thread is asleep inside its open. The kernel shows a sleeping thread's system call
  // in /proc/self/task/ID/syscall, and "running" for one that runs or has been woken, so this
  // tells without waiting whether something has woken the writer. Where the system does not show
  // it, the writer's own flag is read after giving a woken writer a moment to set it.
  bool waiting_in_open() const {
    const pid_t thread_id = thread_id_;
    if (thread_id == 0 || opened_) return false;
    const std::string call =
        test_support::read_file("/proc/self/task/" + std::to_string(thread_id) + "/syscall");
    if (call.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return !opened_;
    }
    return call.starts_with(std::to_string(SYS_openat) + " ");
  }

 private:
  std::string fifo_;
  std::atomic<pid_t> thread_id_{0};
  std::atomic<bool> opened_{false};
  std::thread thread_;  // last, so that it starts once the members it uses are there
};

// Opening a FIFO for reading wakes a writer that waits for a reader, which would then write into
// a FIFO that nobody reads; the counter refuses the FIFO without opening it for reading.
TEST(CountSymbol, RefusesAFifoWithoutWakingAWriterWaitingForAReader) {
  test_support::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WaitingFifoWriter writer(fifo);
  for (int tries = 0; !writer.waiting_in_open(); ++tries) {
    ASSERT_LT(tries, 10'000) << "the writer never came to wait in its open";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  EXPECT_EQ(test_support::count_and_log(fifo, 'e').returned, counting::cant_open);
  EXPECT_TRUE(writer.waiting_in_open()) << "the writer was woken";
}

// /proc/self/pagemap says it has size 0 and reads as hundreds of GiB of mostly zeros: a count of
// it that nobody waits for must stop rather than read on for a minute.
TEST(CountSymbol, StopsAnEndlessReadOnceNoLongerWanted) {
  const char* const pagemap = "/proc/self/pagemap";
  struct stat status {};
  if (::stat(pagemap, &status) != 0 || !S_ISREG(status.st_mode)) {
    GTEST_SKIP() << pagemap << " is not a regular file here";
  }
  const int yes_answers = 3;
  int asked = 0;
  const auto [count, log] =
      test_support::count_and_log(pagemap, 0x00, wanted_for(yes_answers, asked));
  EXPECT_EQ(count, counting::count_abandoned);
  EXPECT_EQ(asked, yes_answers + 1);
  EXPECT_TRUE(log.starts_with("(Server): file:/proc/self/pagemap, symbols = ")) << log;
}

}  // namespace
