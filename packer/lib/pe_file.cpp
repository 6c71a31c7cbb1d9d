#include "packer/lib/pe_file.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "package/format.h"
#include "package/options_record.h"

namespace zelvo {

namespace {

/* PE32 layout: offsets in the DOS header, the file header that follows
   "PE\0\0", the optional header and a section header. */
enum : uint32_t {
  kDosLfanew = 0x3C,
  kFileMachine = 0,
  kFileNumberOfSections = 2,
  kFileSizeOfOptionalHeader = 16,
  kFileHeaderSize = 20,
  kOptMagic = 0,
  kOptSizeOfInitializedData = 8,
  kOptSectionAlignment = 32,
  kOptFileAlignment = 36,
  kOptSizeOfImage = 56,
  kOptSizeOfHeaders = 60,
  kOptCheckSum = 64,
  kOptNumberOfRvaAndSizes = 92,
  kOptDataDirectories = 96,
  kDirResources = 2,
  kDirCertificate = 4,
  kDirBaseRelocations = 5,
  kSecName = 0,
  kSecVirtualSize = 8,
  kSecVirtualAddress = 12,
  kSecSizeOfRawData = 16,
  kSecPointerToRawData = 20,
  kSecCharacteristics = 36,
  kSectionHeaderSize = 40,
  kPe32Magic = 0x10B,
  kLoaderRawAlignment = 512,
  kScnInitializedData = 0x00000040,
  kScnMemRead = 0x40000000,
};

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

// The sum is made in 64 bits, so rounding up a value near 4 GiB does not wrap before the caller
// compares it with its limit. With v = 1000 and a = 512 it gives 1511 / 512 * 512 = 1024.
uint64_t alignUp(uint64_t v, uint32_t a) { return (v + a - 1) / a * a; }

/* The headers of a PE32 file, located and checked against its size. */
struct PeView {
  // Borrowed: the view holds a pointer into the caller's bytes and is good only while they stay
  // where they are. The offsets below outlive a move of the bytes.
  const uint8_t* file;
  size_t size;
  size_t fileHeader;     /* after "PE\0\0" */
  size_t optional;       /* optional header */
  size_t sections;       /* first section header */
  uint32_t sectionCount;
  uint32_t sizeOfOptional;
  uint32_t dirCount;
  uint32_t fileAlignment, sectionAlignment, sizeOfHeaders;
};

// Goes from header to header, and each check makes the next read possible: the size covers the DOS
// header before lfanew is read, and the room after lfanew covers the signature and file header
// before their fields are. On false, *v is only partly filled.
bool parse(const uint8_t* file, size_t size, PeView* v, std::string* err) {
  v->file = file;
  v->size = size;
  if (size < 0x40 || file[0] != 'M' || file[1] != 'Z') {
    *err = "not a Windows executable (no MZ header)";
    return false;
  }
  uint32_t lfanew = readLe32(file + kDosLfanew);
  // lfanew is compared with size first, so that the subtraction cannot wrap.
  if (lfanew > size || size - lfanew < 4 + kFileHeaderSize || memcmp(file + lfanew, "PE\0\0", 4) != 0) {
    *err = "not a Windows executable (no PE header)";
    return false;
  }
  v->fileHeader = lfanew + 4;
  const uint8_t* fh = file + v->fileHeader;
  v->sectionCount = le16(fh + kFileNumberOfSections);
  v->sizeOfOptional = le16(fh + kFileSizeOfOptionalHeader);
  v->optional = v->fileHeader + kFileHeaderSize;
  // The fields read below all lie before kOptDataDirectories, so an optional header of at least
  // that size holds them.
  if (v->sizeOfOptional < kOptDataDirectories || size - v->optional < v->sizeOfOptional ||
      le16(file + v->optional + kOptMagic) != kPe32Magic) {
    *err = "not a 32-bit Windows executable (PE32)";
    return false;
  }
  const uint8_t* opt = file + v->optional;
  v->dirCount = readLe32(opt + kOptNumberOfRvaAndSizes);
  // Keeps a directory lookup below dirCount inside the optional header. The usual 224 bytes leave
  // (224 - 96) / 8 = 16 directories.
  if (v->dirCount > (v->sizeOfOptional - kOptDataDirectories) / 8) {
    *err = "damaged PE header (data directories pass the optional header)";
    return false;
  }
  v->fileAlignment = readLe32(opt + kOptFileAlignment);
  v->sectionAlignment = readLe32(opt + kOptSectionAlignment);
  v->sizeOfHeaders = readLe32(opt + kOptSizeOfHeaders);
  v->sections = v->optional + v->sizeOfOptional;
  if ((uint64_t)v->sections + (uint64_t)v->sectionCount * kSectionHeaderSize > size) {
    *err = "damaged PE header (section table passes the end of the file)";
    return false;
  }
  return true;
}

// Reads the size half of the certificate directory, at 96 + 8 * 4 + 4 = 132 in the optional
// header. A file with too few directories to have that entry counts as unsigned.
uint32_t certificateSize(const PeView& v) {
  if (v.dirCount <= kDirCertificate) return 0;
  return readLe32(v.file + v.optional + kOptDataDirectories + 8 * kDirCertificate + 4);
}

const uint8_t* sectionHeader(const PeView& v, uint32_t i) {
  return v.file + v.sections + (size_t)i * kSectionHeaderSize;
}

// A section name fills 8 bytes, padded with zeros and without a terminator when it uses all of
// them, so the whole field is compared. name must be at most 8 characters long, or the copy passes
// padded.
bool isSectionNamed(const uint8_t* header, const char* name) {
  char padded[8] = {0};
  memcpy(padded, name, strlen(name));
  return memcmp(header + kSecName, padded, 8) == 0;
}

bool isPayloadSection(const uint8_t* header) { return isSectionNamed(header, ZELVO_PAYLOAD_SECTION); }

/* The one section called name: 1 found, 0 none, -1 more than one. */
int findSection(const PeView& v, const char* name, const uint8_t** found) {
  *found = nullptr;
  for (uint32_t i = 0; i < v.sectionCount; i++) {
    const uint8_t* s = sectionHeader(v, i);
    if (!isSectionNamed(s, name)) continue;
    // *found still points to the first match when -1 is returned; callers go by the return value.
    if (*found) return -1;
    *found = s;
  }
  return *found ? 1 : 0;
}

/* Appends a section holding content to the file that v describes: its
   header after the last one (the room there must be free), its raw data at
   the next file-alignment boundary at the file's end, padded with zeros to
   that alignment, its virtual address after every other section's;
   SizeOfImage, SizeOfInitializedData and the checksum follow. */
bool appendSection(const PeView& v, const char* name, std::vector<uint8_t> content,
                   std::vector<uint8_t>* out, std::string* err) {
  uint64_t firstRaw = v.size, virtualEnd = 0;
  for (uint32_t i = 0; i < v.sectionCount; i++) {
    const uint8_t* s = sectionHeader(v, i);
    uint32_t raw = readLe32(s + kSecSizeOfRawData), pointer = readLe32(s + kSecPointerToRawData);
    // A section without raw data occupies no place in the file, so its pointer says nothing about
    // where the headers must end.
    if (raw && pointer < firstRaw) firstRaw = pointer;
    uint64_t vsize = readLe32(s + kSecVirtualSize);
    // The larger of the two sizes is taken, so the new section starts behind the other sections
    // whichever of their sizes is the greater.
    if (vsize < raw) vsize = raw;
    uint64_t end = (uint64_t)readLe32(s + kSecVirtualAddress) + vsize;
    if (end > virtualEnd) virtualEnd = end;
  }
  uint64_t newHeader = v.sections + (uint64_t)v.sectionCount * kSectionHeaderSize;
  // firstRaw is at most the file's size, so this also keeps the scan below inside the file.
  if (newHeader + kSectionHeaderSize > v.sizeOfHeaders || newHeader + kSectionHeaderSize > firstRaw) {
    *err = "the stub's headers have no room for another section header";
    return false;
  }
  for (uint64_t i = newHeader; i < newHeader + kSectionHeaderSize; i++) {
    // Bytes that are not zero may be data some tool keeps behind the section table, so they are
    // not overwritten.
    if (v.file[i]) {
      *err = "the stub's headers have no free room for another section header";
      return false;
    }
  }
  uint64_t rawPointer = alignUp(v.size, v.fileAlignment);
  uint64_t rawSize = alignUp(content.size(), v.fileAlignment);
  uint64_t virtualAddress = alignUp(virtualEnd, v.sectionAlignment);
  uint64_t sizeOfImage = alignUp(virtualAddress + content.size(), v.sectionAlignment);
  // Past this check the offsets and sizes fit the 32-bit header fields they are cast to below. It
  // is also the last refusal, so *out is unchanged whenever false is returned.
  if (rawPointer + rawSize > 0xFFFFFFFFu || sizeOfImage > 0x80000000u) {
    *err = "the package is too large for a 32-bit executable";
    return false;
  }

  /* A large package is never held twice: a section appended to *out itself
     grows it, and otherwise the file is made in the content's own memory,
     the stub's bytes put in front of it (both in place when the capacity
     allows). */
  const uint32_t contentSize = (uint32_t)content.size();
  std::vector<uint8_t> file;
  // This is the case of recordCodePage, where the view points into *out itself. Once file is
  // resized v.file may dangle, so from here on only the view's offsets are used.
  if (out->data() == v.file && out->size() == v.size) {
    file.swap(*out);
    file.resize(rawPointer, 0);
    file.insert(file.end(), content.begin(), content.end());
  } else {
    file = std::move(content);
    // Moves the content up to rawPointer. The stub's bytes then cover the first v.size zeros, and
    // those left over are the padding up to the file alignment.
    file.insert(file.begin(), rawPointer, 0);
    memcpy(file.data(), v.file, v.size);
  }
  file.resize(rawPointer + rawSize, 0);

  uint8_t* s = file.data() + newHeader;
  // The slot was found to be all zeros, so a shorter name is already padded and the header fields
  // not written here stay zero.
  memcpy(s + kSecName, name, strlen(name));
  writeLe32(s + kSecVirtualSize, contentSize);
  writeLe32(s + kSecVirtualAddress, (uint32_t)virtualAddress);
  writeLe32(s + kSecSizeOfRawData, (uint32_t)rawSize);
  writeLe32(s + kSecPointerToRawData, (uint32_t)rawPointer);
  writeLe32(s + kSecCharacteristics, kScnInitializedData | kScnMemRead);
  putLe16(file.data() + v.fileHeader + kFileNumberOfSections, (uint16_t)(v.sectionCount + 1));
  uint8_t* opt = file.data() + v.optional;
  writeLe32(opt + kOptSizeOfImage, (uint32_t)sizeOfImage);
  writeLe32(opt + kOptSizeOfInitializedData, readLe32(opt + kOptSizeOfInitializedData) + (uint32_t)rawSize);
  // Comes last because the sum covers the header fields and section written above.
  writeLe32(opt + kOptCheckSum, peChecksum(file.data(), file.size(), v.optional + kOptCheckSum));
  out->swap(file);
  return true;
}

bool isPowerOfTwo(uint32_t x) { return x && !(x & (x - 1)); }

/* Data directory i: its address and size, zero when the header has none. */
uint32_t directoryRva(const PeView& v, uint32_t i) {
  return i < v.dirCount ? readLe32(v.file + v.optional + kOptDataDirectories + 8 * i) : 0;
}
uint32_t directorySize(const PeView& v, uint32_t i) {
  return i < v.dirCount ? readLe32(v.file + v.optional + kOptDataDirectories + 8 * i + 4) : 0;
}

/* The file bytes of [rva, rva + size), when one section's raw data holds
   them. */
const uint8_t* bytesAt(const PeView& v, uint32_t rva, uint32_t size) {
  for (uint32_t i = 0; i < v.sectionCount; i++) {
    const uint8_t* s = sectionHeader(v, i);
    uint32_t va = readLe32(s + kSecVirtualAddress), raw = readLe32(s + kSecSizeOfRawData);
    uint32_t pointer = readLe32(s + kSecPointerToRawData);
    if (rva < va || rva - va >= raw || raw - (rva - va) < size) continue;
    if (pointer > v.size || v.size - pointer < raw) return nullptr;
    return v.file + pointer + (rva - va);
  }
  return nullptr;
}

/* Checks that the stub allows its resource section to be rewritten: the
   directory starts that section, and every section after it holds only the
   base relocations, which nothing but their directory entry addresses. */
bool resourceSectionReplaceable(const PeView& v, uint32_t* index, std::string* err) {
  uint32_t rva = directoryRva(v, kDirResources);
  *index = v.sectionCount;
  for (uint32_t i = 0; i < v.sectionCount; i++)
    if (directorySize(v, kDirResources) && readLe32(sectionHeader(v, i) + kSecVirtualAddress) == rva) *index = i;
  if (*index == v.sectionCount) {
    *err = "the stub has no resource section of its own";
    return false;
  }
  uint64_t rawEnd = 0;
  for (uint32_t i = 0; i < v.sectionCount; i++) {
    const uint8_t* s = sectionHeader(v, i);
    uint32_t raw = readLe32(s + kSecSizeOfRawData), pointer = readLe32(s + kSecPointerToRawData);
    if (i && readLe32(s + kSecVirtualAddress) <= readLe32(sectionHeader(v, i - 1) + kSecVirtualAddress)) {
      *err = "the stub's sections are not in address order";
      return false;
    }
    if (raw && (pointer < rawEnd || (uint64_t)pointer + raw > v.size)) {
      *err = "the stub's sections' data are not in file order";
      return false;
    }
    if (raw) rawEnd = (uint64_t)pointer + raw;
    if (i > *index && readLe32(s + kSecVirtualAddress) != directoryRva(v, kDirBaseRelocations)) {
      *err = "the stub has sections after its resources; only the base relocations may follow them";
      return false;
    }
  }
  if (rawEnd != v.size) {
    *err = "the stub has data after its last section";
    return false;
  }
  /* No other directory may point into the sections that move. */
  uint32_t movingFrom = readLe32(sectionHeader(v, *index) + kSecVirtualAddress);
  for (uint32_t d = 0; d < v.dirCount; d++) {
    if (d == kDirResources || d == kDirBaseRelocations || d == kDirCertificate) continue;
    if (directorySize(v, d) && directoryRva(v, d) >= movingFrom) {
      *err = "the stub's headers point into its resource section";
      return false;
    }
  }
  return true;
}

}  // namespace

bool readResources(const uint8_t* file, size_t size, ResourceTree* tree, std::string* err) {
  PeView v;
  if (!parse(file, size, &v, err)) return false;
  uint32_t rva = directoryRva(v, kDirResources);
  if (!directorySize(v, kDirResources)) {
    *err = "the program has no resources";
    return false;
  }
  /* The directory and everything it points to within its section. */
  const uint8_t* start = nullptr;
  uint32_t length = 0;
  for (uint32_t i = 0; i < v.sectionCount && !start; i++) {
    const uint8_t* s = sectionHeader(v, i);
    uint32_t va = readLe32(s + kSecVirtualAddress), raw = readLe32(s + kSecSizeOfRawData);
    if (rva >= va && rva - va < raw) {
      length = raw - (rva - va);
      start = bytesAt(v, rva, length);
    }
  }
  if (!start) {
    *err = "damaged resources: the directory lies outside the file";
    return false;
  }
  return parseResources(start, length, rva, [&](uint32_t at, uint32_t n) { return bytesAt(v, at, n); }, tree,
                        err);
}

bool replaceResources(const std::vector<uint8_t>& stub, const ResourceTree& tree, std::vector<uint8_t>* out,
                      std::string* err) {
  PeView v;
  if (!parse(stub.data(), stub.size(), &v, err)) return false;
  const uint8_t* found;
  if (certificateSize(v) != 0 || findSection(v, ZELVO_PAYLOAD_SECTION, &found) != 0) {
    *err = "the stub is signed or carries a package already; give the stub itself";
    return false;
  }
  uint32_t r;
  if (!isPowerOfTwo(v.fileAlignment) || !isPowerOfTwo(v.sectionAlignment) ||
      !resourceSectionReplaceable(v, &r, err))
    return false;

  const uint8_t* header = sectionHeader(v, r);
  const uint32_t rsrcVa = readLe32(header + kSecVirtualAddress);
  const uint32_t oldRaw = readLe32(header + kSecSizeOfRawData);
  std::vector<uint8_t> resources = buildResources(tree, rsrcVa);
  const uint64_t newRaw = alignUp(resources.size(), v.fileAlignment);
  const size_t rsrcPointer = readLe32(header + kSecPointerToRawData);

  std::vector<uint8_t> file(stub.begin(), stub.begin() + (std::ptrdiff_t)rsrcPointer);
  file.insert(file.end(), resources.begin(), resources.end());
  file.resize(rsrcPointer + newRaw, 0);
  uint64_t nextVa = alignUp((uint64_t)rsrcVa + resources.size(), v.sectionAlignment);
  uint32_t relocationsMoveBy = 0;
  std::vector<std::pair<uint32_t, uint32_t>> moved; /* new address and raw pointer of each section after */
  for (uint32_t i = r + 1; i < v.sectionCount; i++) {
    const uint8_t* s = sectionHeader(v, i);
    uint32_t va = readLe32(s + kSecVirtualAddress), raw = readLe32(s + kSecSizeOfRawData);
    uint32_t pointer = readLe32(s + kSecPointerToRawData);
    uint64_t vsize = std::max(readLe32(s + kSecVirtualSize), raw);
    relocationsMoveBy = (uint32_t)(nextVa - va);
    moved.push_back({(uint32_t)nextVa, raw ? (uint32_t)file.size() : 0});
    file.insert(file.end(), stub.begin() + pointer, stub.begin() + pointer + raw);
    file.resize(alignUp(file.size(), v.fileAlignment), 0);
    nextVa = alignUp(nextVa + vsize, v.sectionAlignment);
  }
  if (file.size() > 0xFFFFFFFFu || nextVa > 0x80000000u) {
    *err = "the resources are too large for a 32-bit executable";
    return false;
  }

  uint8_t* s = file.data() + (header - stub.data());
  writeLe32(s + kSecVirtualSize, (uint32_t)resources.size());
  writeLe32(s + kSecSizeOfRawData, (uint32_t)newRaw);
  for (uint32_t i = r + 1; i < v.sectionCount; i++) {
    uint8_t* h = file.data() + (sectionHeader(v, i) - stub.data());
    writeLe32(h + kSecVirtualAddress, moved[i - r - 1].first);
    writeLe32(h + kSecPointerToRawData, moved[i - r - 1].second);
  }
  uint8_t* opt = file.data() + v.optional;
  writeLe32(opt + kOptDataDirectories + 8 * kDirResources + 4, (uint32_t)resources.size());
  if (directorySize(v, kDirBaseRelocations))
    writeLe32(opt + kOptDataDirectories + 8 * kDirBaseRelocations,
              directoryRva(v, kDirBaseRelocations) + relocationsMoveBy);
  writeLe32(opt + kOptSizeOfImage, (uint32_t)nextVa);
  if (readLe32(s + kSecCharacteristics) & kScnInitializedData)
    writeLe32(opt + kOptSizeOfInitializedData,
              readLe32(opt + kOptSizeOfInitializedData) - oldRaw + (uint32_t)newRaw);
  writeLe32(opt + kOptCheckSum, peChecksum(file.data(), file.size(), v.optional + kOptCheckSum));
  out->swap(file);
  return true;
}

uint32_t peChecksum(const uint8_t* file, size_t size, size_t checksumOffset) {
  /* Adding with the carry folded back after every word gives the sum of
     all words modulo 0xFFFF, 0xFFFF standing for a non-zero multiple; so
     the words are summed plainly, four lanes of a 64-bit load at a time,
     and folded once. */
  uint64_t total = 0;
  size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t kLanes = 0x0000FFFF0000FFFFull;
  while (size - i >= 8) {
    /* 32-bit lanes: at most 2^15 words of 0xFFFF each before they are added up */
    size_t end = i + std::min<size_t>((size - i) & ~(size_t)7, (size_t)8 << 15);
    uint64_t even = 0, odd = 0;
    for (; i < end; i += 8) {
      uint64_t x;
      memcpy(&x, file + i, 8);
      even += x & kLanes;
      odd += (x >> 16) & kLanes;
    }
    total += (even & 0xFFFFFFFFu) + (even >> 32) + (odd & 0xFFFFFFFFu) + (odd >> 32);
  }
#endif
  for (; i < size; i += 2) total += file[i] | (i + 1 < size ? file[i + 1] << 8 : 0);
  /* the checksum field itself counts as zero */
  for (size_t at : {checksumOffset, checksumOffset + 2})
    if (at % 2 == 0 && at < size) total -= file[at] | (at + 1 < size ? file[at + 1] << 8 : 0);
  uint64_t sum = total == 0 ? 0 : (total - 1) % 0xFFFF + 1;
  return (uint32_t)(sum + size);
}

bool embedDescriptor(const std::vector<uint8_t>& stub, std::vector<uint8_t> descriptor,
                     std::vector<uint8_t>* installer, std::string* err) {
  PeView v;
  if (!parse(stub.data(), stub.size(), &v, err)) return false;
  // A signature covers the file's content, so a section added afterwards would make it invalid.
  if (certificateSize(v) != 0) {
    *err = "the stub is signed; embed the package first and sign the installer afterwards";
    return false;
  }
  if (!isPowerOfTwo(v.fileAlignment) || !isPowerOfTwo(v.sectionAlignment) ||
      (v.fileAlignment < 512 && v.fileAlignment != v.sectionAlignment)) {
    *err = "the stub's PE header has unusable alignments";
    return false;
  }
  // A second payload section would make findDescriptor refuse the result as damaged.
  for (uint32_t i = 0; i < v.sectionCount; i++) {
    if (isPayloadSection(sectionHeader(v, i))) {
      *err = "the stub already carries a package (it is an installer, not the stub)";
      return false;
    }
  }
  return appendSection(v, ZELVO_PAYLOAD_SECTION, std::move(descriptor), installer, err);
}

bool findDescriptor(const uint8_t* file, size_t size, size_t* offset, size_t* length,
                    std::string* err) {
  PeView v;
  std::string why;
  if (!parse(file, size, &v, &why)) {
    *err = "not an installer: " + why;
    return false;
  }
  const uint8_t* found;
  int sections = findSection(v, ZELVO_PAYLOAD_SECTION, &found);
  if (sections < 0) {
    *err = "damaged installer: more than one package section";
    return false;
  }
  if (sections == 0) {
    *err = "not an installer made by zelvo pack: no " ZELVO_PAYLOAD_SECTION " section";
    return false;
  }
  uint32_t vsize = readLe32(found + kSecVirtualSize), raw = readLe32(found + kSecSizeOfRawData);
  uint32_t pointer = readLe32(found + kSecPointerToRawData);
  // Testing pointer first keeps size - pointer from wrapping.
  if (pointer > size || raw > size - pointer) {
    *err = "damaged or truncated installer: the package section passes the end of the file";
    return false;
  }
  /* Windows maps a section's raw data from its pointer rounded down to 512;
     read from anywhere else, the file would show another package than the
     one the stub unpacks. zelvo pack never writes such a pointer. */
  if (pointer % kLoaderRawAlignment != 0) {
    *err = "not an installer made by zelvo pack: the package section's raw data pointer is not a "
           "multiple of 512";
    return false;
  }
  // The virtual size is the content's exact length and the raw size is that length rounded up, so
  // appendSection never makes vsize the larger. The lower bound also keeps the subtraction below
  // from wrapping.
  if (vsize < kDescriptorPayload || vsize > raw) {
    *err = "damaged installer: the package section's sizes do not agree";
    return false;
  }
  uint32_t compressedSize = readLe32(file + pointer + kDescriptorCompressedSize);
  if (compressedSize > vsize - kDescriptorPayload) {
    *err = "damaged installer: the payload is larger than its section";
    return false;
  }
  *offset = pointer;
  *length = vsize;
  return true;
}

namespace {

/* Adds a record section of ours to an installer that has its payload and no
   such record yet. */
bool appendRecord(std::vector<uint8_t>* installer, const char* name, const std::vector<uint8_t>& record,
                  const char* alreadyThere, std::string* err) {
  PeView v;
  if (!parse(installer->data(), installer->size(), &v, err)) return false;
  const uint8_t* found;
  if (findSection(v, ZELVO_PAYLOAD_SECTION, &found) != 1) {
    *err = "not an installer: no single " ZELVO_PAYLOAD_SECTION " section";
    return false;
  }
  if (findSection(v, name, &found) != 0) {
    *err = alreadyThere;
    return false;
  }
  return appendSection(v, name, record, installer, err);
}

/* The bytes of the one record section called name, at least minSize of them:
   1 found, 0 none, -1 damaged (err says which record, as what). */
int findRecord(const uint8_t* file, size_t size, const char* name, const char* what, uint32_t minSize,
               const uint8_t** data, uint32_t* length, std::string* err) {
  PeView v;
  if (!parse(file, size, &v, err)) return -1;
  const uint8_t* found;
  int sections = findSection(v, name, &found);
  if (sections == 0) return 0;
  if (sections < 0) {
    *err = std::string("damaged installer: more than one ") + what;
    return -1;
  }
  uint32_t vsize = readLe32(found + kSecVirtualSize), raw = readLe32(found + kSecSizeOfRawData);
  uint32_t pointer = readLe32(found + kSecPointerToRawData);
  if (vsize < minSize || vsize > raw || pointer > size || raw > size - pointer) {
    *err = std::string("damaged or truncated installer: the ") + what + " does not fit its section";
    return -1;
  }
  *data = file + pointer;
  *length = vsize;
  return 1;
}

}  // namespace

bool recordCodePage(std::vector<uint8_t>* installer, uint32_t codePage, std::string* err) {
  std::vector<uint8_t> record(kCodePageRecordSize, 0);
  writeLe32(record.data(), codePage);
  return appendRecord(installer, ZELVO_CODEPAGE_SECTION, record, "the installer already records its code page", err);
}

int readCodePageRecord(const uint8_t* file, size_t size, uint32_t* codePage, std::string* err) {
  const uint8_t* data;
  uint32_t length;
  int found = findRecord(file, size, ZELVO_CODEPAGE_SECTION, "code page record", kCodePageRecordSize, &data, &length,
                         err);
  if (found == 1) *codePage = readLe32(data);
  return found;
}

bool recordRunOptions(std::vector<uint8_t>* installer, const std::vector<uint8_t>& record, std::string* err) {
  return appendRecord(installer, ZELVO_OPTIONS_SECTION, record, "the installer already records options", err);
}

int readRunOptionsRecord(const uint8_t* file, size_t size, std::vector<uint8_t>* record, std::string* err) {
  const uint8_t* data;
  uint32_t length;
  int found = findRecord(file, size, ZELVO_OPTIONS_SECTION, "options record", 0, &data, &length, err);
  if (found == 1) record->assign(data, data + length);
  return found;
}

}  // namespace zelvo
