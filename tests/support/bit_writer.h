/*
 * bit_writer.h - hand-assembles compressed streams for tests: bits most
 * significant first, canonical prefix codes for chosen code lengths, block
 * headers, and the payload scrambling.
 *
 * Written independently of the packer's encoder, so a test that decodes a
 * stream made here checks the engine against the format, not against the
 * encoder's reading of it.
 */
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "package/format.h"
#include "unpack/format_tables.h"

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t bitCount = 0;

  /* The low n bits of value (n = 0 ... 32), most significant first. */
  void put(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if ((bitCount & 7) == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> (bitCount & 7));
      bitCount++;
    }
  }
  /* The bytes written, with padBytes zero bytes behind so that the engine's
     reads past the last code stay inside the payload. */
  std::vector<uint8_t> finish(size_t padBytes = 8) const {
    std::vector<uint8_t> out = bytes;
    out.resize(out.size() + padBytes, 0);
    return out;
  }
};

/* A canonical prefix code: codes by increasing length, within a length by
   increasing symbol number. */
struct PrefixCode {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;

  explicit PrefixCode(std::vector<uint8_t> l = {}) : lengths(std::move(l)), codes(lengths.size()) {
    uint32_t count[16] = {0}, next[16] = {0};
    for (uint8_t len : lengths) count[len & 15]++;
    count[0] = 0;
    uint32_t code = 0;
    for (int L = 1; L < 16; L++) {
      code = (code + count[L - 1]) << 1;
      next[L] = code;
    }
    for (size_t s = 0; s < lengths.size(); s++)
      if (lengths[s]) codes[s] = next[lengths[s]]++;
  }
  void put(BitWriter& w, uint32_t symbol) const { w.put(codes[symbol], lengths[symbol]); }
};

/* n lengths of which the listed symbols get `len` and all others 0. */
inline std::vector<uint8_t> lengthsWith(size_t n, std::initializer_list<uint32_t> symbols,
                                        uint8_t len) {
  std::vector<uint8_t> l(n, 0);
  for (uint32_t s : symbols) l[s] = len;
  return l;
}

/* Pre-code used by writeHeader: symbols 0 ... 15 with 4 bits each, a
   complete code; every length is sent as its change against the previous
   header's entry. */
inline PrefixCode flatPreCode() {
  std::vector<uint8_t> l(kPreSymbols, 0);
  for (int i = 0; i < 16; i++) l[i] = 4;
  return PrefixCode(l);
}

/* The opening bits of a header: kind, keep bit, channel count. */
inline void putHeaderStart(BitWriter& w, bool audio, bool keep, unsigned channels = 1) {
  w.put(audio, 1);
  w.put(keep, 1);
  if (audio) w.put(channels - 1, 2);
}

/* A whole header: `lengths` (table size entries) as changes against
   `previous` (all zero when empty), with the flat pre-code. */
inline void writeHeader(BitWriter& w, bool audio, bool keep, unsigned channels,
                        const std::vector<uint8_t>& lengths,
                        const std::vector<uint8_t>& previous = {}) {
  putHeaderStart(w, audio, keep, channels);
  PrefixCode pre = flatPreCode();
  for (uint32_t i = 0; i < kPreSymbols; i++) w.put(pre.lengths[i], 4);
  for (size_t j = 0; j < lengths.size(); j++) {
    uint8_t base = j < previous.size() ? previous[j] : 0;
    pre.put(w, (lengths[j] - base) & 15);
  }
}

/* The lengths of a normal block from its three tables. */
inline std::vector<uint8_t> normalLengths(const PrefixCode& literal, const PrefixCode& distance,
                                          const PrefixCode& repeat) {
  std::vector<uint8_t> l(kNormalTableSize, 0);
  for (size_t i = 0; i < literal.lengths.size(); i++) l[kLiteralLengthsAt + i] = literal.lengths[i];
  for (size_t i = 0; i < distance.lengths.size(); i++) l[kDistanceLengthsAt + i] = distance.lengths[i];
  for (size_t i = 0; i < repeat.lengths.size(); i++) l[kRepeatLengthsAt + i] = repeat.lengths[i];
  return l;
}

/* Complete codes for a normal block that can send every symbol: literals
   0 ... 213 with 8 bits, all other literal symbols with 9 (214/256 +
   84/512 = 1); distance codes 0 ... 15 with 5 bits, the rest with 6;
   repeat-length codes 0 ... 3 with 4 bits, the rest with 5. */
struct NormalCodes {
  PrefixCode literal, distance, repeat;
  NormalCodes() {
    std::vector<uint8_t> lit(kLiteralSymbols, 9), dist(kDistanceSymbols, 6), rep(kRepeatSymbols, 5);
    for (int i = 0; i < 214; i++) lit[i] = 8;
    for (int i = 0; i < 16; i++) dist[i] = 5;
    for (int i = 0; i < 4; i++) rep[i] = 4;
    literal = PrefixCode(lit);
    distance = PrefixCode(dist);
    repeat = PrefixCode(rep);
  }
  std::vector<uint8_t> lengths() const { return normalLengths(literal, distance, repeat); }
};

/* The payload scrambling: word i is stored as D(i) XOR K(i), K(0) =
   PackageSeed, K(i + 1) = stored word i + KeyAddend; an incomplete last
   word is XORed byte-wise with its key. */
inline std::vector<uint8_t> scramble(std::vector<uint8_t> data) {
  uint32_t key = PackageSeed;
  size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    uint32_t stored = readLe32(&data[i]) ^ key;
    writeLe32(&data[i], stored);
    key = stored + KeyAddend;
  }
  for (size_t k = 0; i + k < data.size(); k++) data[i + k] ^= (uint8_t)(key >> (8 * k));
  return data;
}
