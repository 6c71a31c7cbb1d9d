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

const uint8_t* findImageSection(const uint8_t* base, const char* name, uint32_t* holds) {
  if (!base || base[0] != 'M' || base[1] != 'Z') return NULL;
  uint32_t peOffset = readLe32(base + 0x3C);
  /* Signature, file header and the optional header up to SizeOfHeaders. */
  const uint32_t optionalNeeded = 64;
  if (peOffset < 0x40 || peOffset > kFirstPage - kPeSignatureSize - kFileHeaderSize - optionalNeeded)
    return NULL;
  const uint8_t* pe = base + peOffset;
  if (memcmp(pe, "PE\0\0", 4) != 0) return NULL;
  const uint8_t* fileHeader = pe + kPeSignatureSize;
  uint32_t sectionCount = readLe16(fileHeader + 2);
  uint32_t optionalSize = readLe16(fileHeader + 16);
  if (optionalSize < optionalNeeded || sectionCount > kMaxSections) return NULL;
  const uint8_t* optional = fileHeader + kFileHeaderSize;
  uint32_t imageSize = readLe32(optional + 56);
  uint32_t headersSize = readLe32(optional + 60);
  if (headersSize > imageSize) return NULL;
  uint32_t tableOffset = peOffset + kPeSignatureSize + kFileHeaderSize + optionalSize;
  /* No wrap: every term is far below 2^32. */
  if (tableOffset + sectionCount * kSectionHeaderSize > headersSize) return NULL;

  for (uint32_t i = 0; i < sectionCount; i++) {
    const uint8_t* section = base + tableOffset + i * kSectionHeaderSize;
    if (memcmp(section, name, 8) != 0) continue;
    uint32_t virtualSize = readLe32(section + 8);
    uint32_t virtualAddress = readLe32(section + 12);
    uint32_t rawSize = readLe32(section + 16);
    if (virtualAddress < headersSize || virtualAddress > imageSize ||
        virtualSize > imageSize - virtualAddress)
      return NULL;
    /* Beyond its raw data a section holds only the loader's zero fill. */
    *holds = virtualSize < rawSize ? virtualSize : rawSize;
    return base + virtualAddress;
  }
  return NULL;
}

int locatePayload(const uint8_t* base, PayloadView* view) {
  static const char kName[8] = ZELVO_PAYLOAD_SECTION;
  uint32_t holds;
  const uint8_t* descriptor = findImageSection(base, kName, &holds);
  if (!descriptor || holds < kDescriptorPayload) return 0;
  uint32_t compressedSize = readLe32(descriptor + kDescriptorCompressedSize);
  if (compressedSize > holds - kDescriptorPayload) compressedSize = holds - kDescriptorPayload;
  view->payload = descriptor + kDescriptorPayload;
  view->compressedSize = compressedSize;
  view->unpackedSize = readLe32(descriptor + kDescriptorUnpackedSize);
  return 1;
}
