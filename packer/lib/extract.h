/*
 * extract.h - writing the entries of a verified image below a host folder,
 * as the stub writes them below its TargetFolder.
 *
 * Nothing is written outside the folder: each converted name component is
 * checked again on the host, links met inside the folder are never followed
 * (a file link is replaced by the file, a folder link is refused), and on
 * Linux every component is opened relative to its parent without following
 * links, so nothing can swap one in between a check and an open. On Windows
 * each folder is opened as itself, checked on that handle and held open,
 * undeletable, while files are written below it; a file link is refused
 * there. Each file
 * is written to a temporary name at the top of the folder and renamed into
 * place once it is whole and its data passed: a write that fails (a full
 * disk) or data that fails its checksum leaves no file behind.
 */
#pragma once

#include <stdint.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "package/image_check.h"
#include "packer/lib/unfinished_files.h"

namespace zelvo {

/* A file being written under a temporary name at the top of an extraction
   folder; removed again unless ExtractFolder::place gives it its name. */
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  /* False with *err naming the file (a full disk: "No space left"). */
  bool write(const uint8_t* data, size_t n, std::string* err);
  /* All written: closes it. */
  bool close(std::string* err);

 private:
  friend class ExtractFolder;
  std::string shown_;              /* the entry's path, for messages */
  std::filesystem::path temporary_; /* Linux: below the folder's descriptor; Windows: whole */
  int root_ = -1;                  /* Linux: the folder's descriptor, borrowed */
  int fd_ = -1;
  void* handle_ = nullptr;         /* Windows: the open file, when not null */
  bool exists_ = false;
  UnfinishedFile unfinished_;      /* removed should the run be interrupted */
};

/* The folder that one extraction writes below. Names that Windows takes
   for one file or folder (they differ in case only) land on the one first
   written, as they do under the stub. */
class ExtractFolder {
 public:
  ExtractFolder(const std::filesystem::path& folder, int codePage);
  ~ExtractFolder();

  /* Writes one verified entry: the name's components converted from the
     code page to host names, missing folders created, an existing file
     replaced. False with *err naming the file. */
  bool write(const EntryView& entry, const uint8_t* image, std::string* err);

  /* write in two steps, for data that comes piece by piece: begin makes
     the temporary file (and the folder itself, the first time), place
     gives it entry's name as write does (folders, an existing file
     replaced or, with keepExisting, kept). Entries are placed in table
     order; they may begin in any. False with *err naming the file. */
  bool begin(const EntryView& entry, std::unique_ptr<PendingFile>* file, std::string* err);
  bool place(const EntryView& entry, PendingFile* file, std::string* err);

  /* With keep, a file that exists is left as it is: write returns false,
     *err says so, and kept() is true until the next write. */
  void keepExisting(bool keep) { keepExisting_ = keep; }
  bool kept() const { return kept_; }

  struct OpenFolder; /* the writer's own */

 private:
  bool makeFolder(std::string* err);
  std::string shownPath(const EntryView& entry) const;

  std::filesystem::path folder_;
  int codePage_;
  std::map<std::string, std::filesystem::path> spelled_; /* Windows key of a name prefix: its host component */
  bool folderMade_ = false;
  bool keepExisting_ = false, kept_ = false;
  std::unique_ptr<OpenFolder> last_; /* the folder the previous file went to, still open */
  int root_ = -1;                      /* Linux: the folder itself, for the temporary files */
};

/* The bytes that may still be written on the file system that holds path,
   or while path does not exist yet, its nearest parent that does. False
   when the system cannot tell. */
bool freeSpaceFor(const std::filesystem::path& path, uint64_t* bytes);

/* One entry on its own, as ExtractFolder::write. */
bool writeEntryBelow(const std::filesystem::path& folder, const EntryView& entry,
                     const uint8_t* image, int codePage, std::string* err);

}  // namespace zelvo
