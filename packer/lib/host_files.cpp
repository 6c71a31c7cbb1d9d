#include "packer/lib/host_files.h"

#include <stdint.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "packer/lib/codepage.h"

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

const char* const kFileChanged = "file changed as we read it";

bool ScannedFile::unchangedAfter(uint64_t bytesRead, std::string* err) const {
  if (!seen_.known) return true;
  FileIdentity now = identifyOpen();
  if (now.known && now.sameFile(seen_) && bytesRead == seen_.size) return true;
  *err = displayPath(path_) + ": " + kFileChanged;
  return false;
}

bool ScannedFile::open(const std::filesystem::path& path, const FileIdentity& seen, std::string* err,
                       bool* changed) {
  path_ = path;
  seen_ = seen;
  *changed = false;
  int e = openItself();
  if (e) {
    /* A link, or nothing, where the scan saw a file. */
    *changed = seen.known && (e == ELOOP || e == ENOENT || e == ENXIO);
    *err = displayPath(path) + ": " + (*changed ? kFileChanged : "cannot read: " + std::string(std::strerror(e)));
    return false;
  }
  FileIdentity now = identifyOpen();
  if (now.known && now.regular && (!seen.known || now.sameFile(seen))) return true;
  *changed = seen.known;
  *err = displayPath(path) + ": " + (seen.known ? kFileChanged : "cannot read: not a regular file");
  return false;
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

FileIdentity identityOf(HANDLE h) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return id;
  id.known = true;
  id.regular = !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
               GetFileType(h) == FILE_TYPE_DISK;
  id.device = info.dwVolumeSerialNumber;
  id.inode = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  id.size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
  id.modified = (int64_t)(((uint64_t)info.ftLastWriteTime.dwHighDateTime << 32) | info.ftLastWriteTime.dwLowDateTime);
  return id;
}

}  // namespace

FileIdentity identifyFile(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  FileIdentity id = identityOf(h);
  CloseHandle(h);
  return id;
}

ScannedFile::~ScannedFile() {
  if (handle_) CloseHandle(handle_);
}

/* 0, or the errno of the failure. A reparse point (a link) is opened as
   itself, and then is no regular file. */
int ScannedFile::openItself() {
  HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
  }
  handle_ = h;
  return 0;
}

FileIdentity ScannedFile::identifyOpen() const { return identityOf(handle_); }

bool ScannedFile::read(uint8_t* to, size_t n, size_t* got) {
  DWORD done = 0;
  *got = 0;
  if (!ReadFile(handle_, to, n > (1u << 30) ? (1u << 30) : (DWORD)n, &done, nullptr)) {
    errno = EIO;
    return false;
  }
  *got = done;
  return true;
}

bool ScannedFile::readAt(uint64_t offset, uint8_t* to, size_t n) {
  while (n > 0) {
    OVERLAPPED at = {};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD done = 0;
    if (!ReadFile(handle_, to, n > (1u << 30) ? (1u << 30) : (DWORD)n, &done, &at) || done == 0) return false;
    to += done;
    n -= done;
    offset += done;
  }
  return true;
}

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

FileIdentity identityOf(const struct stat& st) {
  FileIdentity id;
  id.known = true;
  id.regular = S_ISREG(st.st_mode);
  id.device = (uint64_t)st.st_dev;
  id.inode = (uint64_t)st.st_ino;
  id.size = (uint64_t)st.st_size;
  id.modified = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

}  // namespace

FileIdentity identifyFile(const std::filesystem::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? identityOf(st) : FileIdentity();
}

ScannedFile::~ScannedFile() {
  if (fd_ >= 0) ::close(fd_);
}

/* 0, or the errno of the failure: ELOOP for a link in the file's place. No
   waiting: a pipe without a writer, a device, opens at once (and then is no
   regular file). */
int ScannedFile::openItself() {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  return fd_ < 0 ? errno : 0;
}

FileIdentity ScannedFile::identifyOpen() const {
  struct stat st;
  return fstat(fd_, &st) == 0 ? identityOf(st) : FileIdentity();
}

bool ScannedFile::read(uint8_t* to, size_t n, size_t* got) {
  ssize_t r;
  do r = ::read(fd_, to, n);
  while (r < 0 && errno == EINTR);
  *got = r > 0 ? (size_t)r : 0;
  return r >= 0;
}

bool ScannedFile::readAt(uint64_t offset, uint8_t* to, size_t n) {
  while (n > 0) {
    ssize_t r = pread(fd_, to, n, (off_t)offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    to += r;
    n -= (size_t)r;
    offset += (uint64_t)r;
  }
  return true;
}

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
