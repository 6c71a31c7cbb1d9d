/*
 * block_header.cpp - block headers: the block kind, the keep bit, the
 * pre-code and the code lengths it sends as changes against the previous
 * header's lengths or as runs.
 *
 * newLengths and previousLengths are plain runs of 1,028 entries: entry j is
 * the base for entry j of the next header whatever the two blocks' kinds.
 * A header sets the first tableSize entries (374 for a normal block,
 * 257 x channels for an audio block); runs are cut at tableSize.
 */
#include <string.h>

#include "unpack/engine.h"

/* A code-length symbol: from preTable's fast entries where the code is
   short enough (they give the search's answer, see prefix_codes.cpp), else
   by the search. */
static inline uint32_t decodeLengthSymbol(const DecodeTable* preTable) {
  uint32_t entry = preTable->fast[peek16() >> (16 - kFastBits)];
  if (entry == 0 || plainLoopChosen) return decodeSymbol(preTable);
  skipBits(entry & 15);
  return entry >> 4;
}

void readBlockHeader(void) {
  Unpacker* u = &unpacker;
  /* refill at the header's start: bytePos > 8167 (80 bits follow untested) */
  if (u->input.bytePos > 8167) refillInput(0);
  uint32_t h = peek16();
  u->audioBlock = (h >> 15) & 1;
  if (!(h & 0x4000)) memset(u->previousLengths, 0, sizeof u->previousLengths); /* keep bit */
  skipBits(2);
  uint32_t tableSize;
  if (u->audioBlock) {
    u->channels = ((h >> 12) & 3) + 1;
    /* the channel cycle carries on unless the new count is not above it */
    if (u->currentChannel >= u->channels) u->currentChannel = 0;
    skipBits(2);
    tableSize = kAudioSymbols * u->channels;
  } else {
    tableSize = kNormalTableSize;
  }

  uint8_t preLengths[kPreSymbols];
  for (uint32_t i = 0; i < kPreSymbols; i++) preLengths[i] = (uint8_t)readBits(4);
  buildDecodeTable(preLengths, &u->preTable, kPreSymbols);

  uint8_t* lengths = u->newLengths;
  const uint8_t* previous = u->previousLengths;
  uint32_t j = 0;
  while (j < tableSize) {
    /* refill before each code-length symbol: bytePos > 8187 (22 bits follow) */
    if (u->input.bytePos > 8187) refillInput(0);
    uint32_t s = decodeLengthSymbol(&u->preTable);
    if (s <= 15) {
      lengths[j] = (uint8_t)((previous[j] + s) & 15);
      j++;
      continue;
    }
    uint32_t n;
    uint8_t value = 0;
    if (s == kPreRepeatPrevious) {
      n = readBits(2) + 3;
      /* At j = 0 there is no entry before; this engine repeats 0. */
      if (j > 0) value = lengths[j - 1];
    } else if (s == kPreZerosShort) {
      n = readBits(3) + 3;
    } else {
      n = readBits(7) + 11;
    }
    /* a run that would pass the table size is cut there */
    if (n > tableSize - j) n = tableSize - j;
    memset(lengths + j, value, n);
    j += n;
  }

  if (u->audioBlock) {
    for (uint32_t c = 0; c < u->channels; c++)
      buildDecodeTable(lengths + kAudioSymbols * c, &u->audioTables[c], kAudioSymbols);
  } else {
    buildDecodeTable(lengths + kLiteralLengthsAt, &u->literalTable, kLiteralSymbols);
    buildDecodeTable(lengths + kDistanceLengthsAt, &u->distanceTable, kDistanceSymbols);
    buildDecodeTable(lengths + kRepeatLengthsAt, &u->repeatTable, kRepeatSymbols);
  }
  /* Entries from tableSize on keep what they held. */
  memcpy(u->previousLengths, lengths, tableSize);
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
