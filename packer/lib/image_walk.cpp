#include "packer/lib/image_walk.h"

#include "package/format.h"
#include "packer/lib/checksum_carryless.h"
#include "packer/lib/codepage.h"
#include "packer/lib/image_builder.h"

namespace zelvo {

std::string entryError(uint32_t index, const EntryView& entry, int codePage) {
  return "damaged: entry " + std::to_string(index) + " (" +
         codePageToUtf8(std::string(entry.name, entry.nameLength), codePage) + ") fails its checks";
}

// Gives the number alone, without a name: the record did not fit, so its fields cannot be relied
// on.
std::string pastTheEnd(uint32_t index) {
  return "damaged: entry " + std::to_string(index) + " runs past the end of the package";
}

bool entryRecordSound(const EntryView& entry, uint32_t dataLimit, int codePage) {
  if (!isSafeEntryName(entry.name) || kShortestTargetFolderLength + entry.nameLength > kPathBufferSize - 1 ||
      entry.dataOffset > dataLimit || entry.dataLength > dataLimit - entry.dataOffset)
    return false;
  std::u16string converted = codePageToUtf16(std::string(entry.name, entry.nameLength), codePage);
  return isSafeConvertedName((const uint16_t*)converted.data(), (uint32_t)converted.size());
}

bool walkImage(const uint8_t* image, uint32_t size,
               const std::function<bool(const EntryView&, std::string*)>& onEntry, std::string* err,
               int codePage) {
  useFastChecksum();
  CrcTable table;
  initCrcTable(&table);
  if (!verifyImageHeader(&table, image, size)) {
    *err = kHeaderDamaged;
    return false;
  }
  uint32_t offset = firstEntryOffset(image);
  for (uint32_t index = 1;; index++) {
    EntryView entry;
    int r = readEntryRecord(image, size, offset, &entry);
    if (r == 0) return true;
    if (r < 0) {
      *err = pastTheEnd(index);
      return false;
    }
    std::u16string converted = codePageToUtf16(std::string(entry.name, entry.nameLength), codePage);
    if (!verifyConvertedEntry(&table, image, &entry, kShortestTargetFolderLength,
                              (const uint16_t*)converted.data(), (uint32_t)converted.size())) {
      *err = entryError(index, entry, codePage);
      return false;
    }
    if (!onEntry(entry, err)) return false;
    offset = entry.next;
  }
}

int walkTable(const uint8_t* image, uint32_t available, uint32_t size,
              const std::function<bool(const EntryView&, std::string*)>& onEntry, std::string* err,
              int codePage) {
  const int kNeedMore = -1;
  if (available > size) available = size;
  if (size < kImageHeaderSize) {
    *err = kHeaderDamaged;
    return 0;
  }
  if (available < kImageHeaderSize) return kNeedMore;
  uint32_t tableOffset = readLe32(image + kHeaderTableOffset);
  uint32_t tableLength = readLe32(image + kHeaderTableLength);
  /* verifyImageHeader reads the header and the table and nothing else, so
     with the table inside `available` it may be told the whole size (it
     checks dataLimit against that). */
  if (tableOffset <= size && tableLength <= size - tableOffset &&
      (tableOffset > available || tableLength > available - tableOffset))
    return kNeedMore;
  useFastChecksum();
  CrcTable table;
  initCrcTable(&table);
  if (!verifyImageHeader(&table, image, size)) {
    *err = kHeaderDamaged;
    return 0;
  }
  uint32_t dataLimit = readLe32(image + kHeaderDataLimit);
  uint32_t offset = firstEntryOffset(image);
  for (uint32_t index = 1;; index++) {
    EntryView entry;
    int r = readEntryRecord(image, available, offset, &entry);
    if (r == 0) return 1;
    if (r < 0) {
      if (available < size) return kNeedMore;
      *err = pastTheEnd(index);
      return 0;
    }
    if (!entryRecordSound(entry, dataLimit, codePage)) {
      *err = entryError(index, entry, codePage);
      return 0;
    }
    if (!onEntry(entry, err)) return 0;
    offset = entry.next;
  }
}

}  // namespace zelvo
