#include "package/payload_locator.h"

#include <string.h>

#include "package/format.h"

namespace {

/* Only the first page of an image is surely mapped before its own headers
   say how far they reach. */
const uint32_t kFirstPage = 4096;
const uint32_t kPeSignatureSize = 4;
const uint32_t kFileHeaderSize = 20;
const uint32_t kSectionHeaderSize = 40;
const uint32_t kMaxSections = 96;

uint16_t readLe16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

}  // namespace

int locatePayload(const uint8_t* base, PayloadView* view) {
  if (!base || base[0] != 'M' || base[1] != 'Z') return 0;
  uint32_t peOffset = readLe32(base + 0x3C);
  /* Signature, file header and the optional header up to SizeOfHeaders. */
  const uint32_t optionalNeeded = 64;
  if (peOffset < 0x40 || peOffset > kFirstPage - kPeSignatureSize - kFileHeaderSize - optionalNeeded)
    return 0;
  const uint8_t* pe = base + peOffset;
  if (memcmp(pe, "PE\0\0", 4) != 0) return 0;
  const uint8_t* fileHeader = pe + kPeSignatureSize;
  uint32_t sectionCount = readLe16(fileHeader + 2);
  uint32_t optionalSize = readLe16(fileHeader + 16);
  if (optionalSize < optionalNeeded || sectionCount > kMaxSections) return 0;
  const uint8_t* optional = fileHeader + kFileHeaderSize;
  uint32_t imageSize = readLe32(optional + 56);
  uint32_t headersSize = readLe32(optional + 60);
  if (headersSize > imageSize) return 0;
  uint32_t tableOffset = peOffset + kPeSignatureSize + kFileHeaderSize + optionalSize;
  /* No wrap: every term is far below 2^32. */
  if (tableOffset + sectionCount * kSectionHeaderSize > headersSize) return 0;

  static const char kName[8] = ZELVO_PAYLOAD_SECTION;
  for (uint32_t i = 0; i < sectionCount; i++) {
    const uint8_t* section = base + tableOffset + i * kSectionHeaderSize;
    if (memcmp(section, kName, 8) != 0) continue;
    uint32_t virtualSize = readLe32(section + 8);
    uint32_t virtualAddress = readLe32(section + 12);
    uint32_t rawSize = readLe32(section + 16);
    if (virtualAddress < headersSize || virtualAddress > imageSize ||
        virtualSize > imageSize - virtualAddress)
      return 0;
    /* Beyond its raw data a section holds only the loader's zero fill. */
    uint32_t holds = virtualSize < rawSize ? virtualSize : rawSize;
    if (holds < kDescriptorPayload) return 0;
    const uint8_t* descriptor = base + virtualAddress;
    uint32_t compressedSize = readLe32(descriptor + kDescriptorCompressedSize);
    if (compressedSize > holds - kDescriptorPayload) compressedSize = holds - kDescriptorPayload;
    view->payload = descriptor + kDescriptorPayload;
    view->compressedSize = compressedSize;
    view->unpackedSize = readLe32(descriptor + kDescriptorUnpackedSize);
    return 1;
  }
  return 0;
}
