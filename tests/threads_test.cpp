// Work on several threads when a thread cannot be started: the failure is raised like any other,
// never an end of the program.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "records/memory/in_parallel.h"

namespace {

// The address space the process uses now, in bytes.
rlim_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/statm");
  rlim_t pages = 0;
  status >> pages;
  return pages * rlim_t(sysconf(_SC_PAGESIZE));
}

TEST(InParallel, AThreadThatCannotStartIsAFailureNotAnEnd) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own address space is far above the limit this test sets";
#endif
  const pid_t child = fork();
  if (child == 0) {
    // Room for this thread's work, none for the stack of another.
    const rlim_t limit = AddressSpaceInUse() + (4 << 20);
    const rlimit room{limit, limit};
    setrlimit(RLIMIT_AS, &room);
    std::atomic<int> done = 0;
    try {
      logsifter::records::InParallel(4, [&](size_t) { ++done; });
    } catch (const std::system_error&) {
      _exit(0);
    }
    _exit(done == 4 ? 2 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  // 2: every thread started after all, which the limit should not allow.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Work is shared among the processors the process may run on, not those the machine has.
TEST(InParallel, TheProcessorsUsableAreThoseOfTheAffinity) {
  const pid_t child = fork();
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    _exit(logsifter::records::UsableProcessors() == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(logsifter::records::UsableProcessors(), 1u);
  EXPECT_LE(logsifter::records::UsableProcessors(), size_t(std::thread::hardware_concurrency()));
}

}  // namespace
