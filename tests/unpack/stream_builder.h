/*
 * stream_builder.h - a normal-block stream for tests, one call per symbol
 * with its extra bits, on the complete codes of NormalCodes.
 */
#pragma once

#include "tests/support/bit_writer.h"

struct StreamBuilder {
  NormalCodes codes;
  BitWriter w;

  StreamBuilder() { writeHeader(w, false, false, 1, codes.lengths()); }
  explicit StreamBuilder(const NormalCodes& c) : codes(c) { writeHeader(w, false, false, 1, codes.lengths()); }

  StreamBuilder& literal(uint8_t b) {
    codes.literal.put(w, b);
    return *this;
  }
  StreamBuilder& literals(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) literal(b);
    return *this;
  }
  StreamBuilder& symbol(uint32_t s) {
    codes.literal.put(w, s);
    return *this;
  }
  /* 270 + lengthCode, its extra bits, a distance code and its extra bits. */
  StreamBuilder& match(uint32_t lengthCode, uint32_t lengthExtra, uint32_t distanceCode,
                       uint32_t distanceExtra) {
    symbol(kSymbolMatchFirst + lengthCode);
    w.put(lengthExtra, lengthBits[lengthCode]);
    codes.distance.put(w, distanceCode);
    w.put(distanceExtra, distanceBits[distanceCode]);
    return *this;
  }
  /* A 270 ... 297 match of the given final length (after the adjustments)
     and distance; the pair must be one the format can express. */
  StreamBuilder& matchOf(uint32_t length, uint32_t distance) {
    uint32_t D = kDistanceSymbols - 1;
    while (distanceBases[D] + 1 > distance) D--;
    uint32_t base = length - 3 - (distance >= kLongDistance) - (distance >= kFarDistance);
    uint32_t L = kRepeatSymbols - 1;
    while (lengthBases[L] > base) L--;
    return match(L, base - lengthBases[L], D, distance - distanceBases[D] - 1);
  }
  /* 261 + s: length 2 at distance shortBases[s] + 1 + extra. */
  StreamBuilder& shortMatch(uint32_t s, uint32_t extra) {
    symbol(kSymbolShortFirst + s);
    w.put(extra, shortBits[s]);
    return *this;
  }
  /* 257 ... 260 with a repeat-length code and its extra bits. */
  StreamBuilder& history(uint32_t sym, uint32_t lengthCode, uint32_t extra = 0) {
    symbol(sym);
    codes.repeat.put(w, lengthCode);
    w.put(extra, lengthBits[lengthCode]);
    return *this;
  }
  std::vector<uint8_t> bytes(size_t pad = 8) const { return w.finish(pad); }
};
