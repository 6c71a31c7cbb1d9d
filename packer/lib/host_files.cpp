#include "packer/lib/host_files.h"

#include <stdint.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include "packer/lib/windows_header.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelvo {

bool readFile(const std::string& path, std::vector<uint8_t>* data, std::string* err) {
  data->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  bool failed = std::ferror(f);
  int e = errno;
  std::fclose(f);
  if (failed) {
    *err = path + ": cannot read: " + std::strerror(e);
    return false;
  }
  return true;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
#ifdef _WIN32
    int n = _write(fd, data, size > (1u << 30) ? (1u << 30) : (unsigned)size);
#else
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= (size_t)n;
  }
  return true;
}

bool InputFile::readWhole(const std::string& path, std::string* err) {
  if (!readFile(path, &bytes_, err)) return false;
  data_ = bytes_.data();
  size_ = bytes_.size();
  return true;
}

namespace {

/* The mappings open now, as the fault handler sees them: a read fault
   inside one of them means the file lost pages under it. A slot is taken
   and given back under guardLock; the handler only reads the atomics. */
struct GuardedMapping {
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<bool> changed{false};
};
const int kGuardSlots = 8;
GuardedMapping guarded[kGuardSlots];
int guardsInUse = 0;

/* Opening and closing are rare and brief; a spin lock serves, and the
   Windows build's runtime has no std::mutex. */
std::atomic_flag guardLock = ATOMIC_FLAG_INIT;
struct GuardLock {
  GuardLock() {
    while (guardLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~GuardLock() { guardLock.clear(std::memory_order_release); }
};

void installFaultHandler();
void restoreFaultHandler();

/* The slot of the mapping at begin, or -1 when all are taken (the file is
   then read instead). */
int guardMapping(const void* begin, size_t size) {
  GuardLock hold;
  for (int i = 0; i < kGuardSlots; i++) {
    if (guarded[i].begin.load() != 0) continue;
    if (guardsInUse++ == 0) installFaultHandler();
    guarded[i].changed.store(false);
    guarded[i].end.store((uintptr_t)begin + size);
    guarded[i].begin.store((uintptr_t)begin);
    return i;
  }
  return -1;
}

void unguardMapping(int slot) {
  GuardLock hold;
  guarded[slot].begin.store(0);
  guarded[slot].end.store(0);
  if (--guardsInUse == 0) restoreFaultHandler();
}

/* The guarded mapping that holds address, or nullptr. */
GuardedMapping* guardedAt(uintptr_t address) {
  for (GuardedMapping& g : guarded) {
    uintptr_t begin = g.begin.load();
    if (begin && address >= begin && address < g.end.load()) return &g;
  }
  return nullptr;
}

}  // namespace

bool InputFile::changed() const { return guard_ >= 0 && guarded[guard_].changed.load(); }

#ifdef _WIN32

namespace {

PVOID faultHandler;

/* A read fault inside a guarded view: the view is replaced by zeroed
   memory at the same address and the read goes on there. The view is not
   needed again (the file changed), and reading is single-threaded, so
   nothing else takes the address between the two calls; should it, the
   error goes on to the next handler as before. */
LONG CALLBACK onInPageError(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  /* Windows tells a page the file cannot give as an in-page error; Wine, as
     an access violation. Either way a read inside the view, which is
     readable throughout, can only have met a page the file lost. */
  if ((r->ExceptionCode != EXCEPTION_IN_PAGE_ERROR && r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) ||
      r->NumberParameters < 2 || r->ExceptionInformation[0] != 0)
    return EXCEPTION_CONTINUE_SEARCH;
  GuardedMapping* g = guardedAt((uintptr_t)r->ExceptionInformation[1]);
  if (!g) return EXCEPTION_CONTINUE_SEARCH;
  void* begin = (void*)g->begin.load();
  size_t size = g->end.load() - g->begin.load();
  if (g->changed.load() || !UnmapViewOfFile(begin)) return EXCEPTION_CONTINUE_SEARCH;
  g->changed.store(true);
  if (VirtualAlloc(begin, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY) != begin) return EXCEPTION_CONTINUE_SEARCH;
  return EXCEPTION_CONTINUE_EXECUTION;
}

void installFaultHandler() { faultHandler = AddVectoredExceptionHandler(1, onInPageError); }

void restoreFaultHandler() {
  if (faultHandler) RemoveVectoredExceptionHandler(faultHandler);
  faultHandler = nullptr;
}

}  // namespace

InputFile::~InputFile() {
  if (!mapping_) return;
  /* A view the fault handler replaced is plain memory now. */
  if (changed()) VirtualFree(mapping_, 0, MEM_RELEASE);
  else UnmapViewOfFile(mapping_);
  unguardMapping(guard_);
}

bool InputFile::open(const std::string& path, std::string* err) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size;
  if (file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
      (uint64_t)size.QuadPart <= SIZE_MAX) {
    HANDLE section = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section) {
      mapping_ = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
      CloseHandle(section);
    }
    if (mapping_) size_ = (size_t)size.QuadPart;
    if (mapping_ && (guard_ = guardMapping(mapping_, size_)) < 0) {
      UnmapViewOfFile(mapping_);
      mapping_ = nullptr;
      size_ = 0;
    }
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (mapping_) {
    data_ = (const uint8_t*)mapping_;
    return true;
  }
  /* Empty files, and whatever cannot be mapped, are read; reading also
     gives the message when the file cannot be opened. */
  return readWhole(path, err);
}

void InputFile::release(const uint8_t* end) {
  if (!mapping_ || end < data_ || end > data_ + size_) return;
  const size_t page = 4096;
  size_t upTo = (size_t)(end - data_) / page * page;
  if (upTo <= released_) return;
  /* Unlocking pages that were never locked takes them out of the working
     set; it answers "not locked", which is expected. */
  VirtualUnlock((uint8_t*)mapping_ + released_, upTo - released_);
  released_ = upTo;
}

#else

namespace {

struct sigaction previousBusAction;
uintptr_t pageSize;

/* A bus error inside a guarded mapping: the file has no page there any
   more. Anonymous zero pages take the place of the rest of the mapping and
   the read goes on. Any other bus error goes where it went before. */
void onBusError(int signal, siginfo_t* info, void* context) {
  uintptr_t address = (uintptr_t)info->si_addr;
  if (GuardedMapping* g = guardedAt(address)) {
    uintptr_t page = address & ~(pageSize - 1);
    if (mmap((void*)page, g->end.load() - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      g->changed.store(true);
      return;
    }
  }
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    previousBusAction.sa_sigaction(signal, info, context);
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
  } else {
    /* The access faults again on return, and ends the process as it would
       have without us. */
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &fallback, nullptr);
  }
}

void installFaultHandler() {
  pageSize = (uintptr_t)sysconf(_SC_PAGESIZE);
  struct sigaction action = {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previousBusAction);
}

void restoreFaultHandler() { sigaction(SIGBUS, &previousBusAction, nullptr); }

}  // namespace

InputFile::~InputFile() {
  if (!mapping_) return;
  munmap(mapping_, size_);
  unguardMapping(guard_);
}

bool InputFile::open(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED && (guard_ = guardMapping(p, (size_t)st.st_size)) < 0) {
      munmap(p, (size_t)st.st_size);
      p = MAP_FAILED;
    }
    if (p != MAP_FAILED) {
      mapping_ = p;
      data_ = (const uint8_t*)p;
      size_ = (size_t)st.st_size;
    }
  }
  ::close(fd);
  if (mapping_) return true;
  /* Empty files, pipes and whatever cannot be mapped are read as they come. */
  return readWhole(path, err);
}

void InputFile::release(const uint8_t* end) {
  if (!mapping_ || end < data_ || end > data_ + size_) return;
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  size_t upTo = (size_t)(end - data_) / page * page;
  if (upTo <= released_) return;
  madvise((uint8_t*)mapping_ + released_, upTo - released_, MADV_DONTNEED);
  released_ = upTo;
}

#endif

}  // namespace zelvo
