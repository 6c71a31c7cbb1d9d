/*
 * fake_files.cpp - the stand-in's file calls: CreateFileA, WriteFile,
 * CloseHandle, CreateDirectoryA, GetFileAttributesA,
 * GetFileInformationByHandle and GetSecurityInfo, on the host file system
 * (GetTempPathA lives with the other start-up calls in fake_ui.cpp).
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

#include "winapi/fake/fake_internal.h"

namespace {

struct FileState {
  std::string root = "/tmp";
  std::string cwd = "\\";
  int failCreateFile = 0, failCreateDirectory = 0, failWrite = 0, shortWrite = 0;
  uint32_t shortCount = 0;
  int createFileCalls = 0, createDirectoryCalls = 0, writeCalls = 0;
  /* Folders open without FILE_SHARE_DELETE, by descriptor: nobody may
     remove or rename them meanwhile. */
  std::map<int, std::pair<dev_t, ino_t>> heldFolders;
  void (*afterCreateDirectory)(const std::string&) = nullptr;
  bool freeSpaceSet = false, discardWrites = false;
  uint64_t freeSpace = 0;
  FakeFileLog log;
};

FileState& state() {
  static FileState s;
  return s;
}

std::mutex& lock() {
  static std::mutex m;
  return m;
}

thread_local DWORD lastError;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

/* Handles are host descriptors + 1, so that 0 (NULL) is never a handle. */
HANDLE toHandle(int fd) { return (HANDLE)(intptr_t)(fd + 1); }
// Inverse of toHandle: handle 4 is descriptor 3. INVALID_HANDLE_VALUE (-1) becomes -2, which the
// host refuses as a bad descriptor.
int toFd(HANDLE h) { return (int)(intptr_t)h - 1; }

}  // namespace

void fakeResetFiles() {
  std::lock_guard<std::mutex> g(lock());
  FileState& s = state();
  for (const auto& held : s.heldFolders) close(held.first);
  std::string root = s.root;
  s = FileState();
  s.root = root;
  fakeResetCodePage();
}

void fakeSetRoot(const std::string& hostFolder) {
  std::lock_guard<std::mutex> g(lock());
  state().root = hostFolder;
}

void fakeSetCurrentDirectory(const std::string& win32Path) {
  std::lock_guard<std::mutex> g(lock());
  state().cwd = win32Path;
}

static std::string hostPathLocked(const std::string& p) {
  const FileState& s = state();
  std::string drive = "C", rest;
  if (p.size() >= 2 && p[1] == ':') {
    drive = std::string(1, (char)toupper((unsigned char)p[0]));
    rest = p.substr(2);
  } else if (!p.empty() && isSeparator(p[0])) {
    rest = p;
  } else {
    rest = s.cwd + "\\" + p;
  }
  std::string out = s.root + "/" + drive;
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (fakeIsLeadByte((unsigned char)c)) {
      if (i + 1 == rest.size()) break; /* dropped, as the platform drops it */
      out += c;
      out += rest[++i]; /* a trail byte, even 0x5C */
      continue;
    }
    out += isSeparator(c) ? '/' : c;
  }
  return out;
}

std::string fakeHostPath(const std::string& win32Path) {
  std::lock_guard<std::mutex> g(lock());
  return hostPathLocked(win32Path);
}

void fakeFailCreateFile(int nth) { std::lock_guard<std::mutex> g(lock()); state().failCreateFile = nth; }
void fakeFailCreateDirectory(int nth) { std::lock_guard<std::mutex> g(lock()); state().failCreateDirectory = nth; }
void fakeFailWrite(int nth) { std::lock_guard<std::mutex> g(lock()); state().failWrite = nth; }
void fakeShortWrite(int nth, uint32_t count) {
  std::lock_guard<std::mutex> g(lock());
  state().shortWrite = nth;
  state().shortCount = count;
}

const FakeFileLog& fakeFileLog() { return state().log; }

void fakeSetFreeSpace(uint64_t bytes) {
  std::lock_guard<std::mutex> g(lock());
  state().freeSpaceSet = true;
  state().freeSpace = bytes;
}

void fakeAfterCreateDirectory(void (*handler)(const std::string&)) {
  std::lock_guard<std::mutex> g(lock());
  state().afterCreateDirectory = handler;
}

void fakeDiscardWrites(bool on) {
  std::lock_guard<std::mutex> g(lock());
  state().discardWrites = on;
}

DWORD WINAPI GetLastError(void) { return lastError; }

/* A path holding a character that no name may hold names nothing. */
static bool invalidName(const char* path) { return strpbrk(path, "*?<>|\"") != NULL; }

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE) {
  std::lock_guard<std::mutex> g(lock());
  FileState& s = state();
  int call = ++s.createFileCalls;
  FakeCreateFileCall record{fileName, desiredAccess, shareMode, creationDisposition,
                            flagsAndAttributes, false};
  int fd = -1;
  /* An invalid name, or access denied unless a reason below says otherwise. */
  const DWORD kInvalidName = 123, kAccessDenied = 5;
  lastError = invalidName(fileName) ? kInvalidName : kAccessDenied;
  if (call != s.failCreateFile && lastError == kAccessDenied) {
    std::string host = hostPathLocked(fileName);
    struct stat st, link;
    bool exists = stat(host.c_str(), &st) == 0;
    bool isLink = lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    bool writing = (desiredAccess & GENERIC_WRITE) != 0;
    /* A read-only file, or a folder, cannot be opened for writing on Windows,
       whoever the caller is; a trailing separator names no file. */
    bool refused = (exists && (S_ISDIR(st.st_mode) || (writing && !(st.st_mode & 0222)))) ||
                   (!host.empty() && host.back() == '/');
    if (isLink && (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) &&
        creationDisposition != CREATE_NEW) {
      /* The link itself: a handle that reports it and writes nowhere. A link
         to a folder is a folder, opened only with backup semantics. */
      if (!(exists && S_ISDIR(st.st_mode)) || (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))
        fd = open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } else if (creationDisposition == OPEN_EXISTING && exists && S_ISDIR(st.st_mode)) {
      if (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) {
        fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !(shareMode & FILE_SHARE_DELETE)) s.heldFolders[fd] = {st.st_dev, st.st_ino};
      }
    } else if (refused) {
    } else if (creationDisposition == CREATE_NEW && writing) {
      /* A name that is taken, if only by a link, is not created. */
      if (exists || isLink) lastError = ERROR_FILE_EXISTS;
      else fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } else if (creationDisposition == CREATE_ALWAYS && writing) {
      fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else if (creationDisposition == OPEN_EXISTING && desiredAccess == GENERIC_READ) {
      fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0 && lastError == 5 && !exists) lastError = 3; /* path not found */
  }
  record.succeeded = fd >= 0;
  s.log.creates.push_back(record);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  s.log.openHandles++;
  return toHandle(fd);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED) {
  std::lock_guard<std::mutex> g(lock());
  FileState& s = state();
  int call = ++s.writeCalls;
  *bytesWritten = 0;
  if (call == s.failWrite) {
    s.log.writes.push_back({bytesToWrite, 0});
    return FALSE;
  }
  DWORD want = call == s.shortWrite && s.shortCount < bytesToWrite ? s.shortCount : bytesToWrite;
  if (s.discardWrites) {
    s.log.discarded += want;
    *bytesWritten = want;
    s.log.writes.push_back({bytesToWrite, want});
    return TRUE;
  }
  const char* p = (const char*)buffer;
  DWORD done = 0;
  while (done < want) {
    ssize_t n = write(toFd(file), p + done, want - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      s.log.writes.push_back({bytesToWrite, done});
      *bytesWritten = done;
      return FALSE;
    }
    done += (DWORD)n;
  }
  *bytesWritten = done;
  s.log.writes.push_back({bytesToWrite, done});
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
  std::lock_guard<std::mutex> g(lock());
  if (fakeCloseOtherHandle(object) || fakeCloseSecurityHandle(object)) return TRUE;
  if (close(toFd(object)) != 0) return FALSE;
  state().heldFolders.erase(toFd(object));
  state().log.openHandles--;
  return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security) {
  void (*after)(const std::string&) = nullptr;
  bool ok = false;
  {
    std::lock_guard<std::mutex> g(lock());
    FileState& s = state();
    int call = ++s.createDirectoryCalls;
    if (call != s.failCreateDirectory && !invalidName(pathName)) {
      std::string host = hostPathLocked(pathName);
      while (host.size() > 1 && host.back() == '/') host.pop_back();
      ok = mkdir(host.c_str(), 0755) == 0;
      if (ok) fakeRecordCreatedFolder(host, security);
    }
    s.log.directories.push_back({pathName, ok});
    if (ok) after = s.afterCreateDirectory;
  }
  /* Outside the lock: the handler uses the stand-in's own calls. */
  if (after) after(pathName);
  return ok ? TRUE : FALSE;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED) {
  std::lock_guard<std::mutex> g(lock());
  *bytesRead = 0;
  for (;;) {
    ssize_t n = read(toFd(file), buffer, bytesToRead);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FALSE;
    *bytesRead = (DWORD)n;
    return TRUE;
  }
}

BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
  std::lock_guard<std::mutex> g(lock());
  FileState& s = state();
  std::string from = hostPathLocked(existingFileName), to = hostPathLocked(newFileName);
  struct stat st;
  bool exists = stat(to.c_str(), &st) == 0;
  /* Windows replaces neither a folder nor a read-only file, and without the
     flag no file at all. */
  bool ok = !(exists && (S_ISDIR(st.st_mode) || !(st.st_mode & 0222) ||
                         !(flags & MOVEFILE_REPLACE_EXISTING))) &&
            rename(from.c_str(), to.c_str()) == 0;
  s.log.moves.push_back({existingFileName, newFileName, ok});
  return ok ? TRUE : FALSE;
}

BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER available, PULARGE_INTEGER total,
                                PULARGE_INTEGER free) {
  std::lock_guard<std::mutex> g(lock());
  FileState& s = state();
  struct stat st;
  bool ok = stat(hostPathLocked(directoryName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  s.log.freeSpaceQueries.push_back({directoryName, ok});
  if (!ok) return FALSE;
  uint64_t bytes = s.freeSpaceSet ? s.freeSpace : (uint64_t)1 << 50;
  if (available) available->QuadPart = bytes;
  if (total) total->QuadPart = bytes;
  if (free) free->QuadPart = bytes;
  return TRUE;
}

/* ---- Attributes, links and security ---- */

static DWORD attributesOf(const struct stat& st, const std::string& host) {
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    bool folder = stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  const DWORD kReadOnly = 0x01, kArchive = 0x20;
  return (st.st_mode & 0222) ? kArchive : kReadOnly | kArchive;
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
  std::lock_guard<std::mutex> g(lock());
  std::string host = hostPathLocked(fileName);
  struct stat st;
  if (invalidName(fileName) || lstat(host.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return attributesOf(st, host);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  struct stat st;
  if (fstat(toFd(file), &st) != 0) return FALSE;
  memset(information, 0, sizeof *information);
  std::string target;
  if (S_ISLNK(st.st_mode)) {
    /* An O_PATH handle of the link: its target's kind through /proc. */
    char self[64], buffer[4096];
    snprintf(self, sizeof self, "/proc/self/fd/%d", toFd(file));
    ssize_t n = readlink(self, buffer, sizeof buffer - 1);
    if (n > 0) target.assign(buffer, (size_t)n);
  }
  information->dwFileAttributes = attributesOf(st, target);
  information->dwVolumeSerialNumber = (DWORD)st.st_dev;
  information->nFileSizeHigh = (DWORD)((uint64_t)st.st_size >> 32);
  information->nFileSizeLow = (DWORD)st.st_size;
  information->nNumberOfLinks = (DWORD)st.st_nlink;
  information->nFileIndexHigh = (DWORD)((uint64_t)st.st_ino >> 32);
  information->nFileIndexLow = (DWORD)st.st_ino;
  return TRUE;
}

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION,
                             PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                             PSECURITY_DESCRIPTOR* securityDescriptor) {
  const DWORD kInvalidParameter = 87, kInvalidHandle = 6;
  if (objectType != SE_FILE_OBJECT || group || sacl) return kInvalidParameter;
  struct stat st;
  if (fstat(toFd(handle), &st) != 0) return kInvalidHandle;
  return fakeSecurityOfHost(st, owner, dacl, securityDescriptor);
}

bool fakeDeletionBlocked(const std::string& hostPath) {
  std::lock_guard<std::mutex> g(lock());
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return false;
  for (const auto& held : state().heldFolders)
    if (held.second == std::make_pair(st.st_dev, st.st_ino)) return true;
  return false;
}
