/*
 * stream_format.h - the symbol alphabet and constant tables of the
 * compressed stream, as the engine decodes them. The encoder keeps its own
 * copy so that the packer does not reach into the stub's sources; the round
 * trip tests through the engine keep the two in step.
 */
#pragma once

#include <stdint.h>

enum {
  kLiteralSymbols = 298,  /* literalTable */
  kDistanceSymbols = 48,  /* distanceTable */
  kRepeatSymbols = 28,    /* repeatTable */
  kAudioSymbols = 257,    /* one audioTable */
  kPreSymbols = 19,       /* preTable */

  kSymLastMatch = 256,    /* repeat lastLength at lastDistance */
  kSymHistory = 257,      /* 257..260: distanceHistory, newest first */
  kSymShort = 261,        /* 261..268: length 2, distances 1..256 */
  kSymNewBlock = 269,     /* a block header follows (normal blocks) */
  kSymMatch = 270,        /* 270..297: length code, then a distance code */
  kSymAudioNewBlock = 256,

  kNormalTableSize = 374, /* literal 0..297, distance 298..345, repeat 346..373 */
  kDistanceLengthsAt = 298,
  kRepeatLengthsAt = 346,
  kMaxTableSize = 1028,

  kMaxCodeBits = 15,
  kWindowSize = 1 << 20,
  kMaxMatch = 260,
};

static const uint8_t kLengthBases[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                          24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
static const uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                         2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
static const uint32_t kDistanceBases[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
static const uint8_t kDistanceBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                           7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                           15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
static const uint8_t kShortBases[8] = {0, 4, 8, 16, 32, 64, 128, 192};
static const uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

/* Bytes a decoded match gains from its distance: a 270..297 match gets one at
   0x2000 and one more at 0x40000; a history match also one at 0x101. */
static inline uint32_t matchBonus(uint32_t distance) {
  return (distance >= 0x2000u ? 1u : 0u) + (distance >= 0x40000u ? 1u : 0u);
}
static inline uint32_t historyBonus(uint32_t distance) {
  return matchBonus(distance) + (distance >= 0x101u ? 1u : 0u);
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
