/*
 * decode_fast.cpp - the fast decoding loop. It means exactly what the plain
 * loop in decode_loop.cpp means, step for step; the differences are only in
 * how the work is done:
 *  - the bit position, window position and remaining count live in locals
 *    and are written back around the rare calls that use the record
 *    (refill, flush, block header, the end);
 *  - the stream bits come from 64-bit big-endian loads at bytePos, kept in
 *    a register across steps while at least 51 of them (the most one step
 *    reads) are left. A load happens only at a step's start, where bytePos
 *    <= 8162 (the refill test comes first), so it touches bytes up to 8169,
 *    inside the buffer; after a refill or a block header it is redone;
 *  - codes are found by the same four comparisons, over the table's
 *    searchLimits, and ranked through rankBase;
 *  - the audio predictor's step is inlined;
 *  - a match of 8 bytes or more that does not wrap around the window end
 *    and whose source lies 8 or more bytes behind (or clear of) its
 *    destination is copied 8 bytes at a time.
 */
#include <string.h>

#include "unpack/audio_step.h"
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
   length, L = 1 + the count of limits[1 ... 14] at or below v. The same four
   comparisons as the plain search: the first two as branches, which the
   processor predicts well since the short codes carry most of the stream;
   the last two select between values loaded before v is known, so they add
   no load to the step's chain of dependent operations. */
template <uint32_t c0>
inline uint32_t lengthWithin(const uint32_t* a, uint32_t v) {
  uint32_t x0 = a[c0], x1 = a[c0 + 1], x2 = a[c0 + 2];
  uint32_t upper = x1 <= v;
  uint32_t c = c0 + 2 * upper;
  c += (upper ? x2 : x0) <= v;
  return c + 1;
}

inline uint32_t decodeFrom(const DecodeTable* t, uint64_t bits, uint32_t* length) {
  uint32_t v = (uint32_t)(bits >> 48) & 0xFFFE;
  const uint32_t* a = t->searchLimits;
  uint32_t L;
  if (a[7] > v) L = a[3] > v ? lengthWithin<0>(a, v) : lengthWithin<4>(a, v);
  else L = a[11] > v ? lengthWithin<8>(a, v) : lengthWithin<12>(a, v);
  *length = L;
  uint32_t index = (v >> (16 - L)) + t->rankBase[L];
  index = index < t->symbolCount ? index : 0;
  return t->symbols[index];
}

/* The byte-by-byte copy of a match, eight bytes at a time, for length >= 8
   with neither side wrapping, and either the source at least 8 bytes
   behind the destination or the two apart. Every chunk reads only bytes
   that are final: earlier output, or bytes this copy does not write. The
   last chunk ends exactly at the match's end (rewriting some bytes with the
   same values); nothing past the match is written, since the window
   positions ahead still hold the bytes that a match of distance close to
   1 MiB reads. */
inline void copyChunked(uint8_t* to, const uint8_t* from, uint32_t length) {
  uint64_t chunk;
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    memcpy(&chunk, from + i, 8);
    memcpy(to + i, &chunk, 8);
  }
  if (i < length) {
    memcpy(&chunk, from + length - 8, 8);
    memcpy(to + length - 8, &chunk, 8);
  }
}

}  // namespace

void decodeLoopFast(void) {
  Unpacker* u = &unpacker;
  uint8_t* const window = u->window;
  const uint8_t* const buffer = u->input.inputBuffer;
  uint32_t pos = u->unpackPos;
  int32_t remaining = u->remaining;
  uint32_t flushed = u->flushedPos;
  uint32_t audio = u->audioBlock;
  uint32_t channel = u->currentChannel;
  uint32_t channels = u->channels;
  int32_t cross = u->crossDelta;
  /* The stream position as one bit count, and the next `avail` stream bits
     left-aligned in `bits`; a step needs at most 51. */
  uint32_t bitPos = u->input.bytePos * 8 + u->input.bitOffset;
  uint64_t bits = 0;
  uint32_t avail = 0;

#define SAVE_STATE()                    \
  do {                                  \
    u->unpackPos = pos;                 \
    u->remaining = remaining;           \
    u->input.bytePos = bitPos >> 3;     \
    u->input.bitOffset = bitPos & 7;    \
    u->currentChannel = channel;        \
    u->crossDelta = cross;              \
  } while (0)
#define LOAD_STATE()                                           \
  do {                                                         \
    pos = u->unpackPos;                                        \
    remaining = u->remaining;                                  \
    bitPos = u->input.bytePos * 8 + u->input.bitOffset;        \
    avail = 0; /* the buffer or the position changed: reload */ \
    flushed = u->flushedPos;                                   \
    audio = u->audioBlock;                                     \
    channel = u->currentChannel;                               \
    channels = u->channels;                                    \
  } while (0)
#define CONSUME(n)   \
  do {               \
    bits <<= (n);    \
    avail -= (n);    \
    bitPos += (n);   \
  } while (0)

  while (remaining >= 0) {
    pos &= kWindowMask;
    /* refill before a step: bytePos > 8162 (51 bits follow) */
    if ((bitPos >> 3) > 8162) {
      SAVE_STATE();
      refillInput(0);
      LOAD_STATE();
    }
    if (((flushed - pos) & kWindowMask) < kFlushMargin && flushed != pos) {
      SAVE_STATE();
      flushWindow();
      flushed = u->flushedPos;
    }
    if (avail < 51) {
      uint32_t bytePos = bitPos >> 3;
      ZELVO_ENGINE_CHECK(bytePos + 8 <= kInputBufferSize);
      bits = loadBigEndian64(buffer + bytePos) << (bitPos & 7);
      avail = 64 - (bitPos & 7);
    }
    uint32_t n, m;

    if (audio) {
      uint32_t symbol = decodeFrom(&u->audioTables[channel], bits, &n);
      CONSUME(n);
      if (symbol == kAudioSymbolNewBlock) {
        if (!spendIdle(kHeaderMinBits)) break;
        SAVE_STATE();
        readBlockHeader();
        LOAD_STATE();
        continue;
      }
      window[pos] = audioStep(&u->audioChannels[channel], &cross, symbol);
      pos++; /* reduced at the next step's start */
      if (++channel == channels) channel = 0;
      remaining--;
      continue;
    }

    uint32_t symbol = decodeFrom(&u->literalTable, bits, &n);
    CONSUME(n);
    if (symbol < 256) {
      window[pos] = (uint8_t)symbol;
      pos++;
      remaining--;
      continue;
    }
    uint32_t length, distance;
    if (symbol >= kSymbolMatchFirst) {
      uint32_t L = symbol - kSymbolMatchFirst;
      m = lengthBits[L];
      length = lengthBases[L] + 3 + topBits(bits, m);
      CONSUME(m);
      uint32_t D = decodeFrom(&u->distanceTable, bits, &n);
      CONSUME(n);
      m = distanceBits[D];
      distance = distanceBases[D] + 1 + topBits(bits, m);
      CONSUME(m);
      length += farBonus(distance);
    } else if (symbol == kSymbolNewBlock) {
      if (!spendIdle(kHeaderMinBits)) break;
      SAVE_STATE();
      readBlockHeader();
      LOAD_STATE();
      continue;
    } else if (symbol == kSymbolRepeatLast) {
      length = u->lastLength;
      distance = u->lastDistance;
      if (length == 0 && !spendIdle(1)) break;
    } else if (symbol < kSymbolShortFirst) {
      distance = u->distanceHistory[(u->historyIndex - symbol) & 3];
      uint32_t L = decodeFrom(&u->repeatTable, bits, &n);
      CONSUME(n);
      m = lengthBits[L];
      length = lengthBases[L] + 2 + topBits(bits, m);
      CONSUME(m);
      length += farBonus(distance) + (distance >= kNearDistance);
    } else {
      uint32_t S = symbol - kSymbolShortFirst;
      m = shortBits[S];
      distance = shortBases[S] + 1 + topBits(bits, m);
      CONSUME(m);
      length = 2;
    }

    /* copyMatch */
    u->distanceHistory[u->historyIndex & 3] = distance;
    u->historyIndex++;
    u->lastDistance = distance;
    u->lastLength = length;
    u->matchLength = length;
    u->matchDistance = distance;
    remaining -= (int32_t)length;
    uint32_t from = (pos - distance) & kWindowMask;
    if (length >= 8 && pos + length <= kWindowSize && from + length <= kWindowSize &&
        ((from < pos && distance >= 8) || from >= pos + length)) {
      copyChunked(window + pos, window + from, length);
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
#undef CONSUME
}
