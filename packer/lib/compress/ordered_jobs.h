/*
 * ordered_jobs.h - runs numbered jobs on worker threads while one consumer
 * takes their results in number order.
 *
 * Workers start the jobs in increasing order and never more than `ahead`
 * past the oldest one the consumer still holds, so finished results wait in
 * memory in bounded number. With one thread there are no workers: wait()
 * runs the job itself, so the results and their order are the same.
 *
 * A job that throws (out of memory, say) on a worker ends the run: no job
 * starts after it, and the consumer's next wait() throws the same. Threads
 * the system will not give are done without.
 *
 * Threads are the host's own (the Windows toolchain's C++ library has no
 * std::thread), behind this one small interface.
 */
#pragma once

#include <stddef.h>

#include <functional>
#include <memory>
#include <vector>

/* Logical cores this process may run on, at least 1. */
unsigned logicalCores();

class OrderedJobs {
 public:
  OrderedJobs(size_t count, unsigned threads, size_t ahead, std::function<void(size_t)> run);
  ~OrderedJobs();
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  /* Blocks until job i is done; call for i = 0, 1, 2, ... in turn. */
  void wait(size_t i);
  /* The consumer is done with job i's result: later jobs may start. */
  void release(size_t i);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

/* Runs fn(0) ... fn(count - 1) on up to `threads` threads (on the caller's
   own with one); returns when all are done. */
void parallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& fn);

/* One function run beside the caller (or at once, on the caller's thread,
   when `beside` is false); join() waits for it. */
class BackgroundTask {
 public:
  BackgroundTask(std::function<void()> fn, bool beside);
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  void join();

 private:
  std::unique_ptr<OrderedJobs> jobs_;
  bool joined_ = false;
};
