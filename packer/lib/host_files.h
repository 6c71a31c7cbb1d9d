/*
 * host_files.h - reading whole files on the host, and opening a
 * file by its host path: wide names on Windows, so a name outside the ANSI
 * code page still opens; plain names elsewhere.
 */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo {

inline FILE* openHostFile(const std::filesystem::path& path, bool forWriting) {
#ifdef _WIN32
  return _wfopen(path.c_str(), forWriting ? L"wb" : L"rb");
#else
  return fopen(path.c_str(), forWriting ? "wb" : "rb");
#endif
}

/* Writes all size bytes to the open descriptor fd, going on after short
   writes; false with errno set (ENOSPC for a write that took nothing). */
bool writeAll(int fd, const uint8_t* data, size_t size);

/* A whole file, or false with *err naming it. */
bool readFile(const std::string& path, std::vector<uint8_t>* data, std::string* err);

/* What a folder scan saw of a file, so that the file opened later can be
   told to be that one, unchanged: the same file (device and inode, or
   volume and file index), a regular one, of the same size and time. */
struct FileIdentity {
  bool known = false;   /* false: nothing seen, nothing to hold the file to */
  bool regular = false;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified = 0; /* nanoseconds (100 ns units on Windows) */

  bool sameFile(const FileIdentity& o) const {
    return regular == o.regular && device == o.device && inode == o.inode && size == o.size &&
           modified == o.modified;
  }
};

/* The identity of the file at path itself, not followed if it is a link
   (known false when it cannot be had). */
FileIdentity identifyFile(const std::filesystem::path& path);

/* The message for a file that is not what a scan saw of it, as tar says it. */
extern const char* const kFileChanged;

/* A file read as a scan saw it: opened without following a link in its
   place and without waiting on a pipe or device that took its place, held
   to its identity when opened and again after the last read. */
class ScannedFile {
 public:
  ScannedFile() = default;
  ScannedFile(const ScannedFile&) = delete;
  ScannedFile& operator=(const ScannedFile&) = delete;
  ~ScannedFile();

  /* False with *err naming the file; *changed true when it was there but is
     no longer the file seen (seen.known false: only the opening rules). */
  bool open(const std::filesystem::path& path, const FileIdentity& seen, std::string* err, bool* changed);
  /* Up to n bytes; 0 at the end; false with errno on a read error. */
  bool read(uint8_t* to, size_t n, size_t* got);
  /* Exactly n bytes from offset on, or false; not to be mixed with read(). */
  bool readAt(uint64_t offset, uint8_t* to, size_t n);
  /* After the last read of bytesRead bytes: still the file seen, all of it
     read. False sets *err as open does for a changed file. */
  bool unchangedAfter(uint64_t bytesRead, std::string* err) const;

 private:
  std::filesystem::path path_;
  FileIdentity seen_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  int openItself();
  FileIdentity identifyOpen() const;
};

/* A file opened for reading once, front to back. It is mapped, not read:
   only the pages that are touched take memory, and release hands back those
   that will not be read again (should they be touched after all, they read
   back from the file). What cannot be mapped (an empty file, a pipe) is read
   whole, and release does nothing for it.

   Should another program truncate the file while it is mapped, reading a
   page it no longer has would end the process (SIGBUS on Linux, an in-page
   error on Windows). While a file is mapped, such a read is caught instead:
   the pages from there on read as zeros and changed() turns true, so a
   reader checks changed() after its reads and reports the file, not what
   it read. */
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  /* False with *err naming the file. */
  bool open(const std::string& path, std::string* err);
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  /* The whole pages below end are not needed any more. */
  void release(const uint8_t* end);
  /* True once a read met a page that the file no longer held. */
  bool changed() const;

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;
  size_t released_ = 0; /* bytes from the start already handed back */
  int guard_ = -1;       /* the mapping's slot in the fault handler's table */
  std::vector<uint8_t> bytes_;

  /* Reads the whole file into bytes_: for what cannot be mapped. */
  bool readWhole(const std::string& path, std::string* err);
};

}  // namespace zelvo
