#include "packer/lib/extract.h"

#include "packer/lib/windows_header.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "packer/lib/codepage.h"
#include "packer/lib/host_files.h"
#include "packer/lib/unfinished_files.h"
#include "packer/lib/windows_names.h"

namespace zelvo {

namespace fs = std::filesystem;

namespace {

const char* const kKeptMessage = "exists; left as it is";


/* A converted component must still be one plain name on the host. */
bool isPlainHostComponent(const fs::path& component) {
  const fs::path::string_type& text = component.native();
  if (text.empty() || component == "." || component == "..") return false;
  for (auto c : text) {
    if (c == '/' || c == 0) return false;
#ifdef _WIN32
    if (c == '\\' || c == ':') return false;
#endif
  }
  return true;
}

/* A name beside the file that no package entry can have (entries cannot
   end in a dot). */
fs::path temporaryName(unsigned attempt) {
  static std::mt19937 random{std::random_device{}()};
  return fs::path(".zelvo-" + std::to_string(random()) + "-" + std::to_string(attempt) + ".");
}

#ifndef _WIN32

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool isLinkAt(int dir, const char* name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

/* The folder a file went to, kept open for the next file in it: entries
   come in table order, so most files share their folder with the one
   before. The descriptor names the folder itself, wherever it is moved. */
struct ExtractFolder::OpenFolder {
  Descriptor dir;
  std::vector<fs::path> components;
};

namespace {

/* Opens (creating them as needed) the folders of components below folder,
   each relative to its parent and without following a link. */
bool openFolders(const fs::path& folder, const std::vector<fs::path>& components, Descriptor* dir,
                 const std::string& shown, std::string* err) {
  dir->reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir->get() < 0) {
    *err = displayPath(folder) + ": cannot open: " + std::strerror(errno);
    return false;
  }
  for (size_t i = 0; i + 1 < components.size(); i++) {
    const char* c = components[i].c_str();
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(dir->get(), c, flags);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(dir->get(), c, 0777) != 0 && errno != EEXIST) {
        *err = shown + ": cannot create its folder: " + std::strerror(errno);
        return false;
      }
      next = openat(dir->get(), c, flags);
    }
    if (next < 0) {
      *err = isLinkAt(dir->get(), c)
                 ? shown + ": its folder " + displayPath(components[i]) + " is a symbolic link; not followed"
                 : shown + ": cannot create its folder: " + std::strerror(errno);
      return false;
    }
    dir->reset(next);
  }
  return true;
}

/* Gives the temporary file its place: folders opened (made where missing),
   an existing file replaced, or with keep left alone. */
bool placeBelow(const fs::path& folder, const std::vector<fs::path>& components, int root, const fs::path& temporary,
                const std::string& shown, ExtractFolder::OpenFolder* last, bool keep, bool* kept, std::string* err) {
  std::vector<fs::path> folders(components.begin(), components.end() - 1);
  if (last->dir.get() < 0 || last->components != folders) {
    last->components.clear();
    if (!openFolders(folder, components, &last->dir, shown, err)) return false;
    last->components = folders;
  }
  const Descriptor& dir = last->dir;
  struct stat existing;
  if (keep && fstatat(dir.get(), components.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    *kept = true;
    *err = shown + ": " + kKeptMessage;
    return false;
  }
  /* rename replaces a link, or a file with other hard links, by the new
     file; it never writes through them. A hard link is made only where no
     file of that name has appeared meanwhile. */
  bool ok = (keep ? linkat(root, temporary.c_str(), dir.get(), components.back().c_str(), 0)
                  : renameat(root, temporary.c_str(), dir.get(), components.back().c_str())) == 0;
  int e = errno;
  if (ok && keep) unlinkat(root, temporary.c_str(), 0);
  if (!ok) {
    *kept = keep && e == EEXIST;
    *err = shown + ": " + (*kept ? std::string(kKeptMessage) : "cannot write: " + std::string(std::strerror(e)));
  }
  return ok;
}

}  // namespace

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (exists_) unlinkat(root_, temporary_.c_str(), 0);
}

bool PendingFile::write(const uint8_t* data, size_t n, std::string* err) {
  if (writeAll(fd_, data, n)) return true;
  *err = shown_ + ": cannot write: " + std::strerror(errno);
  return false;
}

bool PendingFile::close(std::string* err) {
  int r = ::close(fd_);
  fd_ = -1;
  if (r == 0) return true;
  *err = shown_ + ": cannot write: " + std::strerror(errno);
  return false;
}

bool ExtractFolder::begin(const EntryView& entry, std::unique_ptr<PendingFile>* file, std::string* err) {
  if (!makeFolder(err)) return false;
  auto pending = std::make_unique<PendingFile>();
  pending->shown_ = shownPath(entry);
  pending->root_ = root_;
  for (unsigned attempt = 0; pending->fd_ < 0 && attempt < 100; attempt++) {
    pending->temporary_ = temporaryName(attempt);
    InterruptsHeld held;
    pending->fd_ = openat(root_, pending->temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (pending->fd_ >= 0) pending->unfinished_.mark(pending->temporary_, root_);
    if (pending->fd_ < 0 && errno != EEXIST) break;
  }
  if (pending->fd_ < 0) {
    *err = pending->shown_ + ": cannot write: " + std::strerror(errno);
    return false;
  }
  pending->exists_ = true;
  *file = std::move(pending);
  return true;
}

namespace {

#else

std::string lastError() {
  DWORD code = GetLastError();
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, text,
                           sizeof text, NULL);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) n--;
  return n ? std::string(text, n) : "error " + std::to_string(code);
}

/* What a name inside the folder is, seen without following a link: opened
   with FILE_FLAG_OPEN_REPARSE_POINT, a link is the link itself, and its
   attributes come from that handle, not from a second look by name. */
enum class Found { kMissing, kFolder, kFile, kLink, kError };

Found openItself(const fs::path& path, DWORD access, DWORD share, HANDLE* handle) {
  *handle = CreateFileW(path.c_str(), access, share, NULL, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (*handle == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Found::kMissing : Found::kError;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(*handle, &info)) return Found::kError;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Found::kLink;
  return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Found::kFolder : Found::kFile;
}

void closeAll(std::vector<HANDLE>* handles) {
  for (HANDLE h : *handles) CloseHandle(h);
  handles->clear();
}

}  // namespace

/* The folders of the previous file, each held open from the extraction
   folder down. They are opened without FILE_SHARE_DELETE, so none of them
   can be renamed or removed, and no link put in its place, while files are
   written below them. */
struct ExtractFolder::OpenFolder {
  std::vector<HANDLE> handles;
  std::vector<fs::path> components;
  ~OpenFolder() { closeAll(&handles); }
};

namespace {

/* Share modes bind only a handle that may read, write or delete: a folder
   is held with the right to list it. */
const DWORD kHeldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
const DWORD kHeldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

/* Opens, creating them as needed, folder and the folders of components
   below it, and holds them open in last. */
bool openFolders(const fs::path& folder, const std::vector<fs::path>& components, ExtractFolder::OpenFolder* last,
                 const std::string& shown, std::string* err) {
  closeAll(&last->handles);
  last->components.clear();
  auto fail = [&](const std::string& why) {
    closeAll(&last->handles);
    *err = why;
    return false;
  };
  fs::path dir = folder;
  for (size_t i = 0; i < components.size(); i++) {
    if (i > 0) dir /= components[i - 1];
    HANDLE h;
    Found found = openItself(dir, kHeldAccess, kHeldShare, &h);
    if (found == Found::kMissing && i > 0) {
      if (!CreateDirectoryW(dir.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(shown + ": cannot create its folder: " + lastError());
      found = openItself(dir, kHeldAccess, kHeldShare, &h);
    }
    std::string why = found == Found::kFile ? "not a folder" : lastError();
    if (h != INVALID_HANDLE_VALUE) last->handles.push_back(h);
    if (found == Found::kLink && i > 0)
      return fail(shown + ": " + displayPath(components[i - 1]) + " is a link (reparse point); not followed");
    /* The extraction folder itself is the user's to name, a link or not. */
    if (found != Found::kFolder && !(found == Found::kLink && i == 0))
      return fail((i == 0 ? displayPath(folder) + ": cannot open: " : shown + ": cannot create its folder: ") + why);
  }
  last->components.assign(components.begin(), components.end() - 1);
  return true;
}

bool placeBelow(const fs::path& folder, const std::vector<fs::path>& components, int, const fs::path& temporary,
                const std::string& shown, ExtractFolder::OpenFolder* last, bool keep, bool* kept, std::string* err) {
  std::vector<fs::path> folders(components.begin(), components.end() - 1);
  if ((last->handles.empty() || last->components != folders) && !openFolders(folder, components, last, shown, err))
    return false;
  fs::path dir = folder;
  for (size_t i = 0; i + 1 < components.size(); i++) dir /= components[i];
  /* A file link is refused too; the rename below would replace the link
     rather than write through it, whatever lies there by then. */
  HANDLE existing;
  Found found = openItself(dir / components.back(), FILE_READ_ATTRIBUTES, kHeldShare | FILE_SHARE_DELETE, &existing);
  if (existing != INVALID_HANDLE_VALUE) CloseHandle(existing);
  if (found == Found::kLink) {
    *err = shown + ": " + displayPath(components.back()) + " is a link (reparse point); not followed";
    return false;
  }
  if (keep && found != Found::kMissing) {
    *kept = true;
    *err = shown + ": " + kKeptMessage;
    return false;
  }
  if (!MoveFileExW(temporary.c_str(), (dir / components.back()).c_str(), keep ? 0 : MOVEFILE_REPLACE_EXISTING)) {
    *kept = keep && (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS);
    *err = shown + ": " + (*kept ? std::string(kKeptMessage) : "cannot write: " + lastError());
    return false;
  }
  return true;
}

}  // namespace

PendingFile::~PendingFile() {
  if (handle_) CloseHandle((HANDLE)handle_);
  if (exists_) DeleteFileW(temporary_.c_str());
}

bool PendingFile::write(const uint8_t* data, size_t n, std::string* err) {
  while (n > 0) {
    DWORD written = 0;
    DWORD want = n > 0x40000000u ? 0x40000000u : (DWORD)n;
    if (!WriteFile((HANDLE)handle_, data, want, &written, NULL) || written == 0) {
      *err = shown_ + ": cannot write: " + lastError();
      return false;
    }
    data += written;
    n -= written;
  }
  return true;
}

bool PendingFile::close(std::string* err) {
  BOOL ok = CloseHandle((HANDLE)handle_);
  handle_ = nullptr;
  if (ok) return true;
  *err = shown_ + ": cannot write: " + lastError();
  return false;
}

bool ExtractFolder::begin(const EntryView& entry, std::unique_ptr<PendingFile>* file, std::string* err) {
  if (!makeFolder(err)) return false;
  auto pending = std::make_unique<PendingFile>();
  pending->shown_ = shownPath(entry);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 100; attempt++) {
    pending->temporary_ = folder_ / temporaryName(attempt);
    /* Shared for deletion only, so that an interrupt can remove it. */
    InterruptsHeld held;
    h = CreateFileW(pending->temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) pending->unfinished_.mark(pending->temporary_);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    *err = pending->shown_ + ": cannot write: " + lastError();
    return false;
  }
  pending->handle_ = h;
  pending->exists_ = true;
  *file = std::move(pending);
  return true;
}

namespace {

#endif

}  // namespace

ExtractFolder::ExtractFolder(const fs::path& folder, int codePage)
    : folder_(folder), codePage_(codePage), last_(new OpenFolder) {}

ExtractFolder::~ExtractFolder() {
#ifndef _WIN32
  if (root_ >= 0) ::close(root_);
#endif
}

std::string ExtractFolder::shownPath(const EntryView& entry) const {
  std::string shown = codePageToUtf8(std::string(entry.name, entry.nameLength), codePage_);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return displayPath(folder_ / fs::u8path(shown));
}

bool ExtractFolder::makeFolder(std::string* err) {
  if (!folderMade_) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
      *err = displayPath(folder_) + ": cannot create it: " + ec.message();
      return false;
    }
    folderMade_ = true;
  }
#ifndef _WIN32
  if (root_ < 0) {
    root_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) {
      *err = displayPath(folder_) + ": cannot open: " + std::strerror(errno);
      return false;
    }
  }
#endif
  return true;
}

bool ExtractFolder::place(const EntryView& entry, PendingFile* file, std::string* err) {
  kept_ = false;
  std::string name(entry.name, entry.nameLength);
  std::string shownName = codePageToUtf8(name, codePage_);
  std::vector<fs::path> components;
  fs::path target = folder_;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('\\', start);
    std::string prefix = name.substr(0, end);
    std::string key = windowsNameKey(prefix, codePage_);
    auto spelled = spelled_.find(key);
    fs::path host;
    if (spelled != spelled_.end()) {
      host = spelled->second;
    } else {
      std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!codePageToHostComponent(component, codePage_, &host)) {
        *err = shownName + ": the name cannot be written on this system";
        return false;
      }
      if (!isPlainHostComponent(host)) {
        *err = shownName + ": the name does not stay below " + displayPath(folder_) + " on this system";
        return false;
      }
      spelled_[key] = host;
    }
    components.push_back(host);
    target /= host;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!placeBelow(folder_, components, root_, file->temporary_, displayPath(target), last_.get(), keepExisting_,
                  &kept_, err))
    return false;
  file->exists_ = false;
  file->unfinished_.clear();
  return true;
}

bool ExtractFolder::write(const EntryView& entry, const uint8_t* image, std::string* err) {
  std::unique_ptr<PendingFile> file;
  return begin(entry, &file, err) && file->write(image + entry.dataOffset, entry.dataLength, err) &&
         file->close(err) && place(entry, file.get(), err);
}

bool freeSpaceFor(const fs::path& path, uint64_t* bytes) {
  std::error_code ec;
  fs::path existing = fs::absolute(path, ec);
  if (ec) return false;
  while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
#ifndef _WIN32
  struct statvfs st;
  if (statvfs(existing.c_str(), &st) != 0) return false;
  *bytes = (uint64_t)st.f_bavail * st.f_frsize;
  return true;
#else
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(existing.c_str(), &available, NULL, NULL)) return false;
  *bytes = available.QuadPart;
  return true;
#endif
}

bool writeEntryBelow(const fs::path& folder, const EntryView& entry, const uint8_t* image, int codePage,
                     std::string* err) {
  ExtractFolder below(folder, codePage);
  return below.write(entry, image, err);
}

}  // namespace zelvo
