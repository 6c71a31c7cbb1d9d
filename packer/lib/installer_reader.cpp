#include "packer/lib/installer_reader.h"

#include <algorithm>
#include <vector>

#include "packer/lib/codepage.h"
#include "packer/lib/image_builder.h"
#include "packer/lib/image_stream.h"
#include "packer/lib/image_walk.h"
#include "packer/lib/pe_file.h"

namespace zelvo {

OpenStatus openInstaller(const std::string& path, int codePage, InstallerReader* reader,
                         std::string* err) {
  std::string why;
  if (!reader->file.open(path, &why)) {
    *err = why;
    return OpenStatus::kUnreadable;
  }
  size_t offset, length;
  const uint8_t* file = reader->file.data();
  size_t size = reader->file.size();
  bool found = findDescriptor(file, size, &offset, &length, err);
  // Asked before found is looked at, so a file that changed during the search is reported as
  // unreadable and not as something other than an installer.
  if (reader->file.changed()) {
    *err = path + ": " + kChangedWhileRead;
    return OpenStatus::kUnreadable;
  }
  if (!found) return OpenStatus::kNotAnInstaller;
  reader->descriptor = file + offset;
  reader->descriptorLength = length;
  reader->codePage = codePage;
  // With a code page given by the caller the record is not read at all, so a damaged one does not
  // stop the opening.
  if (codePage == 0) {
    uint32_t recorded = kDefaultCodePage;
    int record = readCodePageRecord(file, size, &recorded, err);
    if (reader->file.changed()) {
      *err = path + ": " + kChangedWhileRead;
      return OpenStatus::kUnreadable;
    }
    if (record < 0) return OpenStatus::kNotAnInstaller;
    // The range test comes first because of the cast: 4294967295 would typically turn into -1 as
    // an int.
    if (recorded > 65535 || !isUsableCodePage((int)recorded, &why)) {
      *err = "the installer records code page " + std::to_string(recorded) +
             ", which this system cannot convert; give one with --codepage";
      return OpenStatus::kNotAnInstaller;
    }
    reader->codePage = (int)recorded;
  }
  return OpenStatus::kOpened;
}

bool unpackInstaller(InstallerReader* reader, UnpackOutcome* outcome, std::string* err,
                     const std::function<void(uint32_t done, uint32_t total)>& progress) {
  UnpackOptions options;
  options.progress = progress;
  options.payloadRead = [reader](const uint8_t* unread) { reader->file.release(unread); };
  bool ok = unpackDescriptor(reader->descriptor, reader->descriptorLength, outcome, err, options);
  // A change overrides success and failure alike; outcome may already be filled when this returns
  // false.
  if (reader->file.changed()) {
    *err = kChangedWhileRead;
    return false;
  }
  return ok;
}

bool listDescriptor(const uint8_t* descriptor, size_t size,
                    const std::function<void(const EntryView&)>& onEntry, std::string* err,
                    uint64_t* decoded, int codePage) {
  /* Most tables end well inside the first 64 KiB; a larger one is decoded
     again with twice the bytes the last run delivered, so a table costs
     about twice what it needs at most. Only the header and the table are
     kept, the table only once the header passed, so a header that claims
     a huge table costs nothing before it is found damaged. */
  UnpackOptions options;
  options.prefix = 64 * 1024;
  if (decoded) *decoded = 0;
  uint32_t unpackedSize = size >= kDescriptorPayload ? readLe32(descriptor + kDescriptorUnpackedSize) : 0;
  for (;;) {
    UnpackOutcome outcome;
    TableCapture capture(unpackedSize);
    options.imageRead = [&](const uint8_t* data, size_t n) { capture.add(data, n); };
    if (!unpackDescriptor(descriptor, size, &outcome, err, options)) return false;
    if (decoded) *decoded += outcome.decodedRange;
    bool whole = outcome.decodedRange >= outcome.unpackedSize; /* nothing more to decode */
    if (whole) {
      /* bytes the engine never delivered are zero */
      static const uint8_t kZeros[65536] = {};
      while (!capture.complete() && !capture.failed() && capture.position() < unpackedSize)
        capture.add(kZeros, (size_t)std::min<uint64_t>(sizeof kZeros, unpackedSize - capture.position()));
    }
    if (!capture.complete() && !capture.failed() && !whole && !outcome.stoppedByBound) {
      options.prefix = outcome.delivered * 2;
      continue;
    }
    if (!capture.complete()) {
      *err = outcome.stoppedByBound ? "damaged: the payload decodes to nothing and was stopped" : kHeaderDamaged;
      return false;
    }
    const std::vector<EntryView>& entries = capture.entries();
    for (uint32_t i = 0; i < entries.size(); i++) {
      if (!entryRecordSound(entries[i], capture.dataLimit(), codePage)) {
        *err = entryError(i + 1, entries[i], codePage);
        return false;
      }
      onEntry(entries[i]);
    }
    if (capture.pastTheEndIndex()) {
      *err = pastTheEnd(capture.pastTheEndIndex());
      return false;
    }
    return true;
  }
}


bool unpacksToImage(const uint8_t* installer, size_t size, uint64_t imageSize, uint64_t digest,
                    std::string* err, const std::function<void(uint32_t done, uint32_t total)>& progress) {
  size_t offset, length;
  if (!findDescriptor(installer, size, &offset, &length, err)) return false;
  ImageDigester unpacked(imageSize);
  UnpackOptions options;
  options.progress = progress;
  options.imageRead = [&](const uint8_t* piece, size_t n) { unpacked.add(piece, n); };
  UnpackOutcome outcome;
  if (!unpackDescriptor(installer + offset, length, &outcome, err, options)) return false;
  // Comes before the subtraction below, and leaves *err alone, since a different image is an
  // answer and not an error.
  if (outcome.stoppedByBound || outcome.unpackedSize != imageSize) return false;
  /* bytes the engine never delivered are zero in the unpacked image */
  static const uint8_t kZeros[65536] = {};
  // Brings the digested length up to the imageSize the digester was made for. With 100000 bytes
  // missing, it adds 65536 and then 34464 zeros.
  for (uint64_t rest = imageSize - outcome.delivered; rest;) {
    size_t n = (size_t)std::min<uint64_t>(rest, sizeof kZeros);
    unpacked.add(kZeros, n);
    rest -= n;
  }
  return unpacked.value() == digest;
}

}  // namespace zelvo
