/*
 * block_header.cpp - block headers: the block kind, the keep bit, the
 * pre-code and the code lengths it sends as changes against the previous
 * header's lengths or as runs.
 *
 * previousLengths is a plain run of 1,028 entries: entry j is the base for
 * entry j of the next header whatever the two blocks' kinds. A header sets
 * the first tableSize entries (374 for a normal block, 257 x channels for an
 * audio block); runs are cut at tableSize. It writes them in place: entry j
 * is read as the base just before it is set, and a repeat reads the entry
 * before, which is new already, so the result is that of lengths assembled
 * apart and copied over previousLengths.
 */
#include <string.h>

#include "unpack/engine.h"

namespace {

/* The header's bits: the bit position in a register instead of the
   record's two fields (which every length byte stored would otherwise make
   the compiler write back and read again), 32 stream bits per load. A load
   at byte p reads p ... p + 3; the refill points keep p at or below 8187.
   Under the fast loop code-length symbols come from preTable's fast entries
   where the code is short enough (they give the search's answer, see
   prefix_codes.cpp); under the plain loop from the search alone, so that
   the fuzz target's comparison of the loops covers headers too. */
struct HeaderBits {
  const uint8_t* buffer = unpacker.input.inputBuffer;
  uint32_t pos = unpacker.input.bytePos * 8 + unpacker.input.bitOffset;
  uint32_t after = 0; /* the bits after the last code-length symbol, left-aligned */

  /* at least 25 stream bits from pos on, left-aligned */
  uint32_t word(void) {
    ZELVO_ENGINE_CHECK((pos >> 3) + 4 <= kInputBufferSize);
    uint32_t v;
    memcpy(&v, buffer + (pos >> 3), 4);
    return __builtin_bswap32(v) << (pos & 7); /* both targets are little-endian */
  }
  uint32_t read(uint32_t n) { /* n = 1 ... 16 */
    uint32_t v = word() >> (32 - n);
    pos += n;
    return v;
  }
  void refillAbove(uint32_t lastPos) {
    if ((pos >> 3) <= lastPos) return;
    store();
    refillInput(0);
    pos = unpacker.input.bytePos * 8 + unpacker.input.bitOffset;
  }
  uint32_t lengthSymbol(const DecodeTable* preTable) {
    uint32_t w = word();
    uint32_t entry = preTable->fast[w >> (32 - kFastBits)], length, symbol;
    if (entry && !plainLoopChosen) {
      length = entry & 15;
      symbol = entry >> 4;
    } else {
      symbol = findCode(preTable, w >> 16, &length);
    }
    pos += length;
    after = w << length; /* 25 - 15 bits at least: enough for 7 extra bits */
    return symbol;
  }
  uint32_t extra(uint32_t n) { /* the n = 2 ... 7 bits right after a code-length symbol */
    pos += n;
    return after >> (32 - n);
  }
  void store(void) {
    unpacker.input.bytePos = pos >> 3;
    unpacker.input.bitOffset = pos & 7;
  }
};

}  // namespace

void readBlockHeader(void) {
  Unpacker* u = &unpacker;
  /* refill at the header's start: bytePos > 8167 (80 bits follow untested) */
  if (u->input.bytePos > 8167) refillInput(0);
  HeaderBits bits;
  uint32_t h = bits.word() >> 16;
  u->audioBlock = (h >> 15) & 1;
  if (!(h & 0x4000)) memset(u->previousLengths, 0, sizeof u->previousLengths); /* keep bit */
  bits.pos += 2;
  uint32_t tableSize;
  if (u->audioBlock) {
    u->channels = ((h >> 12) & 3) + 1;
    /* the channel cycle carries on unless the new count is not above it */
    if (u->currentChannel >= u->channels) u->currentChannel = 0;
    bits.pos += 2;
    tableSize = kAudioSymbols * u->channels;
  } else {
    tableSize = kNormalTableSize;
  }

  uint8_t preLengths[kPreSymbols];
  for (uint32_t i = 0; i < kPreSymbols; i++) preLengths[i] = (uint8_t)bits.read(4);
  buildDecodeTable(preLengths, &u->preTable, kPreSymbols);

  uint8_t* lengths = u->previousLengths;
  uint32_t j = 0;
  while (j < tableSize) {
    /* refill before each code-length symbol: bytePos > 8187 (22 bits follow) */
    bits.refillAbove(8187);
    uint32_t s = bits.lengthSymbol(&u->preTable);
    if (s <= 15) {
      lengths[j] = (uint8_t)((lengths[j] + s) & 15);
      j++;
      continue;
    }
    uint32_t n;
    uint8_t value = 0;
    if (s == kPreRepeatPrevious) {
      n = bits.extra(2) + 3;
      /* At j = 0 there is no entry before; this engine repeats 0. */
      if (j > 0) value = lengths[j - 1];
    } else if (s == kPreZerosShort) {
      n = bits.extra(3) + 3;
    } else {
      n = bits.extra(7) + 11;
    }
    /* a run that would pass the table size is cut there */
    if (n > tableSize - j) n = tableSize - j;
    memset(lengths + j, value, n);
    j += n;
  }
  bits.store();

  if (u->audioBlock) {
    for (uint32_t c = 0; c < u->channels; c++)
      buildDecodeTable(lengths + kAudioSymbols * c, &u->audioTables[c], kAudioSymbols);
  } else {
    /* no fast entries: the fast loop builds entries of its own from the
       codes, the plain loop and the end check use the search */
    buildCodeTable(lengths + kLiteralLengthsAt, &u->literalTable, kLiteralSymbols);
    buildCodeTable(lengths + kDistanceLengthsAt, &u->distanceTable, kDistanceSymbols);
    buildCodeTable(lengths + kRepeatLengthsAt, &u->repeatTable, kRepeatSymbols);
  }
}

void checkStreamEnd(void) {
  Unpacker* u = &unpacker;
  /* filled is signed but compared unsigned: after an empty first fill its -1
     counts as larger than any position. No refill test here: the last step
     left bytePos low enough for one more code. */
  if ((uint32_t)u->input.filled < u->input.bytePos + 5) return;
  if (u->audioBlock) {
    if (decodeSymbol(&u->audioTables[u->currentChannel]) == kAudioSymbolNewBlock) readBlockHeader();
  } else {
    if (decodeSymbol(&u->literalTable) == kSymbolNewBlock) readBlockHeader();
  }
  /* any other symbol is dropped, its bits consumed */
}
