/*
 * Finds the package descriptor inside an installer file and runs the engine on it: for the whole
 * image, for just enough of it to list the entries, or piece by piece to compare a digest.
 * openInstaller must succeed first for unpackInstaller, as it fills in the descriptor pointer,
 * which points into the open file. Because the file can change underneath, results taken from it
 * are held back until changed() has been asked.
 */
#include "packer/lib/installer_reader.h"

#include <algorithm>
#include <vector>

#include "packer/lib/codepage.h"
#include "packer/lib/image_builder.h"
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
     about twice what it needs at most. */
  UnpackOptions options;
  options.prefix = 64 * 1024;
  // Summed over all runs: images of 65536, 131072 and 262144 bytes give 458752.
  if (decoded) *decoded = 0;
  for (;;) {
    UnpackOutcome outcome;
    if (!unpackDescriptor(descriptor, size, &outcome, err, options)) return false;
    if (decoded) *decoded += outcome.image.size();
    // Collected per run and passed on only after the last one, so onEntry does not hear an entry
    // twice when a larger prefix is decoded.
    std::vector<EntryView> entries;
    std::string why;
    int r = walkTable(outcome.image.data(), outcome.delivered, outcome.unpackedSize,
                      [&](const EntryView& e, std::string*) {
                        entries.push_back(e);
                        return true;
                      },
                      &why, codePage);
    bool whole = outcome.image.size() >= outcome.unpackedSize; /* nothing more to decode */
    // Another run makes sense only if the walk lacked bytes and the engine can still supply them.
    if (r < 0 && !whole && !outcome.stoppedByBound) {
      options.prefix = outcome.delivered * 2;
      continue;
    }
    for (const EntryView& e : entries) onEntry(e);
    // A table that passed completely is accepted even if the engine was stopped later on.
    if (outcome.stoppedByBound && r != 1) {
      *err = "damaged: the payload decodes to nothing and was stopped";
      return false;
    }
    // walkTable leaves why empty when it returns -1, so the message is supplied here.
    if (r < 0) why = "damaged: the entry table runs past the bytes the payload holds";
    if (r != 1) *err = why;
    return r == 1;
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
