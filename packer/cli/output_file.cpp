#include "packer/cli/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <random>

#ifdef _WIN32
#include <io.h>
#include "packer/lib/windows_header.h"
#else
#include <unistd.h>
#endif

#include "packer/lib/codepage.h"
#include "packer/lib/extract.h"
#include "packer/lib/host_files.h"
#include "packer/lib/image_walk.h"
#include "packer/lib/payload.h"
#include "packer/lib/unfinished_files.h"

namespace fs = std::filesystem;

namespace zelvo::cli {

namespace {

std::string shown(const fs::path& p) { return isStandardOutput(p) ? "standard output" : displayPath(p); }

#ifdef _WIN32
int openExclusive(const fs::path& p) {
  /* Shared for deletion, so that an interrupt can remove it while open. */
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return -1;
  }
  int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(p.c_str());
  }
  return fd;
}
int closeFile(int fd) { return _close(fd); }
#else
int openExclusive(const fs::path& p) { return open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
int closeFile(int fd) { return close(fd); }
#endif

/* A new file beside path under a name nobody else holds, marked as
   unfinished; -1 when none can be made. */
int createTemporary(const fs::path& path, fs::path* temporary, UnfinishedFile* unfinished) {
  static std::mt19937_64 random(std::random_device{}() ^
                                (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count());
  fs::path folder = path.parent_path();
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".%012llx.tmp", (unsigned long long)(random() & 0xFFFFFFFFFFFFull));
    fs::path name = ".";
    name += path.filename();
    name += suffix;
    fs::path candidate = folder / name;
    InterruptsHeld held;
    int fd = openExclusive(candidate);
    if (fd >= 0) {
      *temporary = candidate;
      unfinished->mark(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

/* Moves temporary to path; without replace an existing path stays and the
   move fails with EEXIST. */
bool moveIntoPlace(const fs::path& temporary, const fs::path& path, bool replace) {
#ifdef _WIN32
  if (MoveFileExW(temporary.c_str(), path.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) return true;
  // MoveFileExW does not set errno, which commit reads to tell an existing file from other
  // failures.
  errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
  return false;
#else
  if (replace) return rename(temporary.c_str(), path.c_str()) == 0;
  /* A hard link is made only where no file of that name exists. */
  if (link(temporary.c_str(), path.c_str()) == 0) {
    // Both names now lead to the same file, so dropping the temporary one completes the move.
    unlink(temporary.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  /* File systems without hard links: check, then move. */
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(temporary.c_str(), path.c_str()) == 0;
#endif
}

/* Windows names differ in case and still name one file. */
bool sameComponent(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
#else
  return a == b;
#endif
}

const char* kExists = "exists; give -f (--force) to replace it";

/* The file an output path names: the path itself or, through symbolic
   links, the file at their end (which need not exist yet). Replacing that
   leaves the links as they are. False with errno ELOOP for links without
   end. */
bool followLinks(const fs::path& path, fs::path* target) {
  std::error_code ec;
  fs::path at = path;
  for (int hops = 0; fs::is_symlink(fs::symlink_status(at, ec)); hops++) {
    fs::path next = fs::read_symlink(at, ec);
    if (ec || hops == 40) {
      errno = ec ? ec.value() : ELOOP;
      return false;
    }
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  *target = at;
  return true;
}

}  // namespace

bool isStandardOutput(const fs::path& path) { return path == "-"; }

bool outputWritable(const fs::path& path, bool force, std::string* err) {
  if (isStandardOutput(path)) return true;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  if (fs::exists(st) && !force) {
    *err = shown(path) + ": " + kExists;
    return false;
  }
  if (fs::is_directory(st) || fs::is_directory(fs::status(path, ec))) {
    *err = shown(path) + ": is a folder";
    return false;
  }
  fs::path folder = path.parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    *err = shown(path) + ": cannot write: its folder does not exist";
    return false;
  }
  return true;
}

bool OutputFile::open(const fs::path& path, bool force, std::string* err) {
  abandon();
  path_ = path;
  force_ = force;
  error_ = 0;
  if (isStandardOutput(path)) {
    /* written as it comes, like any stream; a copy of the descriptor, so
       that closing it leaves standard output itself open */
#ifdef _WIN32
    _setmode(1, _O_BINARY);
    fd_ = _dup(1);
#else
    fd_ = dup(1);
#endif
    if (fd_ < 0) {
      *err = shown(path) + ": cannot write: " + strerror(errno);
      return false;
    }
    inPlace_ = true;
    return true;
  }
  if (!followLinks(path, &target_)) {
    *err = shown(path) + ": cannot write: " + strerror(errno);
    return false;
  }
#ifndef _WIN32
  /* What the system finds at the path, through every link. Written into
     where it is: a device, a pipe, a terminal; and a file that the links'
     own names do not lead to (/dev/stdout on a file deleted meanwhile). */
  struct stat old, there;
  bool exists = stat(path.c_str(), &old) == 0;
  bool unnamed = exists && S_ISREG(old.st_mode) &&
                 (lstat(target_.c_str(), &there) != 0 || there.st_dev != old.st_dev || there.st_ino != old.st_ino);
  if (force && exists && ((!S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) || unnamed)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (unnamed ? O_TRUNC : 0));
    if (fd_ < 0) {
      *err = shown(path) + ": cannot write: " + strerror(errno);
      return false;
    }
    inPlace_ = true;
    return true;
  }
#endif
  inPlace_ = false;
  fd_ = createTemporary(target_, &temporary_, &unfinished_);
  if (fd_ < 0) {
    *err = shown(path) + ": cannot write: " + strerror(errno);
    return false;
  }
#ifndef _WIN32
  /* A replaced file keeps its permissions, as when it is written over. */
  if (force && stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd_, old.st_mode & 07777);
#endif
  return true;
}

void OutputFile::write(const uint8_t* data, size_t size) {
  // After a first error the rest is skipped, so callers can write piece by piece and check commit
  // alone.
  if (fd_ < 0 || error_ || !size) return;
  if (!writeAll(fd_, data, size)) error_ = errno ? errno : EIO;
}

bool OutputFile::commit(std::string* err) {
  int e = error_;
  if (fd_ >= 0 && closeFile(fd_) != 0 && !e) e = errno;
  fd_ = -1;
  if (!e && !inPlace_ && !moveIntoPlace(temporary_, target_, force_)) e = errno;
  if (!e) {
    unfinished_.clear();
    temporary_.clear();
    return true;
  }
  abandon();
  *err = shown(path_) + ": " + (e == EEXIST ? std::string(kExists) : "cannot write: " + std::string(strerror(e)));
  return false;
}

void OutputFile::abandon() {
  if (fd_ >= 0) closeFile(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    std::error_code ec;
    fs::remove(temporary_, ec);
    unfinished_.clear();
    temporary_.clear();
  }
}

bool writeOutputFile(const fs::path& path, const std::vector<uint8_t>& data, bool force, std::string* err) {
  OutputFile out;
  if (!out.open(path, force, err)) return false;
  out.write(data.data(), data.size());
  return out.commit(err);
}

bool isInside(const fs::path& path, const fs::path& folder) {
  if (isStandardOutput(path)) return false;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue; /* the trailing "" of a path ending in a separator */
    if (pi == p.end() || !sameComponent(*pi, *fi)) return false;
  }
  return true;
}

bool readInput(const std::string& path, std::vector<uint8_t>* data, std::string* err) {
  if (path != "-") return readFile(path, data, err);
#ifdef _WIN32
  // Text mode would change line endings and stop at a Ctrl-Z byte.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  data->clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) data->insert(data->end(), buffer, buffer + n);
  // fread returns 0 at the end and on failure alike; ferror tells them apart.
  if (ferror(stdin)) {
    *err = std::string("standard input: cannot read: ") + strerror(errno);
    return false;
  }
  return true;
}

std::string outputName(const std::string& path) {
  return isStandardOutput(path) ? "standard output" : terminalText(path);
}

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : terminalText(path); }

}  // namespace zelvo::cli
