#include "packer/lib/unfinished_files.h"

#include <string.h>

#include <atomic>

#ifdef _WIN32
#include "packer/lib/windows_header.h"
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace zelvo {

namespace {

/* A command writes one or a few files at a time; the table is fixed so
   that the handler never allocates or locks. */
const int kSlots = 16;
const size_t kNameChars = 4096;

/* A slot is filled only by the one that took it free, and removed only by
   the one that took it armed: the handler and the marking thread never
   share one. */
enum : int { kFree, kFilling, kArmed, kRemoving };

struct Slot {
  std::atomic<int> state{kFree};
  int dir = -1;
  std::filesystem::path::value_type name[kNameChars];
};
Slot slots[kSlots];

}  // namespace

void UnfinishedFile::mark(const std::filesystem::path& name, int dirFd) {
  clear();
  const std::filesystem::path::string_type& text = name.native();
  if (text.size() >= kNameChars) return;
  for (int i = 0; i < kSlots; i++) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    slots[i].dir = dirFd;
    memcpy(slots[i].name, text.c_str(), (text.size() + 1) * sizeof text[0]);
    slots[i].state.store(kArmed);
    slot_ = i;
    return;
  }
}

void UnfinishedFile::clear() {
  if (slot_ < 0) return;
  int expected = kArmed;
  slots[slot_].state.compare_exchange_strong(expected, kFree);
  slot_ = -1;
}

#ifdef _WIN32
namespace {

/* The console handler runs on a thread of its own, beside the one making a
   file: it waits until no file is between being made and being marked, and
   no file is made after it has begun (the thread that would make one waits
   for the process to end). */
std::atomic<int> holding{0};
std::atomic<bool> ending{false};

}  // namespace
#endif

void removeUnfinishedFiles() {
#ifdef _WIN32
  ending = true;
  while (holding) Sleep(1);
#endif
  for (Slot& s : slots) {
    int expected = kArmed;
    if (!s.state.compare_exchange_strong(expected, kRemoving)) continue;
#ifdef _WIN32
    /* Open files are made shareable for deletion: this marks them, and
       they go when the process ends. */
    DeleteFileW(s.name);
#else
    if (s.dir >= 0)
      unlinkat(s.dir, s.name, 0);
    else
      unlink(s.name);
#endif
  }
}

#ifdef _WIN32
InterruptsHeld::InterruptsHeld() {
  holding++;
  while (ending) {
    holding--;
    Sleep(INFINITE);
  }
}
InterruptsHeld::~InterruptsHeld() { holding--; }
#else
InterruptsHeld::InterruptsHeld() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}
InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
#endif

}  // namespace zelvo
