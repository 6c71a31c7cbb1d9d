/*
 * format_tables.h - the constant tables and symbol numbers of the compressed
 * stream, shared by the engine and the packer's encoder so both read the
 * format from one place.
 *
 * Code i of a table covers the values base + 0 ... base + 2^bits - 1; the
 * decoding loop adds its own offsets (3 for a length code of a match, 2 for
 * a length code of a history match, 1 for a distance) and the length
 * adjustments at distances 0x101, 0x2000 and 0x40000.
 */
#pragma once

#include <stdint.h>

enum {
  kInputBufferSize = 8192,
  kRefillKeep = 32,                      /* bytes carried to the front at a refill */
  kRefillRead = kInputBufferSize - kRefillKeep,
  kWindowSize = 0x100000,
  kWindowMask = kWindowSize - 1,
  kFlushMargin = 270,                    /* free window positions below which the loop flushes */
  kMaxMatchLength = 260,

  kPreSymbols = 19,
  kLiteralSymbols = 298,
  kDistanceSymbols = 48,
  kRepeatSymbols = 28,
  kAudioSymbols = 257,
  kMaxAudioChannels = 4,
  kMaxTableSymbols = 298,                /* the largest table */

  kNormalTableSize = kLiteralSymbols + kDistanceSymbols + kRepeatSymbols, /* 374 */
  kMaxLengths = kAudioSymbols * kMaxAudioChannels,                        /* 1028 */
  kLiteralLengthsAt = 0,
  kDistanceLengthsAt = kLiteralSymbols,                   /* 298 */
  kRepeatLengthsAt = kLiteralSymbols + kDistanceSymbols,  /* 346 */

  /* literalTable symbols */
  kSymbolRepeatLast = 256,
  kSymbolHistoryFirst = 257, /* 257 ... 260: one, two, three, four matches ago */
  kSymbolShortFirst = 261,   /* 261 ... 268: length 2, short distance */
  kSymbolNewBlock = 269,
  kSymbolMatchFirst = 270,   /* 270 ... 297: length code 0 ... 27 */
  /* audioTables symbol */
  kAudioSymbolNewBlock = 256,

  /* pre-code symbols */
  kPreRepeatPrevious = 16,   /* 2 extra bits, 3 ... 6 copies of the entry before */
  kPreZerosShort = 17,       /* 3 extra bits, 3 ... 10 zeros */
  kPreZerosLong = 18,        /* 7 extra bits, 11 ... 138 zeros */
};

static const uint8_t lengthBases[kRepeatSymbols] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,  14,  16,  20,
    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
static const uint8_t lengthBits[kRepeatSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                   2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
static const uint32_t distanceBases[kDistanceSymbols] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
static const uint8_t distanceBits[kDistanceSymbols] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
static const uint8_t shortBases[8] = {0, 4, 8, 16, 32, 64, 128, 192};
static const uint8_t shortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

/* Distances at which a match gets one byte more than its code says. */
enum {
  kLongDistance = 0x40000,  /* every match kind */
  kFarDistance = 0x2000,    /* every match kind */
  kNearDistance = 0x101,    /* history matches (257 ... 260) only */
};
