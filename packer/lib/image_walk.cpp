#include "packer/lib/image_walk.h"

#include "package/format.h"
#include "packer/lib/image_builder.h"

namespace zelvo {

bool walkImage(const uint8_t* image, uint32_t size,
               const std::function<bool(const EntryView&, std::string*)>& onEntry, std::string* err) {
  CrcTable table;
  initCrcTable(&table);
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
    if (!verifyEntry(&table, image, &entry, kShortestTargetFolderLength)) {
      *err = "damaged: entry " + std::to_string(index) + " (" +
             std::string(entry.name, entry.nameLength) + ") fails its checks";
      return false;
    }
    if (!onEntry(entry, err)) return false;
    offset = entry.next;
  }
}

}  // namespace zelvo
