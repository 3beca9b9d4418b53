// The counter on what only POSIX systems have: devices, FIFOs, and the generated files of /proc
// and /sys.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "counting/symbol_counter.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "tests/counting/count_helpers.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::wanted_for;

TEST(CountSymbol, AnswersCantOpenForDevicesAndFifos) {
  test_support::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // opening must not wait for a writer
  for (const std::string& file_name : {std::string("/dev/zero"), dir.file("fifo")}) {
    test_support::expect_cant_open(file_name, counting::CantOpen::not_a_regular_file);
  }
}

// Why the system refused an open is said: a file the server's account may not read, and a name
// with nothing behind it.
TEST(CountSymbol, SaysWhyTheSystemRefusedTheOpen) {
  test_support::TempDir dir;
  const std::string unreadable = dir.write("unreadable.txt", "tree tent rr\n");
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  struct Case {
    const char* name;
    std::string file_name;
    counting::CantOpen why;
  };
  std::vector<Case> cases = {
      {"empty name", "", counting::CantOpen::not_found},
      {"a link that leads nowhere", dir.file("dangling"), counting::CantOpen::not_found},
  };
  ASSERT_EQ(::symlink(dir.file("nothing").c_str(), dir.file("dangling").c_str()), 0);
  // Root reads every file whatever its mode.
  if (::geteuid() != 0) {
    cases.push_back({"unreadable file", unreadable, counting::CantOpen::access_denied});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_cant_open(c.file_name, c.why);
  }
}

// Descriptors held, all of them, until it goes away; the limit on them lowered meanwhile, so that
// there are few to take.
class AllDescriptorsHeld {
 public:
  AllDescriptorsHeld() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO)) held_.push_back(fd);
    last_errno_ = errno;
  }
  ~AllDescriptorsHeld() {
    for (const int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  AllDescriptorsHeld(const AllDescriptorsHeld&) = delete;
  AllDescriptorsHeld& operator=(const AllDescriptorsHeld&) = delete;

  // Whether the last dup failed for want of a descriptor.
  bool all_taken() const { return last_errno_ == EMFILE; }

  // Closes `count` of the descriptors held, as a connection's end does.
  void give_back(std::size_t count) {
    for (; count > 0 && !held_.empty(); --count) {
      ::close(held_.back());
      held_.pop_back();
    }
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
  int last_errno_ = 0;
};

// A shortage of descriptors is not the file's fault: the open waits for descriptors to come free
// (another connection's end) and the file is counted then; a shortage that outlasts the wait is
// told apart from a file that can't be opened, and logged, and the same file is counted once
// descriptors are free again. A client that leaves meanwhile ends the wait.
TEST(CountSymbol, WaitsOutAShortageOfDescriptorsAndTellsOneThatLasts) {
  test_support::TempDir dir;
  const std::string file_name = dir.write("a.txt", "tree tent rr\n");
  // Caught before the descriptors are taken: catching needs some of its own.
  test_support::ConsoleCapture console;
  int asked = 0;
  counting::CountResult freed, starved, gone;
  {
    AllDescriptorsHeld held;
    ASSERT_TRUE(held.all_taken());
    // Two come free while the count waits: the name's and the file's own descriptor.
    freed = counting::count_symbol(file_name.c_str(), 'e', [&] {
      if (++asked == 2) held.give_back(2);
      return true;
    });
  }
  {
    const AllDescriptorsHeld held;
    ASSERT_TRUE(held.all_taken());
    starved = counting::count_symbol(file_name.c_str(), 'e', {},
                                     {.shortage_wait = std::chrono::milliseconds(50)});
    gone = counting::count_symbol(file_name.c_str(), 'e', [] { return false; });
  }
  EXPECT_EQ(freed, test_support::counted(3));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(starved, test_support::cant_open(counting::CantOpen::no_descriptors));
  EXPECT_EQ(starved.system_error, EMFILE);
  EXPECT_EQ(gone.outcome, counting::CountResult::Outcome::abandoned);
  EXPECT_EQ(counting::count_symbol(file_name.c_str(), 'e'), test_support::counted(3));
  const std::string line_start = "(Server): file:" + file_name;
  EXPECT_EQ(console.text(), line_start + ", symbols = 3\n" + line_start + ", no descriptor free\n" +
                                line_start + ", count stopped: the client has gone\n" + line_start +
                                ", symbols = 3\n");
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

  EXPECT_EQ(test_support::count_and_log(fifo, 'e').returned,
            test_support::cant_open(counting::CantOpen::not_a_regular_file));
  EXPECT_TRUE(writer.waiting_in_open()) << "the writer was woken";
}

// The counter's line for `file_name` with `count`.
std::string counter_line(const std::string& file_name, std::int64_t count) {
  return "(Server): file:" + file_name + ", symbols = " + std::to_string(count) + "\n";
}

// Small files of /proc and /sys are counted exactly, as a plain read of them counts.
TEST(CountSymbol, CountsSmallGeneratedFilesExactly) {
  struct Case {
    const char* name;
    unsigned char symbol;  // one whose count does not change from one read of the file to the next
  };
  const Case cases[] = {
      {"/proc/version", 'e'},
      {"/proc/cpuinfo", '\n'},
      {"/sys/kernel/mm/transparent_hugepage/enabled", '['},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string contents = test_support::read_file(c.name);
    if (contents.empty()) continue;  // not there, or not readable, on this system
    const auto expected =
        static_cast<std::int64_t>(std::count(contents.begin(), contents.end(), c.symbol));
    const auto [count, log] = test_support::count_and_log(c.name, c.symbol);
    EXPECT_EQ(count, test_support::counted(expected));
    EXPECT_EQ(log, counter_line(c.name, expected));
  }
}

// /proc/self/pagemap says it has size 0 and reads as hundreds of GiB: no exact count can be given,
// so it is answered as a file that can't be opened once it has cost its bytes. A small generated
// file is held to the same limits: counted when it fits them, turned away when it doesn't.
TEST(CountSymbol, TurnsAwayAGeneratedFileThatYieldsMoreThanItsLimits) {
  const std::string version = test_support::read_file("/proc/version");
  ASSERT_FALSE(version.empty());
  const auto limited_to = [](std::uintmax_t bytes, std::chrono::milliseconds cpu_time,
                             std::chrono::milliseconds backstop =
                                 counting::generated_file_backstop) {
    counting::CountSettings settings;
    settings.generated_limit = bytes;
    settings.generated_cpu_time_limit = cpu_time;
    settings.generated_backstop = backstop;
    return settings;
  };
  struct Case {
    const char* name;
    std::string file_name;
    counting::CountSettings settings;
    bool counted;
  };
  const Case cases[] = {
      {"endless, under the server's own limits", "/proc/self/pagemap", counting::CountSettings{},
       false},
      {"exactly as many bytes as allowed", "/proc/version",
       limited_to(version.size(), counting::generated_file_cpu_time_limit), true},
      {"one byte more than allowed", "/proc/version",
       limited_to(version.size() - 1, counting::generated_file_cpu_time_limit), false},
      // Its data comes after a limit of zero has passed.
      {"more CPU time than allowed", "/proc/self/smaps",
       limited_to(counting::generated_file_limit, std::chrono::milliseconds(0)), false},
      {"read for longer than the backstop", "/proc/self/smaps",
       limited_to(counting::generated_file_limit, counting::generated_file_cpu_time_limit,
                  std::chrono::milliseconds(0)),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [result, log] = test_support::count_and_log(c.file_name, 0x00, {}, c.settings);
    if (c.counted) {
      EXPECT_EQ(result.outcome, counting::CountResult::Outcome::counted);
    } else {
      EXPECT_EQ(result, test_support::cant_open(counting::CantOpen::too_much_generated_data));
      EXPECT_EQ(log, "");
    }
  }
}

// Threads that keep every CPU busy while they live, as other clients' counts do on a loaded server.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// What a generated file may cost is the counting thread's own CPU time: a thread that waits for a
// CPU because other threads keep them busy still answers. Here the limit is a few times what
// /proc/kallsyms costs to count, and there are so many busy threads that the count takes several
// times the limit on the clock.
TEST(CountSymbol, CountsAGeneratedFileRightWhileTheCpusAreBusy) {
  const char* const kernel_symbols = "/proc/kallsyms";
  const std::string contents = test_support::read_file(kernel_symbols);
  if (contents.empty()) GTEST_SKIP() << kernel_symbols << " can't be read";
  const auto lines = static_cast<std::int64_t>(std::count(contents.begin(), contents.end(), '\n'));

  std::chrono::nanoseconds cost{0};
  for (int i = 0; i < 2; ++i) {
    const std::chrono::nanoseconds before = platform::thread_cpu_time();
    ASSERT_EQ(test_support::count_and_log(kernel_symbols, '\n').returned,
              test_support::counted(lines));
    cost = std::max(cost, platform::thread_cpu_time() - before);
  }
  counting::CountSettings settings;
  settings.generated_cpu_time_limit = std::max(
      std::chrono::milliseconds(20), 4 * std::chrono::ceil<std::chrono::milliseconds>(cost));

  const BusyThreads busy(16 * platform::usable_cores());
  const auto started = std::chrono::steady_clock::now();
  const auto [count, log] = test_support::count_and_log(kernel_symbols, '\n', {}, settings);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(count, test_support::counted(lines)) << log;
  // Not a requirement: shows that the busy threads did slow the count beyond its limit.
  std::printf(
      "%s: %lld ms of CPU alone, limit %lld ms, %lld ms on the clock while busy\n", kernel_symbols,
      static_cast<long long>(std::chrono::ceil<std::chrono::milliseconds>(cost).count()),
      static_cast<long long>(settings.generated_cpu_time_limit.count()),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// A generated file whose reads would wait for data not made yet ends its data there instead: the
// count is answered at once.
TEST(CountSymbol, NeverWaitsForAGeneratedFileToMakeMoreData) {
  // A read of /proc/kmsg waits for the kernel's next message once it has taken those already
  // there (which a logging daemon reading it would have taken as they came). Only root may open it.
  const char* const kernel_messages = "/proc/kmsg";
  if (::access(kernel_messages, R_OK) != 0) GTEST_SKIP() << kernel_messages << " can't be read";
  // On a thread of its own, so that a count that waits fails the test instead of hanging it; such
  // a thread is left behind, waiting, until the test process ends.
  auto counted = std::make_shared<std::promise<counting::CountResult>>();
  std::future<counting::CountResult> count = counted->get_future();
  std::thread([counted, kernel_messages] {
    counted->set_value(counting::count_symbol(kernel_messages, '\n'));
  }).detach();
  ASSERT_EQ(count.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the count waits for the kernel's next message";
  EXPECT_EQ(count.get().outcome, counting::CountResult::Outcome::counted);
}

}  // namespace
