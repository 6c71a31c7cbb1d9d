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
 * is written to a temporary name beside it and renamed into place: a write
 * that fails (a full disk) leaves no truncated file.
 */
#pragma once

#include <stdint.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "package/image_check.h"

namespace zelvo {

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

  /* With keep, a file that exists is left as it is: write returns false,
     *err says so, and kept() is true until the next write. */
  void keepExisting(bool keep) { keepExisting_ = keep; }
  bool kept() const { return kept_; }

  struct OpenFolder; /* the writer's own */

 private:
  std::filesystem::path folder_;
  int codePage_;
  std::map<std::string, std::filesystem::path> spelled_; /* Windows key of a name prefix: its host component */
  bool folderMade_ = false;
  bool keepExisting_ = false, kept_ = false;
  std::unique_ptr<OpenFolder> last_; /* the folder the previous file went to, still open */
};

/* One entry on its own, as ExtractFolder::write. */
bool writeEntryBelow(const std::filesystem::path& folder, const EntryView& entry,
                     const uint8_t* image, int codePage, std::string* err);

}  // namespace zelvo
