#include "packer/lib/image_builder.h"

#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "package/checksum.h"
#include "package/format.h"
#include "package/image_check.h"
#include "packer/lib/codepage.h"
#include "packer/lib/host_files.h"

namespace fs = std::filesystem;

namespace zelvo {

namespace {

/* Windows compares names without regard to case; this folds ASCII and the
   accented letters of the Latin code pages' upper half. */
std::string foldCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    unsigned char u = (unsigned char)c;
    if (u >= 'a' && u <= 'z') c = (char)(u - 32);
    else if (u >= 0xE0 && u <= 0xFE && u != 0xF7) c = (char)(u - 32);
  }
  return folded;
}

bool isInside(const fs::path& inner, const fs::path& root) {
  auto r = root.begin(), i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

/* Lays out header and table first (their size depends only on the names),
   then appends each file's data as it is read. */
class ImageWriter {
 public:
  ImageWriter(BuiltImage* image, const std::vector<std::string>& names) : image_(image) {
    initCrcTable(&crc_);
    std::vector<uint8_t>& b = image_->bytes;
    b.assign(kImageHeaderSize, 0);
    memcpy(b.data() + kHeaderSignature, ZELVO_SIGNATURE, kSignatureLength);
    for (const std::string& name : names) {
      records_.push_back((uint32_t)b.size());
      uint32_t area = (uint32_t)name.size() + 1;
      b.resize(b.size() + kEntryFixedSize + area, 0);
      writeLe32(b.data() + records_.back() + kEntryNameAreaLength, area);
      memcpy(b.data() + records_.back() + kEntryFixedSize, name.data(), name.size());
    }
    b.resize(b.size() + 4, 0); /* the terminating record's first word */
    tableEnd_ = (uint32_t)b.size();
    image_->entryCount = (uint32_t)names.size();
  }

  uint64_t size() const { return image_->bytes.size(); }

  void addData(size_t index, const uint8_t* data, uint32_t length) {
    uint32_t crc = crcBlock(&crc_, data, length, PackageSeed);
    std::vector<uint8_t>& b = image_->bytes;
    uint32_t offset = 0;
    bool shared = false;
    auto range = blocks_.equal_range({crc, length});
    for (auto it = range.first; it != range.second; ++it) {
      if (length == 0 || memcmp(b.data() + it->second, data, length) == 0) {
        offset = it->second;
        shared = true;
        break;
      }
    }
    if (!shared) {
      offset = (uint32_t)b.size();
      b.insert(b.end(), data, data + length);
      blocks_.insert({{crc, length}, offset});
      if (length) image_->files.push_back({offset, length});
    }
    uint8_t* r = b.data() + records_[index];
    writeLe32(r + kEntryDataCrc, crc);
    writeLe32(r + kEntryDataLength, length);
    writeLe32(r + kEntryDataOffset, offset);
    image_->inputBytes += length;
  }

  void finish() {
    std::vector<uint8_t>& b = image_->bytes;
    uint8_t* h = b.data();
    writeLe32(h + kHeaderTableLength, tableEnd_ - kImageHeaderSize);
    writeLe32(h + kHeaderTableOffset, kImageHeaderSize);
    writeLe32(h + kHeaderTableCrc,
              crcBlock(&crc_, h + kImageHeaderSize, tableEnd_ - kImageHeaderSize, PackageSeed));
    writeLe32(h + kHeaderDataLimit, (uint32_t)b.size());
    writeLe32(h + kHeaderCrc, crcBlock(&crc_, h + kHeaderCrcStart, kHeaderCrcLength, PackageSeed));
  }

 private:
  BuiltImage* image_;
  CrcTable crc_;
  std::vector<uint32_t> records_;
  uint32_t tableEnd_ = 0;
  std::multimap<std::pair<uint32_t, uint32_t>, uint32_t> blocks_;
};

uint64_t tableSize(const std::vector<std::string>& names) {
  uint64_t size = kImageHeaderSize + 4;
  for (const std::string& n : names) size += kEntryFixedSize + n.size() + 1;
  return size;
}

bool readWholeFile(const fs::path& path, uint64_t limit, std::vector<uint8_t>* data,
                   std::string* err) {
  data->clear();
  FILE* f = openHostFile(path, false);
  if (!f) {
    *err = displayPath(path) + ": cannot read: " + std::strerror(errno);
    return false;
  }
  uint8_t buffer[65536];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    if (n == 0) break;
    if (data->size() + n > limit) {
      std::fclose(f);
      *err = displayPath(path) + ": the package would exceed the " +
             std::to_string(kMaxImageSize >> 20) + " MiB a 32-bit installer can unpack";
      return false;
    }
    data->insert(data->end(), buffer, buffer + n);
  }
  bool failed = std::ferror(f);
  int e = errno;
  std::fclose(f);
  if (failed) {
    *err = displayPath(path) + ": cannot read: " + std::strerror(e);
    return false;
  }
  return true;
}

struct Scanner {
  fs::path root;
  int codePage;
  ScanResult* result;
  std::string* err;
  std::vector<fs::path> openFolders; /* canonical folders on the current walk, for loops */

  bool fail(const fs::path& p, const std::string& why) {
    *err = displayPath(p) + ": " + why;
    return false;
  }

  bool walk(const fs::path& folder, const fs::path& canonicalFolder, const std::string& prefix) {
    openFolders.push_back(canonicalFolder);
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    if (ec) return fail(folder, "cannot list folder: " + ec.message());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
      std::string component, why;
      if (!componentToCodePage(child.filename(), codePage, &component, &why))
        return fail(child, "name " + why);
      if (component.find('\\') != std::string::npos)
        return fail(child, "name contains a backslash, which Windows takes for a folder separator");
      std::string name = prefix.empty() ? component : prefix + "\\" + component;

      fs::file_status status = fs::symlink_status(child, ec);
      if (ec) return fail(child, "cannot read: " + ec.message());
      fs::path target = child;
      if (fs::is_symlink(status)) {
        target = fs::canonical(child, ec);
        if (ec) return fail(child, "symbolic link that leads nowhere");
        if (!isInside(target, root)) return fail(child, "symbolic link leads outside the source folder");
        status = fs::status(target, ec);
        if (ec) return fail(child, "cannot read: " + ec.message());
      }
      if (fs::is_directory(status)) {
        fs::path canonical = fs::canonical(target, ec);
        if (ec) return fail(child, "cannot read: " + ec.message());
        if (std::find(openFolders.begin(), openFolders.end(), canonical) != openFolders.end())
          return fail(child, "symbolic link makes a loop");
        if (!walk(child, canonical, name)) return false;
      } else if (fs::is_regular_file(status)) {
        std::string problem = entryNameProblem(name);
        if (!problem.empty()) return fail(child, problem);
        result->entries.push_back({name, child});
      } else {
        return fail(child, "special file (not a regular file or folder); cannot be packed");
      }
    }
    openFolders.pop_back();
    return true;
  }
};

}  // namespace

std::string entryNameProblem(const std::string& name) {
  if (name.empty()) return "empty name";
  size_t start = 0;
  for (;;) {
    size_t end = name.find('\\', start);
    std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component.empty()) return "name has an empty folder component";
    if (component.back() == '.' || component.back() == ' ')
      return "name component ends in a dot or a space, which Windows drops";
    for (unsigned char c : component) {
      if (c < 0x20 || c == 0x7F) return "name contains a control character";
      if (strchr("<>\"|?*", c)) return std::string("name contains '") + (char)c + "', which Windows forbids";
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!isSafeEntryName(name.c_str()))
    return "name the installer refuses (rooted, a drive or ':', a '/', or a reserved device name "
           "such as CON, NUL or COM1)";
  if (kShortestTargetFolderLength + name.size() > kPathBufferSize - 1)
    return "name is longer than the installer's path buffer allows";
  return "";
}

bool scanSourceFolder(const fs::path& root, int codePage, ScanResult* result, std::string* err) {
  result->entries.clear();
  result->warnings.clear();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    *err = displayPath(root) + ": not a folder";
    return false;
  }
  fs::path canonicalRoot = fs::canonical(root, ec);
  if (ec) {
    *err = displayPath(root) + ": " + ec.message();
    return false;
  }
  Scanner scanner{canonicalRoot, codePage, result, err, {}};
  if (!scanner.walk(root, canonicalRoot, "")) return false;

  std::stable_sort(result->entries.begin(), result->entries.end(),
                   [](const SourceEntry& a, const SourceEntry& b) {
                     return std::lexicographical_compare(
                         a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                         [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
                   });

  /* Names Windows takes for the same file or folder: a later one would
     replace an earlier one, or a file would stand where a folder must be. */
  std::map<std::string, const SourceEntry*> files, folders;
  for (const SourceEntry& e : result->entries) {
    std::string folded = foldCase(e.name);
    auto clash = [&](const SourceEntry* other) {
      *err = displayPath(e.path) + ": Windows does not tell its name from " +
             displayPath(other->path) + " (names differ only in case, or a file has a folder's name)";
      return false;
    };
    if (auto it = files.find(folded); it != files.end()) return clash(it->second);
    if (auto it = folders.find(folded); it != folders.end()) return clash(it->second);
    for (size_t cut = folded.find('\\'); cut != std::string::npos; cut = folded.find('\\', cut + 1)) {
      std::string folder = folded.substr(0, cut);
      if (auto it = files.find(folder); it != files.end()) return clash(it->second);
      folders.emplace(folder, &e);
    }
    files.emplace(folded, &e);
  }

  bool hasSetup = false;
  for (const SourceEntry& e : result->entries) {
    if (foldCase(e.name) == "SETUP.EXE") hasSetup = true;
    bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (!ascii)
      result->warnings.push_back(displayPath(e.path) +
                                 ": name outside ASCII; on a machine with another ANSI code page "
                                 "it arrives under a different name");
    if (strlen(kTypicalTargetFolder) + e.name.size() > 259)
      result->warnings.push_back(displayPath(e.path) +
                                 ": path passes 259 characters below a typical temporary folder");
  }
  if (!hasSetup)
    result->warnings.push_back(displayPath(root) +
                               ": no Setup.exe at the top; the installer would unpack and start nothing");
  return true;
}

bool buildImage(const std::vector<SourceEntry>& entries, BuiltImage* image, std::string* err,
                const ReadProgress& progress) {
  std::vector<std::string> names;
  for (const SourceEntry& e : entries) names.push_back(e.name);
  *image = BuiltImage();
  if (tableSize(names) > kMaxImageSize) {
    *err = "the entry table alone passes the largest package a 32-bit installer can unpack";
    return false;
  }
  /* A file too large on its own is refused before anything is read. */
  uint64_t total = 0;
  for (const SourceEntry& e : entries) {
    std::error_code ec;
    uintmax_t size = fs::file_size(e.path, ec);
    if (ec) continue; /* reading it reports the cause */
    if (size > kMaxImageSize - tableSize(names)) {
      *err = displayPath(e.path) + ": the package would exceed the " + std::to_string(kMaxImageSize >> 20) +
             " MiB a 32-bit installer can unpack";
      return false;
    }
    total += size;
  }
  ImageWriter writer(image, names);
  std::vector<uint8_t> data;
  uint64_t done = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    if (!readWholeFile(entries[i].path, kMaxImageSize - writer.size(), &data, err)) return false;
    writer.addData(i, data.data(), (uint32_t)data.size());
    done += data.size();
    if (progress) progress(done, std::max(done, total));
  }
  writer.finish();
  return true;
}

bool layoutImage(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries,
                 BuiltImage* image, std::string* err) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.first);
  *image = BuiltImage();
  uint64_t size = tableSize(names);
  for (const auto& e : entries) size += e.second.size();
  if (size > kMaxImageSize) {
    *err = "the package would exceed the largest a 32-bit installer can unpack";
    return false;
  }
  ImageWriter writer(image, names);
  for (size_t i = 0; i < entries.size(); i++)
    writer.addData(i, entries[i].second.data(), (uint32_t)entries[i].second.size());
  writer.finish();
  return true;
}

}  // namespace zelvo
