/*
 * ordered_jobs.cpp - the job queue over Win32 threads on Windows and
 * std::thread elsewhere; the logic is the same on both.
 */
#include "packer/lib/compress/ordered_jobs.h"

#include <exception>
#include <new>

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600 /* slim locks and condition variables */
#endif
#include <windows.h>
#else
#if defined(__linux__)
#include <sched.h>
#endif
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace {

#ifdef _WIN32
// One condition serves both the workers and the consumer. sleep() must be called with the lock
// held; it gives the lock up while waiting and holds it again on return.
struct Lock {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  void acquire() { AcquireSRWLockExclusive(&lock); }
  void releaseLock() { ReleaseSRWLockExclusive(&lock); }
  void sleep() { SleepConditionVariableSRW(&changed, &lock, INFINITE, 0); }
  void wakeAll() { WakeAllConditionVariable(&changed); }
};

struct Thread {
  HANDLE handle = nullptr;
  std::function<void()> body;
  static DWORD WINAPI start(LPVOID self) {
    static_cast<Thread*>(self)->body();
    return 0;
  }
  /* False when no thread can be had. */
  bool run(std::function<void()> fn) {
    body = std::move(fn);
    handle = CreateThread(nullptr, 0, start, this, 0, nullptr);
    return handle != nullptr;
  }
  void join() {
    if (handle) {
      WaitForSingleObject(handle, INFINITE);
      CloseHandle(handle);
      handle = nullptr;
    }
  }
};
#else
struct Lock {
  std::mutex mutex;
  // The _any variant can wait on the bare mutex, so acquire() and releaseLock() need no
  // std::unique_lock.
  std::condition_variable_any changed;
  void acquire() { mutex.lock(); }
  void releaseLock() { mutex.unlock(); }
  void sleep() { changed.wait(mutex); }
  void wakeAll() { changed.notify_all(); }
};

struct Thread {
  std::thread thread;
  /* False when no thread can be had. */
  bool run(std::function<void()> fn) {
    try {
      thread = std::thread(std::move(fn));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
};
#endif

}  // namespace

unsigned logicalCores() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  unsigned n = info.dwNumberOfProcessors;
#else
  unsigned n = std::thread::hardware_concurrency();
#if defined(__linux__)
  /* Only the cores this process may run on (taskset, a container's CPU
     set): more threads than those only queue up behind each other. */
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    int count = CPU_COUNT(&allowed);
    if (count > 0 && (unsigned)count < n) n = (unsigned)count;
  }
#endif
#endif
  // hardware_concurrency() may return 0 when the count is unknown.
  return n ? n : 1;
}

struct OrderedJobs::State {
  std::function<void(size_t)> run;
  std::vector<char> done;
  size_t count = 0, ahead = 1, next = 0, released = 0;
  bool stop = false;
  /* The first job that failed on a worker (out of memory, say): no job
     starts after it, and the consumer's next wait throws it. */
  std::exception_ptr failure;
  Lock lock;
  std::vector<std::unique_ptr<Thread>> workers;

  bool mayStart() const { return stop || failure || next >= count || next < released + ahead; }

  void work() {
    lock.acquire();
    for (;;) {
      while (!mayStart()) lock.sleep();
      if (stop || failure || next >= count) break;
      size_t job = next++;
      lock.releaseLock();
      std::exception_ptr failed;
      try {
        run(job);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.acquire();
      if (failed && !failure) failure = failed;
      done[job] = 1;
      lock.wakeAll();
    }
    lock.releaseLock();
  }
};

OrderedJobs::OrderedJobs(size_t count, unsigned threads, size_t ahead, std::function<void(size_t)> run)
    : state_(new State) {
  State& s = *state_;
  s.run = std::move(run);
  s.done.assign(count, 0);
  s.count = count;
  s.ahead = ahead ? ahead : 1;
  if (threads <= 1 || count == 0) return;
  if (threads > count) threads = (unsigned)count;
  /* As many workers as can be had: when the system gives fewer threads (or
     no memory for their stacks), the work goes on with those; with none,
     on the consumer's thread. */
  try {
    s.workers.reserve(threads); /* a started thread is never dropped for want of a slot */
    for (unsigned i = 0; i < threads; i++) {
      std::unique_ptr<Thread> t(new Thread);
      if (!t->run([&s] { s.work(); })) break;
      s.workers.push_back(std::move(t));
    }
  } catch (const std::bad_alloc&) {
  }
}

// Running jobs finish, unstarted ones are dropped. The joins come before state_ is freed because
// the workers use it.
OrderedJobs::~OrderedJobs() {
  State& s = *state_;
  s.lock.acquire();
  s.stop = true;
  s.lock.wakeAll();
  s.lock.releaseLock();
  for (auto& t : s.workers) t->join();
}

void OrderedJobs::wait(size_t i) {
  State& s = *state_;
  if (s.workers.empty()) {
    s.run(i);
    return;
  }
  s.lock.acquire();
  while (!s.done[i] && !s.failure) s.lock.sleep();
  std::exception_ptr failure = s.failure;
  s.lock.releaseLock();
  if (failure) std::rethrow_exception(failure);
}

void OrderedJobs::release(size_t i) {
  State& s = *state_;
  s.lock.acquire();
  // Never moves back: release(1) after release(4) leaves it at 5.
  if (i + 1 > s.released) s.released = i + 1;
  s.lock.wakeAll();
  s.lock.releaseLock();
}

void parallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& fn) {
  // With ahead equal to count, no release() is needed.
  OrderedJobs jobs(count, threads, count, fn);
  for (size_t i = 0; i < count; i++) jobs.wait(i);
}

// Two threads are asked for because one means no workers; the single job then cuts them to one
// worker.
BackgroundTask::BackgroundTask(std::function<void()> fn, bool beside)
    : jobs_(new OrderedJobs(1, beside ? 2 : 1, 1, [fn = std::move(fn)](size_t) { fn(); })) {
  if (!beside) join();
}

BackgroundTask::~BackgroundTask() {
  /* Left while unwinding from a failure: the task's own failure, if any,
     has nowhere to go. */
  try {
    join();
  } catch (...) {
  }
}

void BackgroundTask::join() {
  // Without workers, a second wait(0) would run the function again.
  if (joined_) return;
  joined_ = true;
  jobs_->wait(0);
}
