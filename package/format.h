/*
 * format.h - the on-disk and in-memory layout of a package, shared by the
 * stub and the packer so that the format has one source of truth.
 *
 * PayloadDescriptor: compressedSize (4), unpackedSize (4), payload.
 * PackageImage: a 52-byte ImageHeader, a run of EntryRecords ended by a word
 * of 0, and the files' data. Every multi-byte field is an unsigned 32-bit
 * little-endian word that need not be aligned, so fields are read through
 * readLe32 and never through a cast to a wider type.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "build_settings.h"

/* Start value of every package checksum and of the scrambler's key register. */
static const uint32_t PackageSeed = ZELVO_PACKAGE_SEED_VALUE;
/* Added to each stored payload word to give the key of the next word. */
static const uint32_t KeyAddend = ZELVO_KEY_ADDEND_VALUE;

/* PayloadDescriptor */
enum {
  kDescriptorCompressedSize = 0,
  kDescriptorUnpackedSize = 4,
  kDescriptorPayload = 8,
};

/* ImageHeader field offsets. */
enum {
  kHeaderCrc = 0,
  kHeaderSignature = 4,
  kHeaderTableLength = 32,
  kHeaderTableOffset = 36,
  kHeaderTableCrc = 40,
  kHeaderDataLimit = 44,
  kImageHeaderSize = 52,
  /* headerCrc covers offsets 4 to 51 */
  kHeaderCrcStart = 4,
  kHeaderCrcLength = 48,
};

/* The 21 characters and their NUL, compared as 22 bytes. */
#define ZELVO_SIGNATURE "(c) by Quillabrandoth"
enum { kSignatureLength = 22 };

/* EntryRecord field offsets: a fixed part of 24 bytes, then the name area. */
enum {
  kEntryNameAreaLength = 0,
  kEntryDataCrc = 4,
  kEntryDataLength = 8,
  kEntryDataOffset = 12,
  kEntryFixedSize = 24,
};

/* The product folder below the user's temporary folder. */
#define ZELVO_PRODUCT_FOLDER "Zelvo.40\\"
/* Caption of every message box. */
#define ZELVO_INSTALLER_TITLE "Zelvo! Installer"

/* Fixed buffer sizes of the stub. */
enum {
  kTargetFolderSize = 256,
  kPathBufferSize = 512,
  kStringBufferSize = 256,
  kMessageBufferSize = 1024,
};

/* The largest PackageImage the descriptor's 32-bit unpackedSize can give:
   4 GiB - 1 bytes. The packer refuses larger packages. */
static const uint32_t kMaxImageSize = 0xFFFFFFFFu;

/* The section that carries the PayloadDescriptor inside an installer. The
   packer appends it to the prebuilt stub; the stub finds it from its own
   mapped image headers. The section's virtual size is the descriptor's
   length (8 + compressedSize). */
#define ZELVO_PAYLOAD_SECTION ".zelvo"

/* On a little-endian machine one unaligned 4-byte copy is the word (the
   byte-wise forms do not all become one move, in the i686 build above all). */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
static inline uint32_t readLe32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

static inline void writeLe32(uint8_t* p, uint32_t v) {
  __builtin_memcpy(p, &v, 4);
}
#else
static inline uint32_t readLe32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void writeLe32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}
#endif
