/*
 * image_builder.h - turns a source folder into a PackageImage.
 *
 * scanSourceFolder finds every regular file below the folder and gives it
 * its entry name: the relative path with backslashes, in the chosen
 * single-byte code page, checked against what the stub accepts and what
 * Windows can create. buildImage then lays out the header, the entry table
 * (sorted by name, so the result does not depend on the listing order) and
 * the data, sharing one data block between files with identical contents.
 */
#pragma once

#include <stdint.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "packer/lib/compressor.h"
#include "packer/lib/path_pattern.h"
#include "packer/lib/host_files.h"

namespace zelvo {

/* The shortest TargetFolder the stub can have ("C:\" plus the product
   folder): a name that does not fit the stub's path buffer even below it can
   never be written. */
constexpr uint32_t kShortestTargetFolderLength = 12;
/* A typical TargetFolder, for the warning about paths beyond 259 characters. */
constexpr const char* kTypicalTargetFolder = "C:\\Users\\Username\\AppData\\Local\\Temp\\Zelvo.40\\";

struct SourceEntry {
  std::string name;            /* entry name, 8-bit in the code page, backslashes */
  std::filesystem::path path;  /* the host file */
  std::filesystem::path file;  /* what is read: path, or the file a link there leads to; "" for path */
  FileIdentity seen;           /* that file as the scan saw it */
};

struct ScanWarning {
  std::string kind;    /* what several cases are called, e.g. "names outside ASCII"; "" for one told each time */
  std::string message; /* this case in full, naming its file */
  std::string subject; /* the file or folder it is about, for display */
};

struct ScanResult {
  std::vector<SourceEntry> entries; /* sorted by name */
  std::vector<ScanWarning> warnings;
  std::vector<std::string> problems; /* every file that cannot be packed, each message naming it */
  std::vector<std::filesystem::path> folders; /* every folder walked, the root first, as entries' paths name them */
};

struct ScanOptions {
  int codePage = 1252;
  std::vector<PathPattern> excludes; /* left out, with all below a folder that matches */
  bool skipBrokenLinks = false;      /* a link that leads nowhere is left out with a warning */
};

/* Why name (8-bit, backslashes) cannot be an entry name, or "" when it can. */
std::string entryNameProblem(const std::string& name);

/* Collects the files below root. Symbolic links are followed when their
   target stays inside root; a link out of it, a broken link, a loop, a
   special file, a name that cannot be an entry, or two names that Windows
   would take for the same file is a problem naming the file. The walk goes
   on past each, so that result->problems holds all of them; false, with
   *err the first, when there is any. A missing or unreadable root is told
   by the system's own words ("No such file or directory", "Permission
   denied"), in *err alone. */
bool scanSourceFolder(const std::filesystem::path& root, const ScanOptions& options, ScanResult* result,
                      std::string* err);
bool scanSourceFolder(const std::filesystem::path& root, int codePage, ScanResult* result,
                      std::string* err);

struct BuiltImage {
  std::vector<uint8_t> bytes;
  std::vector<FileSpan> files; /* one per distinct data block, in image order */
  uint32_t entryCount = 0;
  uint64_t inputBytes = 0;     /* sum of all file sizes, shared blocks counted each time */
  bool fileChanged = false;    /* buildImage failed on a file that was not what the scan saw */
};

/* Called with the bytes read so far and the sum of the sizes found while
   scanning; the sum may change if a file changes size while it is read. */
using ReadProgress = std::function<void(uint64_t done, uint64_t total)>;

/* Reads every entry's file and builds the image; progress hears of each
   64 KiB read, fileRead of each entry once its file is in. False with *err
   naming the file that cannot be read or that takes the image past
   ZELVO_DECODABLE_IMAGE_SIZE, or (with image->fileChanged) that another program changed,
   replaced or removed after the scan or while it was read: no torn copy is
   packed. */
bool buildImage(const std::vector<SourceEntry>& entries, BuiltImage* image, std::string* err,
                const ReadProgress& progress = {},
                const std::function<void(const SourceEntry&)>& fileRead = {});

/* A 64-bit digest of size bytes, for telling whether two images are the
   same without holding both (not a cryptographic hash). */
uint64_t imageDigest(const uint8_t* data, size_t size);

/* imageDigest taken piece by piece, for an image that is never whole in
   memory: pieces of any lengths adding up to the size given make the same
   value as imageDigest of their concatenation. */
class ImageDigester {
 public:
  explicit ImageDigester(uint64_t size);
  void add(const uint8_t* data, size_t n);
  uint64_t value() const;

 private:
  void blocks(const uint8_t* data, size_t count);
  uint64_t a_, b_;
  uint8_t pendingBytes_[16];
  size_t pending_ = 0;
};

/* The image for entries given in memory (name, data), in the given order. */
bool layoutImage(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries,
                 BuiltImage* image, std::string* err);

}  // namespace zelvo
