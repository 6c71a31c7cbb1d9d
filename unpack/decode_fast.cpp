/*
 * decode_fast.cpp - the fast decoding loop. It means exactly what the plain
 * loop in decode_loop.cpp means, step for step; the differences are only in
 * how the work is done:
 *  - the bit position, window position and remaining count live in locals
 *    and are written back around the rare calls that use the record
 *    (refill, flush, block header, the end);
 *  - a step reads its bits from one 64-bit big-endian load at bytePos. A
 *    step starts at bytePos <= 8162 (the refill test comes first) and reads
 *    at most 51 bits, which the load's 57 bits past bitOffset cover; the
 *    load touches bytes up to 8169, inside the buffer;
 *  - codes are found by a four-step search without branches over the
 *    table's searchLimits, and ranked through rankBase;
 *  - a match that neither overlaps itself nor wraps around the window end
 *    is copied as one block. Bytes past the match are never touched: the
 *    window positions ahead of unpackPos still hold the bytes that a match
 *    of distance close to 1 MiB reads.
 */
#include <string.h>

#include "unpack/engine.h"

namespace {

inline uint64_t loadBigEndian64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v); /* both targets are little-endian */
}

/* The top n bits (n = 0 ... 16) of bits. */
inline uint32_t topBits(uint64_t bits, uint32_t n) {
  return (uint32_t)((bits >> 32) >> (32 - n));
}

/* decodeSymbol on the top 16 bits of bits; *length receives the code's
   length. */
inline uint32_t decodeFrom(const DecodeTable* t, uint64_t bits, uint32_t* length) {
  uint32_t v = (uint32_t)(bits >> 48) & 0xFFFE;
  const uint32_t* a = t->searchLimits;
  /* count of limits[1 ... 14] at or below v: the code's length minus one */
  uint32_t c = a[7] <= v ? 8 : 0;
  c += a[c + 3] <= v ? 4 : 0;
  c += a[c + 1] <= v ? 2 : 0;
  c += a[c] <= v ? 1 : 0;
  uint32_t L = c + 1;
  *length = L;
  uint32_t index = (v >> (16 - L)) + t->rankBase[L];
  index = index < t->symbolCount ? index : 0;
  return t->symbols[index];
}

}  // namespace

void decodeLoopFast(void) {
  Unpacker* u = &unpacker;
  uint8_t* const window = u->window;
  const uint8_t* const buffer = u->input.inputBuffer;
  uint32_t pos = u->unpackPos;
  int32_t remaining = u->remaining;
  uint32_t bytePos = u->input.bytePos;
  uint32_t bitOffset = u->input.bitOffset;
  uint32_t flushed = u->flushedPos;
  uint32_t audio = u->audioBlock;

#define SAVE_STATE()               \
  do {                             \
    u->unpackPos = pos;            \
    u->remaining = remaining;      \
    u->input.bytePos = bytePos;    \
    u->input.bitOffset = bitOffset; \
  } while (0)
#define LOAD_STATE()               \
  do {                             \
    pos = u->unpackPos;            \
    remaining = u->remaining;      \
    bytePos = u->input.bytePos;    \
    bitOffset = u->input.bitOffset; \
    flushed = u->flushedPos;       \
    audio = u->audioBlock;         \
  } while (0)

  while (remaining >= 0) {
    pos &= kWindowMask;
    /* refill before a step: bytePos > 8162 (51 bits follow) */
    if (bytePos > 8162) {
      SAVE_STATE();
      refillInput(0);
      LOAD_STATE();
    }
    if (((flushed - pos) & kWindowMask) < kFlushMargin && flushed != pos) {
      SAVE_STATE();
      flushWindow();
      flushed = u->flushedPos;
    }

    ZELVO_ENGINE_CHECK(bytePos + 8 <= kInputBufferSize);
    uint64_t bits = loadBigEndian64(buffer + bytePos) << bitOffset;
    uint32_t used, n;

    if (audio) {
      uint32_t symbol = decodeFrom(&u->audioTables[u->currentChannel], bits, &used);
      bitOffset += used;
      bytePos += bitOffset >> 3;
      bitOffset &= 7;
      if (symbol == kAudioSymbolNewBlock) {
        if (!spendIdle(kHeaderMinBits)) break;
        SAVE_STATE();
        readBlockHeader();
        LOAD_STATE();
        continue;
      }
      window[pos] = predictAudioByte(symbol);
      pos++; /* reduced at the next step's start */
      if (++u->currentChannel == u->channels) u->currentChannel = 0;
      remaining--;
      continue;
    }

    uint32_t symbol = decodeFrom(&u->literalTable, bits, &used);
    if (symbol < 256) {
      bitOffset += used;
      bytePos += bitOffset >> 3;
      bitOffset &= 7;
      window[pos] = (uint8_t)symbol;
      pos++;
      remaining--;
      continue;
    }
    bits <<= used;
    uint32_t length, distance;
    if (symbol >= kSymbolMatchFirst) {
      uint32_t L = symbol - kSymbolMatchFirst;
      n = lengthBits[L];
      length = lengthBases[L] + 3 + topBits(bits, n);
      bits <<= n;
      used += n;
      uint32_t D = decodeFrom(&u->distanceTable, bits, &n);
      bits <<= n;
      used += n;
      uint32_t m = distanceBits[D];
      distance = distanceBases[D] + 1 + topBits(bits, m);
      used += m;
      length += farBonus(distance);
    } else if (symbol == kSymbolNewBlock) {
      bitOffset += used;
      bytePos += bitOffset >> 3;
      bitOffset &= 7;
      if (!spendIdle(kHeaderMinBits)) break;
      SAVE_STATE();
      readBlockHeader();
      LOAD_STATE();
      continue;
    } else if (symbol == kSymbolRepeatLast) {
      length = u->lastLength;
      distance = u->lastDistance;
      if (length == 0 && !spendIdle(1)) {
        bitOffset += used;
        bytePos += bitOffset >> 3;
        bitOffset &= 7;
        break;
      }
    } else if (symbol < kSymbolShortFirst) {
      distance = u->distanceHistory[(u->historyIndex - symbol) & 3];
      uint32_t L = decodeFrom(&u->repeatTable, bits, &n);
      bits <<= n;
      used += n;
      uint32_t m = lengthBits[L];
      length = lengthBases[L] + 2 + topBits(bits, m);
      used += m;
      length += farBonus(distance) + (distance >= kNearDistance);
    } else {
      uint32_t S = symbol - kSymbolShortFirst;
      n = shortBits[S];
      distance = shortBases[S] + 1 + topBits(bits, n);
      used += n;
      length = 2;
    }
    bitOffset += used;
    bytePos += bitOffset >> 3;
    bitOffset &= 7;

    /* copyMatch */
    u->distanceHistory[u->historyIndex & 3] = distance;
    u->historyIndex++;
    u->lastDistance = distance;
    u->lastLength = length;
    u->matchLength = length;
    u->matchDistance = distance;
    remaining -= (int32_t)length;
    uint32_t from = (pos - distance) & kWindowMask;
    if (distance >= length && pos + length <= kWindowSize && from + length <= kWindowSize) {
      /* neither overlapping itself nor wrapping: one block */
      memmove(window + pos, window + from, length); /* distance near 1 MiB: source just ahead */
      pos = (pos + length) & kWindowMask;
    } else {
      for (uint32_t i = 0; i < length; i++) {
        window[pos] = window[(pos - distance) & kWindowMask];
        pos = (pos + 1) & kWindowMask;
      }
    }
  }
  SAVE_STATE();
#undef SAVE_STATE
#undef LOAD_STATE
}
