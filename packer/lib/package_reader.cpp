/*
 * Turns an image into a descriptor and back, checks the unpacked image, and moves data between
 * memory and disk. A descriptor is two little-endian sizes followed by the compressed, scrambled
 * stream; makeDescriptor writes that layout and unpackDescriptor reads it. walkImage then offers
 * each verified entry to a callback, and writeEntryBelow can write such an entry out, taking its
 * data from the same image, which must therefore still be in memory.
 */
#include "packer/lib/package_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "package/format.h"
#include "package/progress_meter.h"
#include "packer/lib/compressor.h"
#include "packer/lib/codepage.h"
#include "packer/lib/host_file.h"
#include "packer/lib/image_builder.h"
#include "unpack/unpacker.h"

namespace zelvo {

bool makeDescriptor(const uint8_t* image, uint32_t size, int level,
                    const std::vector<FileSpan>& files, std::vector<uint8_t>* descriptor,
                    std::string* err,
                    const std::function<void(uint32_t done, uint32_t total)>& progress) {
  CompressOptions options;
  options.level = level;
  options.files = files;
  options.progress = progress;
  std::vector<uint8_t> stream;
  if (!compressImage(image, size, options, &stream, err)) return false;
  // Keeps the sizes and the stream together within 32 bits, which also makes the cast of the
  // stream size below exact.
  if (stream.size() > 0xFFFFFFFFu - kDescriptorPayload) {
    *err = "the compressed package is too large";
    return false;
  }
  // Done in place after compression, so the length stays the same. unpackDescriptor has no step to
  // undo it: the engine is given the scrambled bytes as they are.
  scrambleStream(stream.data(), stream.size());
  descriptor->assign(kDescriptorPayload, 0);
  writeLe32(descriptor->data() + kDescriptorCompressedSize, (uint32_t)stream.size());
  writeLe32(descriptor->data() + kDescriptorUnpackedSize, size);
  descriptor->insert(descriptor->end(), stream.begin(), stream.end());
  return true;
}

bool unpackDescriptor(const uint8_t* descriptor, size_t size, UnpackOutcome* outcome,
                      std::string* err) {
  // Protects both the two reads and the subtraction that gives available, which would wrap for a
  // shorter input.
  if (size < kDescriptorPayload) {
    *err = "truncated: shorter than the descriptor's two sizes";
    return false;
  }
  uint32_t compressedSize = readLe32(descriptor + kDescriptorCompressedSize);
  uint32_t unpackedSize = readLe32(descriptor + kDescriptorUnpackedSize);
  // Tested before the image is allocated, so a damaged size field cannot ask for up to 4 GiB.
  if (unpackedSize > kMaxImageSize) {
    *err = "damaged: unpacked size " + std::to_string(unpackedSize) +
           " is more than a 32-bit installer could ever allocate";
    return false;
  }
  size_t available = size - kDescriptorPayload;
  // Missing bytes are noted, not refused. With compressedSize 1000 and 600 bytes available, the
  // engine gets 600 and truncated is set; with 1200 available it gets 1000 and the rest is
  // ignored.
  outcome->truncated = available < compressedSize;
  size_t payloadLength = outcome->truncated ? available : compressedSize;
  outcome->image.assign(unpackedSize, 0);
  /* The engine reports progress through the current meter; nothing shows it
     here, so it has no bar. */
  ProgressMeter meter;
  initProgressMeter(&meter, unpackedSize, NULL);
  // The meter lives on this stack frame, so the old pointer must be back in place before any
  // return; there is none between here and the restore.
  ProgressMeter* previous = currentMeter;
  currentMeter = &meter;
  const uint8_t* payload = descriptor + kDescriptorPayload;
  unpackPayload(payload, payload + payloadLength, outcome->image.data(),
                outcome->image.data() + unpackedSize);
  currentMeter = previous;
  // Being stopped is left for the caller to judge, whereas a missing window below makes the call
  // fail.
  outcome->stoppedByBound = unpackStoppedByBound() != 0;
  if (unpackWindowMissing()) {
    *err = "out of memory for the engine's window";
    return false;
  }
  return true;
}

bool walkImage(const uint8_t* image, uint32_t size,
               const std::function<bool(const EntryView&, std::string*)>& onEntry, std::string* err) {
  CrcTable table;
  initCrcTable(&table);
  // Nothing in the header may be used before this passes, including the offset of the first entry.
  if (!verifyImageHeader(&table, image, size)) {
    *err = "damaged: the package header or its entry table fails its checks";
    return false;
  }
  uint32_t offset = firstEntryOffset(image);
  for (uint32_t index = 1;; index++) {
    EntryView entry;
    int r = readEntryRecord(image, size, offset, &entry);
    if (r == 0) return true;
    if (r < 0) {
      *err = "damaged: entry " + std::to_string(index) + " runs past the end of the package";
      return false;
    }
    // Takes the checksum table as well because the entry's data is checked here, so the whole
    // image has to be present.
    if (!verifyEntry(&table, image, &entry, kShortestTargetFolderLength)) {
      *err = "damaged: entry " + std::to_string(index) + " (" +
             std::string(entry.name, entry.nameLength) + ") fails its checks";
      return false;
    }
    // The callback sets *err itself when it refuses, so its message is passed on unchanged.
    if (!onEntry(entry, err)) return false;
    offset = entry.next;
  }
}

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
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart. After an
  // error, data still holds what was read until then.
  bool failed = std::ferror(f);
  // Saved now because fclose may change errno.
  int e = errno;
  std::fclose(f);
  if (failed) {
    *err = path + ": cannot read: " + std::strerror(e);
    return false;
  }
  return true;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& data, std::string* err) {
  // Beside the target, so that the rename stays within one folder and path keeps its old contents
  // until the new file is complete.
  std::string temporary = path + ".part";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    *err = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  int e = errno;
  // Buffered bytes may reach the disk only on closing, so a full disk can first show here. An
  // earlier write error keeps its own errno.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(temporary, path, ec);
    if (!ec) return true;
    *err = path + ": cannot write: " + ec.message();
  } else {
    *err = path + ": cannot write: " + std::strerror(e);
  }
  // Reached after a failed write or a failed rename. ec can be reused, as its message is already
  // in *err, and the result of the removal is ignored.
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace zelvo

namespace zelvo {

// The entry must have passed a walk over this same image, since its data offset and length are
// used here without another check.
bool writeEntryBelow(const std::filesystem::path& folder, const EntryView& entry,
                     const uint8_t* image, int codePage, std::string* err) {
  namespace fs = std::filesystem;
  std::string name(entry.name, entry.nameLength);
  fs::path target = folder;
  size_t start = 0;
  // For "a\b" the components are at 0 to 1 and 2 to 3; start then becomes 4, past the length of 3,
  // and the loop ends. A name ending in a separator gives one last empty component.
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    // Leading, doubled or trailing separators give empty components, which add nothing to the
    // path.
    if (!component.empty()) {
      fs::path host;
      if (!codePageToHostComponent(component, codePage, &host)) {
        *err = name + ": the name cannot be written on this system";
        return false;
      }
      target /= host;
    }
    start = end + 1;
  }
  std::string shown = displayPath(target);
  std::error_code ec;
  // Folders that already exist are not an error, so entries sharing a folder can be written in any
  // order.
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    *err = shown + ": cannot create its folder: " + ec.message();
    return false;
  }
  FILE* f = openHostFile(target, true);
  if (!f) {
    *err = shown + ": cannot write: " + std::strerror(errno);
    return false;
  }
  // An entry without data skips the write but has already created its empty file.
  bool ok = entry.dataLength == 0 ||
            std::fwrite(image + entry.dataOffset, 1, entry.dataLength, f) == entry.dataLength;
  int e = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) *err = shown + ": cannot write: " + std::strerror(e);
  return ok;
}

}  // namespace zelvo
