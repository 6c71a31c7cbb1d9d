/*
 * stream_format.h - the encoder's view of the compressed stream: the
 * engine's own tables and symbol numbers (unpack/format_tables.h, one source
 * for both sides), plus the code lookups and length rules an encoder needs.
 */
#pragma once

#include <stdint.h>

#include "unpack/format_tables.h"

enum {
  kSymLastMatch = kSymbolRepeatLast,   /* 256: lastLength at lastDistance */
  kSymHistory = kSymbolHistoryFirst,   /* 257..260: distanceHistory, newest first */
  kSymShort = kSymbolShortFirst,       /* 261..268: length 2, distances 1..256 */
  kSymNewBlock = kSymbolNewBlock,      /* 269: a block header follows */
  kSymMatch = kSymbolMatchFirst,       /* 270..297: length code, then a distance code */
  kSymAudioNewBlock = kAudioSymbolNewBlock,
  kMaxTableSize = kMaxLengths,
  kMaxCodeBits = 15,
  kMaxMatch = kMaxMatchLength,
};

/* Bytes a decoded match gains from its distance: a 270..297 match gets one at
   0x2000 and one more at 0x40000; a history match also one at 0x101. */
static inline uint32_t matchBonus(uint32_t distance) {
  return (distance >= (uint32_t)kFarDistance ? 1u : 0u) + (distance >= (uint32_t)kLongDistance ? 1u : 0u);
}
static inline uint32_t historyBonus(uint32_t distance) {
  return matchBonus(distance) + (distance >= (uint32_t)kNearDistance ? 1u : 0u);
}

static inline uint32_t floorLog2(uint32_t v) { return 31u - (uint32_t)__builtin_clz(v); }

/* Length code (0..27) for a coded length value v = 0..255 (length minus its
   offset and bonus): eight single codes, then four codes per power of two. */
static inline uint32_t lengthCode(uint32_t v) {
  if (v < 8) return v;
  uint32_t k = floorLog2(v);
  return 8 + 4 * (k - 3) + ((v >> (k - 2)) & 3);
}

/* Distance code (0..47) for v = distance - 1, 0..0xFFFFF: four single codes,
   two per power of two up to 2^17, then steps of 65536. */
static inline uint32_t distanceCode(uint32_t v) {
  if (v < 4) return v;
  if (v >= 131072) return 34 + ((v - 131072) >> 16);
  uint32_t k = floorLog2(v);
  return 2 * k + ((v >> (k - 1)) & 1);
}

/* Short match code (0..7) for v = distance - 1, 0..255. */
static inline uint32_t shortCode(uint32_t v) {
  if (v < 8) return v >> 2;
  if (v < 128) return floorLog2(v) - 1;
  return v < 192 ? 6 : 7;
}
