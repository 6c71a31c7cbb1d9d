#include "package/image_check.h"

#include <string.h>

#include "package/format.h"
#include "winapi/winapi.h"

int verifyHeaderFields(const CrcTable* table, const uint8_t* header, uint32_t imageSize) {
  if (imageSize < kImageHeaderSize) return 0;
  if (memcmp(header + kHeaderSignature, ZELVO_SIGNATURE, kSignatureLength) != 0) return 0;
  if (crcBlock(table, header + kHeaderCrcStart, kHeaderCrcLength, PackageSeed) !=
      readLe32(header + kHeaderCrc))
    return 0;
  uint32_t tableLength = readLe32(header + kHeaderTableLength);
  uint32_t tableOffset = readLe32(header + kHeaderTableOffset);
  if (tableOffset > imageSize || tableLength > imageSize - tableOffset) return 0;
  return readLe32(header + kHeaderDataLimit) <= imageSize;
}

int verifyImageHeader(const CrcTable* table, const uint8_t* image, uint32_t imageSize) {
  if (!verifyHeaderFields(table, image, imageSize)) return 0;
  uint32_t tableLength = readLe32(image + kHeaderTableLength);
  uint32_t tableOffset = readLe32(image + kHeaderTableOffset);
  return crcBlock(table, image + tableOffset, tableLength, PackageSeed) ==
         readLe32(image + kHeaderTableCrc);
}

uint32_t firstEntryOffset(const uint8_t* image) {
  return readLe32(image + kHeaderTableOffset);
}

int readEntryRecord(const uint8_t* image, uint32_t imageSize, uint32_t offset, EntryView* entry) {
  // Only 4 bytes are required here because the terminating record is a single word, which may be
  // the last in the image.
  if (offset > imageSize || imageSize - offset < 4) return -1;
  const uint8_t* record = image + offset;
  entry->nameAreaLength = readLe32(record + kEntryNameAreaLength);
  if (entry->nameAreaLength == 0) return 0;
  uint32_t room = imageSize - offset;
  if (room < kEntryFixedSize || entry->nameAreaLength > room - kEntryFixedSize) return -1;
  entry->dataCrc = readLe32(record + kEntryDataCrc);
  entry->dataLength = readLe32(record + kEntryDataLength);
  entry->dataOffset = readLe32(record + kEntryDataOffset);
  entry->name = (const char*)record + kEntryFixedSize;
  const void* nul = memchr(entry->name, 0, entry->nameAreaLength);
  if (!nul) return -1;
  entry->nameLength = (uint32_t)((const char*)nul - entry->name);
  // Cannot wrap, since the room test keeps it at or below imageSize. It grows by at least 25 each
  // time, so a walk over the records ends.
  entry->next = offset + kEntryFixedSize + entry->nameAreaLength;
  return 1;
}

static char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

/* The device names Windows opens whatever folder they appear in, with or
   without an extension, and with trailing blanks before it. The port
   numbers include the superscripts 1 to 3 of code page 1252. */
static int isReservedDeviceName(const char* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != '.') base++;
  while (base > 0 && component[base - 1] == ' ') base--;
  char name[5];
  // Only a base of 3 or 4 characters can match, so "COM10" passes. "nul .txt" is cut at the dot,
  // loses its blank and matches NUL.
  if (base == 3 || base == 4) {
    for (size_t i = 0; i < base; i++) name[i] = upper(component[i]);
    name[base] = '\0';
    if (base == 3)
      return !strcmp(name, "CON") || !strcmp(name, "PRN") || !strcmp(name, "AUX") ||
             !strcmp(name, "NUL");
    unsigned char port = (unsigned char)name[3];
    if ((!memcmp(name, "COM", 3) || !memcmp(name, "LPT", 3)) &&
        ((port >= '1' && port <= '9') || port == 0xB9 || (port | 1) == 0xB3))
      return 1;
  }
  return 0;
}

int isSafeEntryName(const char* name) {
  if (strchr(name, ':') || strchr(name, '/')) return 0;
  const char* component = name;
  for (;;) {
    size_t length = 0;
    while (component[length] && component[length] != '\\') length++;
    /* Empty components, and Windows drops a trailing dot or blank: "a.",
       "..", "SETUP.EXE " would all land on another name. */
    if (length == 0) return 0;
    char last = component[length - 1];
    if (last == '.' || last == ' ') return 0;
    if (isReservedDeviceName(component, length)) return 0;
    // After a trailing '\' the next pass finds an empty component and returns 0.
    if (!component[length]) return 1;
    component += length + 1;
  }
}


int isSafeConvertedName(const uint16_t* text, uint32_t count) {
  /* Characters past 0xFF are none of those the byte checks look for. */
  char narrow[kPathBufferSize];
  if (count == 0 || count >= kPathBufferSize) return 0;
  for (uint32_t i = 0; i < count; i++) narrow[i] = text[i] < 0x100 ? (char)text[i] : 0x7F;
  narrow[count] = '\0';
  return isSafeEntryName(narrow);
}

/* The checks before the data, on the name as converted. */
static int verifyConvertedPlace(const EntryView* entry, uint32_t targetFolderLength, uint32_t dataLimit,
                                const uint16_t* converted, uint32_t count) {
  if (!isSafeEntryName(entry->name) || !isSafeConvertedName(converted, count)) return 0;
  if (targetFolderLength + entry->nameLength > kPathBufferSize - 1) return 0;
  return entry->dataOffset <= dataLimit && entry->dataLength <= dataLimit - entry->dataOffset;
}

int verifyConvertedEntry(const CrcTable* table, const uint8_t* image, const EntryView* entry,
                         uint32_t targetFolderLength, const uint16_t* converted, uint32_t count) {
  return verifyConvertedPlace(entry, targetFolderLength, readLe32(image + kHeaderDataLimit), converted,
                              count) &&
         crcBlock(table, image + entry->dataOffset, entry->dataLength, PackageSeed) == entry->dataCrc;
}

int verifyEntryPlace(const EntryView* entry, uint32_t targetFolderLength, uint32_t dataLimit) {
  WCHAR wide[kPathBufferSize];
  int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, entry->name, (int)entry->nameLength,
                                  wide, kPathBufferSize);
  return verifyConvertedPlace(entry, targetFolderLength, dataLimit, (const uint16_t*)wide,
                              count > 0 ? (uint32_t)count : 0);
}

int verifyEntry(const CrcTable* table, const uint8_t* image, const EntryView* entry,
                uint32_t targetFolderLength) {
  return verifyEntryPlace(entry, targetFolderLength, readLe32(image + kHeaderDataLimit)) &&
         crcBlock(table, image + entry->dataOffset, entry->dataLength, PackageSeed) == entry->dataCrc;
}
