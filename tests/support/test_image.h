/*
 * test_image.h - builds small PackageImages for tests, with hooks to damage
 * them afterwards. Header, table and data are laid out as the packer does:
 * header, records, terminating word, then each file's data in table order.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "package/checksum.h"
#include "package/format.h"

struct TestEntry {
  std::string name;
  std::string data;
};

struct TestImage {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> recordOffsets; /* where each EntryRecord starts */

  uint8_t* data() { return bytes.data(); }
  uint32_t size() const { return (uint32_t)bytes.size(); }
  uint32_t field(uint32_t offset) const { return readLe32(bytes.data() + offset); }
  void setField(uint32_t offset, uint32_t value) { writeLe32(bytes.data() + offset, value); }

  /* Recomputes the header and table checksums after a deliberate change. */
  void reseal() {
    CrcTable t;
    initCrcTable(&t);
    uint32_t tableOffset = field(kHeaderTableOffset), tableLength = field(kHeaderTableLength);
    if (tableOffset <= size() && tableLength <= size() - tableOffset)  // else left as it was
      setField(kHeaderTableCrc, crcBlock(&t, bytes.data() + tableOffset, tableLength, PackageSeed));
    setField(kHeaderCrc, crcBlock(&t, bytes.data() + kHeaderCrcStart, kHeaderCrcLength, PackageSeed));
  }
};

/* nameAreaPad adds bytes after each name's NUL, inside its name area. */
inline TestImage buildTestImage(const std::vector<TestEntry>& entries, uint32_t nameAreaPad = 0) {
  CrcTable t;
  initCrcTable(&t);
  TestImage img;
  std::vector<uint8_t>& b = img.bytes;
  b.assign(kImageHeaderSize, 0);
  memcpy(b.data() + kHeaderSignature, ZELVO_SIGNATURE, kSignatureLength);
  uint32_t tableOffset = kImageHeaderSize;
  for (const TestEntry& e : entries) {
    img.recordOffsets.push_back((uint32_t)b.size());
    uint32_t area = (uint32_t)e.name.size() + 1 + nameAreaPad;
    b.resize(b.size() + kEntryFixedSize + area, 0);
    uint8_t* r = b.data() + img.recordOffsets.back();
    writeLe32(r + kEntryNameAreaLength, area);
    writeLe32(r + kEntryDataLength, (uint32_t)e.data.size());
    memcpy(r + kEntryFixedSize, e.name.data(), e.name.size());
  }
  b.resize(b.size() + 4, 0); /* terminating record: its first word only */
  uint32_t tableLength = (uint32_t)b.size() - tableOffset;
  for (size_t i = 0; i < entries.size(); i++) {
    uint32_t dataOffset = (uint32_t)b.size();
    b.insert(b.end(), entries[i].data.begin(), entries[i].data.end());
    uint8_t* r = b.data() + img.recordOffsets[i];
    writeLe32(r + kEntryDataOffset, dataOffset);
    writeLe32(r + kEntryDataCrc,
              crcBlock(&t, (const uint8_t*)entries[i].data.data(), (uint32_t)entries[i].data.size(),
                       PackageSeed));
  }
  img.setField(kHeaderTableLength, tableLength);
  img.setField(kHeaderTableOffset, tableOffset);
  img.setField(kHeaderDataLimit, (uint32_t)b.size());
  img.reseal();
  return img;
}
