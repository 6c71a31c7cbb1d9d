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
#include "packer/lib/checksum_carryless.h"
#include "packer/lib/codepage.h"
#include "packer/lib/host_files.h"
#include "packer/lib/large_pages.h"
#include "packer/lib/path_pattern.h"
#include "packer/lib/windows_names.h"

namespace fs = std::filesystem;

namespace zelvo {

namespace {

// Compares component by component, so /a/bc is not inside /a/b although the text begins alike. The
// root counts as inside itself. Nothing is resolved here, so both paths must already be canonical.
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
    useFastChecksum();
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
    uint32_t start = (uint32_t)image_->bytes.size();
    image_->bytes.insert(image_->bytes.end(), data, data + length);
    commitTail(index, start);
  }

  /* The bytes from start to the end of the image are entry index's data:
     kept as a block of their own, or dropped again when an earlier block
     holds the same bytes. */
  void commitTail(size_t index, uint32_t start) {
    std::vector<uint8_t>& b = image_->bytes;
    uint32_t length = (uint32_t)(b.size() - start);
    uint32_t crc = crcBlock(&crc_, b.data() + start, length, PackageSeed);
    uint32_t offset = start;
    // Checksum and length only narrow the search; memcmp decides, so different contents with an
    // equal checksum keep separate blocks.
    auto range = blocks_.equal_range({crc, length});
    for (auto it = range.first; it != range.second; ++it) {
      if (length == 0 || memcmp(b.data() + it->second, b.data() + start, length) == 0) {
        offset = it->second;
        break;
      }
    }
    // An earlier block with bytes in it lies below start, so equality means new data. An empty
    // file can also match an earlier empty one at this same offset; it is then merely listed in
    // blocks_ once more, and image_->files never receives empty blocks.
    if (offset == start) {
      blocks_.insert({{crc, length}, offset});
      if (length) image_->files.push_back({offset, length});
    } else {
      // Dropping the copy keeps the vector's capacity, so room reserved by buildImage serves the
      // next file.
      b.resize(start);
    }
    uint8_t* r = b.data() + records_[index];
    writeLe32(r + kEntryDataCrc, crc);
    writeLe32(r + kEntryDataLength, length);
    writeLe32(r + kEntryDataOffset, offset);
    // Duplicates count here too, so this sum can exceed the data actually stored.
    image_->inputBytes += length;
  }

  // Call once, after the last commit: a record patched later would no longer match the table
  // checksum. The header's own checksum is written last, when the other header fields are final.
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
  // Checksum and length of a stored block, mapped to its offset; a multimap because different
  // contents may share a key.
  std::multimap<std::pair<uint32_t, uint32_t>, uint32_t> blocks_;
};

// Must count exactly what the ImageWriter constructor lays out, including the 4-byte terminator
// and the zero after each name. The sum is 64-bit so that callers can test it before anything is
// cut to 32 bits.
uint64_t tableSize(const std::vector<std::string>& names) {
  uint64_t size = kImageHeaderSize + 4;
  for (const std::string& n : names) size += kEntryFixedSize + n.size() + 1;
  return size;
}

/* Bytes read at once; buildImage reserves this much beyond the files, so
   the read that finds the end of the last one fits as well. */
const size_t kReadPiece = 1 << 20;

const fs::path& fileOf(const SourceEntry& e) { return e.file.empty() ? e.path : e.file; }

/* An entry for the regular file found at path, read from file (path
   itself, or where a link there leads), with the identity it has now. */
SourceEntry scannedEntry(const std::string& name, const fs::path& path, const fs::path& file) {
  return {name, path, file == path ? fs::path() : file, identifyFile(file)};
}

/* Appends the whole file to *data, which may grow by at most limit bytes. */
bool appendWholeFile(const SourceEntry& entry, uint64_t limit, std::vector<uint8_t>* data, std::string* err,
                     bool* changed, const std::function<void(size_t)>& pieceRead) {
  ScannedFile f;
  if (!f.open(fileOf(entry), entry.seen, err, changed)) return false;
  const size_t start = data->size();
  bool failed = false;
  for (;;) {
    size_t at = data->size();
    if (at - start >= limit + 1) break;
    size_t want = std::min<uint64_t>(kReadPiece, limit + 1 - (at - start));
    /* read straight into the image; room reserved ahead is used first */
    if (data->capacity() - at < want && data->capacity() > at) want = data->capacity() - at;
    data->resize(at + want);
    size_t n = 0;
    failed = !f.read(data->data() + at, want, &n);
    data->resize(at + n);
    if (n == 0) break;
    pieceRead(n);
  }
  int e = errno;
  if (data->size() - start > limit) {
    data->resize(start);
    *err = displayPath(entry.path) + ": the package would pass " ZELVO_DECODABLE_IMAGE_TEXT;
    return false;
  }
  if (failed) {
    data->resize(start);
    *err = displayPath(entry.path) + ": cannot read: " + std::strerror(e);
    return false;
  }
  if (!f.unchangedAfter(data->size() - start, err)) {
    data->resize(start);
    *changed = true;
    return false;
  }
  return true;
}

/* A Windows program starts with an MZ header whose e_lfanew leads to "PE\0\0". */
bool isWindowsProgram(const SourceEntry& entry) {
  ScannedFile f;
  std::string ignored;
  bool changed;
  if (!f.open(fileOf(entry), entry.seen, &ignored, &changed)) return true; /* reading it later tells why */
  uint8_t dos[64], pe[4];
  return f.readAt(0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z' && f.readAt(readLe32(dos + 0x3C), pe, 4) &&
         memcmp(pe, "PE\0\0", 4) == 0;
}

/* Single-byte code pages a name may fit where the chosen one fails it. */
const int kSuggestedCodePages[] = {1252, 1250, 1251, 1253, 1254, 1257, 1258, 1255, 1256, 874, 850, 866};

/* Why a host name cannot be converted to codePage, and a code page that can
   hold it, if there is one. */
std::string conversionProblem(const fs::path& component, int codePage, const std::string& why) {
  std::string problem = "name " + why;
  std::string converted, ignored;
  for (int other : kSuggestedCodePages) {
    if (other == codePage || !isUsableCodePage(other, &ignored)) continue;
    if (componentToCodePage(component, other, &converted, &ignored))
      return problem + "; try --codepage " + std::to_string(other);
  }
  return problem;
}

/* Walks the folder and goes on past a file that cannot be packed, so that
   one run tells every such file. */
struct Scanner {
  fs::path root;
  const ScanOptions& options;
  ScanResult* result;
  std::vector<fs::path> openFolders; /* canonical folders on the current walk, for loops */

  void problem(const fs::path& p, const std::string& why) {
    result->problems.push_back(displayPath(p) + ": " + why);
  }

  bool excluded(const fs::path& relative, bool isFolder) const {
    if (options.excludes.empty()) return false;
    const auto utf8 = relative.generic_u8string();
    std::string path(utf8.begin(), utf8.end());
    for (const PathPattern& pattern : options.excludes)
      if (pattern.matches(path, isFolder)) return true;
    return false;
  }

  void walk(const fs::path& folder, const fs::path& canonicalFolder, const std::string& prefix,
            const fs::path& relativeFolder) {
    openFolders.push_back(canonicalFolder);
    result->folders.push_back(folder);
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    if (ec) {
      problem(folder, "cannot list folder: " + ec.message());
      openFolders.pop_back();
      return;
    }
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) visit(child, prefix, relativeFolder / child.filename());
    openFolders.pop_back();
  }

  void visit(const fs::path& child, const std::string& prefix, const fs::path& relative) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(child, ec);
    if (ec) return problem(child, "cannot read: " + ec.message());
    fs::path target = child;
    if (fs::is_symlink(status)) {
      fs::file_status followed = fs::status(child, ec);
      if (excluded(relative, !ec && fs::is_directory(followed))) return;
      target = fs::canonical(child, ec);
      if (ec == std::errc::too_many_symbolic_link_levels) return problem(child, "symbolic link makes a loop");
      if (ec) {
        if (!options.skipBrokenLinks)
          return problem(child, "symbolic link that leads nowhere (--skip-broken-links leaves such links out)");
        result->warnings.push_back({"", displayPath(child) + ": symbolic link that leads nowhere; skipped",
                                    displayPath(child)});
        return;
      }
      if (!isInside(target, root)) return problem(child, "symbolic link leads outside the source folder");
      status = fs::status(target, ec);
      if (ec) return problem(child, "cannot read: " + ec.message());
    } else if (excluded(relative, fs::is_directory(status))) {
      return;
    }
    std::string component, why;
    if (!componentToCodePage(child.filename(), options.codePage, &component, &why))
      return problem(child, conversionProblem(child.filename(), options.codePage, why));
    if (component.find('\\') != std::string::npos)
      return problem(child, "name contains a backslash, which Windows takes for a folder separator");
    std::string name = prefix.empty() ? component : prefix + "\\" + component;
    if (fs::is_directory(status)) {
      fs::path canonical = fs::canonical(target, ec);
      if (ec) return problem(child, "cannot read: " + ec.message());
      if (std::find(openFolders.begin(), openFolders.end(), canonical) != openFolders.end())
        return problem(child, "symbolic link makes a loop");
      walk(child, canonical, name, relative);
    } else if (fs::is_regular_file(status)) {
      std::string why = entryNameProblem(name);
      if (!why.empty()) return problem(child, why);
      result->entries.push_back(scannedEntry(name, child, target));
    } else {
      problem(child, "special file (not a regular file or folder); cannot be packed");
    }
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
    if (component.back() == '.') return "name ends in a dot, which Windows drops";
    if (component.back() == ' ') return "name ends in a space, which Windows drops";
    for (unsigned char c : component) {
      if (c < 0x20 || c == 0x7F) return "name contains a control character";
      if (c == ':') return "name contains ':', which Windows takes for a drive or a stream";
      if (c == '/') return "name contains '/', which Windows takes for a folder separator";
      if (strchr("<>\"|?*", c)) return std::string("name contains '") + (char)c + "', which Windows forbids";
    }
    /* what is left for the installer to refuse in one component */
    if (!isSafeEntryName(component.c_str())) {
      std::string base = component.substr(0, component.find('.'));
      while (!base.empty() && base.back() == ' ') base.pop_back();
      return "name " + codePageToUtf8(base, kDefaultCodePage) +
             " is a device on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, also with an extension)";
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!isSafeEntryName(name.c_str())) return "name the installer refuses";
  if (kShortestTargetFolderLength + name.size() > kPathBufferSize - 1)
    return "name is longer than the installer's path buffer allows";
  return "";
}

bool scanSourceFolder(const fs::path& root, int codePage, ScanResult* result, std::string* err) {
  ScanOptions options;
  options.codePage = codePage;
  return scanSourceFolder(root, options, result, err);
}

bool scanSourceFolder(const fs::path& root, const ScanOptions& options, ScanResult* result, std::string* err) {
  const int codePage = options.codePage;
  result->entries.clear();
  result->warnings.clear();
  result->problems.clear();
  result->folders.clear();
  std::error_code ec;
  fs::file_status status = fs::status(root, ec);
  if (ec || !fs::exists(status)) {
    *err = displayPath(root) + ": " + (ec ? ec.message() : std::strerror(ENOENT));
    return false;
  }
  if (!fs::is_directory(status)) {
    *err = displayPath(root) + ": not a folder";
    return false;
  }
  fs::path canonicalRoot = fs::canonical(root, ec);
  if (ec) {
    *err = displayPath(root) + ": " + ec.message();
    return false;
  }
  Scanner scanner{canonicalRoot, options, result, {}};
  scanner.walk(root, canonicalRoot, "", fs::path());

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
    std::string folded = windowsNameKey(e.name, codePage);
    auto clash = [&](const SourceEntry* other) {
      result->problems.push_back(displayPath(e.path) + ": Windows does not tell its name from " +
                                 displayPath(other->path) +
                                 " (names differ only in case, or a file has a folder's name)");
    };
    bool clashed = false;
    if (auto it = files.find(folded); it != files.end()) clash(it->second), clashed = true;
    else if (auto it = folders.find(folded); it != folders.end()) clash(it->second), clashed = true;
    for (size_t cut = e.name.find('\\'); !clashed && cut != std::string::npos; cut = e.name.find('\\', cut + 1)) {
      std::string folder = windowsNameKey(e.name.substr(0, cut), codePage);
      if (auto it = files.find(folder); it != files.end()) clash(it->second), clashed = true;
      else folders.emplace(folder, &e);
    }
    if (!clashed) files.emplace(folded, &e);
  }
  if (!result->problems.empty()) {
    *err = result->problems.front();
    return false;
  }

  auto warn = [&](const char* kind, const fs::path& subject, const std::string& what) {
    result->warnings.push_back({kind, displayPath(subject) + ": " + what, displayPath(subject)});
  };
  bool hasSetup = false;
  for (const SourceEntry& e : result->entries) {
    if (isSetupProgramName(e.name.data(), (uint32_t)e.name.size())) {
      hasSetup = true;
      if (!isWindowsProgram(e))
        warn("Setup.exe files that are not Windows programs", e.path,
             "not a Windows program; the installer would fail to start it");
    }
    bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (!ascii)
      warn("names outside ASCII (on a machine with another ANSI code page they arrive under other names)",
           e.path, "name outside ASCII; on a machine with another ANSI code page it arrives under a different name");
    if (strlen(kTypicalTargetFolder) + e.name.size() > 259)
      warn("paths that pass 259 characters below a typical temporary folder", e.path,
           "path passes 259 characters below a typical temporary folder");
  }
  if (!hasSetup)
    warn("folders without Setup.exe", root, "no Setup.exe at the top; the installer would unpack and start nothing");
  return true;
}

bool buildImage(const std::vector<SourceEntry>& entries, BuiltImage* image, std::string* err,
                const ReadProgress& progress, const std::function<void(const SourceEntry&)>& fileRead) {
  std::vector<std::string> names;
  for (const SourceEntry& e : entries) names.push_back(e.name);
  *image = BuiltImage();
  if (tableSize(names) > ZELVO_DECODABLE_IMAGE_SIZE) {
    *err = "the entry table alone passes " ZELVO_DECODABLE_IMAGE_TEXT;
    return false;
  }
  /* A file too large on its own is refused before anything is read. */
  uint64_t total = 0;
  for (const SourceEntry& e : entries) {
    if (!e.seen.known) continue; /* reading it reports the cause */
    uint64_t size = e.seen.size;
    if (size > ZELVO_DECODABLE_IMAGE_SIZE - tableSize(names)) {
      *err = displayPath(e.path) + ": the package would pass " ZELVO_DECODABLE_IMAGE_TEXT;
      return false;
    }
    total += size;
  }
  ImageWriter writer(image, names);
  /* The image is held whole, and a 32-bit process holds no more than
     2 GiB - 1 bytes in one block: told before anything is read. */
  uint64_t whole = writer.size() + total;
  if (whole + kReadPiece > image->bytes.max_size()) {
    *err = "the package's " + std::to_string(whole) +
           " bytes are more than a 32-bit zelvo holds at once (2 GiB); a 64-bit zelvo packs up to "
           ZELVO_DECODABLE_IMAGE_TEXT;
    return false;
  }
  /* Files are read straight into the image, which is sized for all of them
     at once: no second copy of a file, no doubling as the image grows. */
  image->bytes.reserve(std::min<uint64_t>(ZELVO_DECODABLE_IMAGE_SIZE, writer.size() + total) + kReadPiece);
  /* Fresh memory costs more than the copy from the files; at level 0 this
     memory becomes the installer too. */
  preferLargePages(image->bytes.data(), image->bytes.capacity());
  uint64_t done = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    uint32_t start = (uint32_t)writer.size();
    auto pieceRead = [&](size_t n) {
      done += n;
      if (progress) progress(done, std::max(done, total));
    };
    if (!appendWholeFile(entries[i], ZELVO_DECODABLE_IMAGE_SIZE - writer.size(), &image->bytes, err, &image->fileChanged,
                         pieceRead))
      return false;
    writer.commitTail(i, start);
    if (fileRead) fileRead(entries[i]);
  }
  writer.finish();
  return true;
}

namespace {
// Odd, so multiplying modulo 2^64 maps different values to different results.
const uint64_t kDigestMul = 0x9E3779B97F4A7C15ull;
}  // namespace

// size must be the number of bytes that add will receive in total, or the result will not equal
// imageDigest over the same bytes.
ImageDigester::ImageDigester(uint64_t size) : a_(0x243F6A8885A308D3ull ^ size), b_(0x13198A2E03707344ull) {}

// Each 16-byte block feeds 8 bytes to either lane, in the host's byte order; memcpy allows data of
// any alignment.
void ImageDigester::blocks(const uint8_t* data, size_t count) {
  uint64_t a = a_, b = b_;
  for (size_t i = 0; i < count; i++, data += 16) {
    uint64_t x, y;
    memcpy(&x, data, 8);
    memcpy(&y, data + 8, 8);
    a = (a ^ x) * kDigestMul;
    a ^= a >> 29;
    b = (b ^ y) * kDigestMul;
    b ^= b >> 31;
  }
  a_ = a;
  b_ = b;
}

void ImageDigester::add(const uint8_t* data, size_t n) {
  if (!n) return;
  // Fills up the block left over from the previous call first, so the result does not depend on
  // how the bytes were split. Adding 10 and then 30 bytes takes 6 to complete a block, hashes one
  // more block of 16 and leaves 8 pending.
  if (pending_) {
    size_t take = std::min(n, sizeof pendingBytes_ - pending_);
    memcpy(pendingBytes_ + pending_, data, take);
    pending_ += take;
    data += take;
    n -= take;
    if (pending_ < sizeof pendingBytes_) return;
    blocks(pendingBytes_, 1);
    pending_ = 0;
  }
  blocks(data, n / 16);
  pending_ = n % 16;
  memcpy(pendingBytes_, data + n - pending_, pending_);
}

// Changes no state, so more bytes may be added afterwards.
uint64_t ImageDigester::value() const {
  /* the last size % 16 bytes go into the first lane one by one */
  uint64_t a = a_;
  for (size_t i = 0; i < pending_; i++) a = (a ^ pendingBytes_[i]) * kDigestMul;
  uint64_t h = a ^ (b_ * 0xC2B2AE3D27D4EB4Full);
  // Multiplication carries differences only towards the high bits; the shifts bring them back down
  // to the low ones.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

uint64_t imageDigest(const uint8_t* data, size_t size) {
  ImageDigester d(size);
  d.add(data, size);
  return d.value();
}

bool layoutImage(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries,
                 BuiltImage* image, std::string* err) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.first);
  *image = BuiltImage();
  uint64_t size = tableSize(names);
  for (const auto& e : entries) size += e.second.size();
  if (size > ZELVO_DECODABLE_IMAGE_SIZE) {
    *err = "the package would pass " ZELVO_DECODABLE_IMAGE_TEXT;
    return false;
  }
  ImageWriter writer(image, names);
  for (size_t i = 0; i < entries.size(); i++)
    writer.addData(i, entries[i].second.data(), (uint32_t)entries[i].second.size());
  writer.finish();
  return true;
}

}  // namespace zelvo
