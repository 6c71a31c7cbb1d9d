#include "packer/lib/compress/ordered_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__linux__)
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

/* A job that fails on a worker reaches the consumer as the same exception,
   whatever the thread count; a worker's throw would otherwise end the
   process. */
TEST(OrderedJobs, AWorkersFailureReachesTheConsumer) {
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    const size_t failing = 5;
    std::atomic<size_t> started{0};
    bool thrown = false;
    size_t reached = 0;
    try {
      OrderedJobs jobs(40, threads, 4, [&](size_t i) {
        started++;
        if (i == failing) throw std::bad_alloc();
      });
      for (size_t i = 0; i < 40; i++, reached = i) {
        jobs.wait(i);
        jobs.release(i);
      }
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_LE(reached, failing);
    /* Jobs held back by the window never start once one has failed. */
    EXPECT_LT(started.load(), (size_t)40);
  }
}

TEST(OrderedJobs, ParallelForAndBackgroundTaskPassFailuresOn) {
  EXPECT_THROW(parallelFor(16, 4, [](size_t i) { if (i == 9) throw std::bad_alloc(); }), std::bad_alloc);
  {
    BackgroundTask task([] { throw std::runtime_error("task"); }, true);
    EXPECT_THROW(task.join(), std::runtime_error);
  }
  /* Left unjoined while another failure unwinds: the task's own failure
     is dropped, not a second exception in flight. */
  EXPECT_THROW(
      {
        BackgroundTask task([] { throw std::bad_alloc(); }, true);
        throw std::runtime_error("consumer");
      },
      std::runtime_error);
}

#if defined(__linux__)
/* Runs 64 jobs on 8 threads with room for a little more heap but none for
   a thread's stack; exits 0 when all ran, in order. */
void runWithoutRoomForThreads() {
  long pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f || fscanf(f, "%ld", &pages) != 1) _exit(2);
  fclose(f);
  rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (2u << 20);
  struct rlimit rl = {limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
  std::vector<size_t> order;
  order.reserve(64);
  OrderedJobs jobs(64, 8, 4, [&](size_t i) { order.push_back(i); });
  for (size_t i = 0; i < 64; i++) {
    jobs.wait(i);
    jobs.release(i);
  }
  bool inOrder = order.size() == 64;
  for (size_t i = 0; inOrder && i < 64; i++) inOrder = order[i] == i;
  _exit(inOrder ? 0 : 1);
}

/* With no memory for a thread's stack, the jobs still run, all of them and
   in order, on the caller's own thread. */
TEST(OrderedJobsDeathTest, ThreadsTheSystemRefusesAreDoneWithout) {
  EXPECT_EXIT(runWithoutRoomForThreads(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
