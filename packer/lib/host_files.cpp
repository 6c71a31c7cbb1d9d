#include "packer/lib/host_files.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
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


#ifdef _WIN32

InputFile::~InputFile() {
  if (mapping_) UnmapViewOfFile(mapping_);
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
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (mapping_) {
    data_ = (const uint8_t*)mapping_;
    return true;
  }
  /* Empty files, and whatever cannot be mapped, are read; reading also
     gives the message when the file cannot be opened. */
  if (!readFile(path, &bytes_, err)) return false;
  data_ = bytes_.data();
  size_ = bytes_.size();
  return true;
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

InputFile::~InputFile() {
  if (mapping_) munmap(mapping_, size_);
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
    if (p != MAP_FAILED) {
      mapping_ = p;
      data_ = (const uint8_t*)p;
      size_ = (size_t)st.st_size;
    }
  }
  ::close(fd);
  if (mapping_) return true;
  /* Empty files, pipes and whatever cannot be mapped are read as they come. */
  if (!readFile(path, &bytes_, err)) return false;
  data_ = bytes_.data();
  size_ = bytes_.size();
  return true;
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
