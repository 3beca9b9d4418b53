// The tests' count of threads before any test ran.
#include "tests/support/threads.h"

namespace test_support {
namespace {

long counted_before_tests = 1;

}  // namespace

long threads_before_tests() { return counted_before_tests; }

void count_threads_before_tests() { counted_before_tests = threads_in_process(); }

}  // namespace test_support
