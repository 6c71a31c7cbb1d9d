#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/unpack/engine_fixture.h"

namespace {

std::vector<uint32_t> limitsOf(const DecodeTable& t) { return {t.limits, t.limits + 16}; }
std::vector<uint32_t> startsOf(const DecodeTable& t) { return {t.starts, t.starts + 16}; }

/* A stream of 16-bit values. */
std::vector<uint8_t> words16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> b(2 * values.size() + 4, 0);
  size_t i = 0;
  for (uint16_t v : values) {
    b[i++] = (uint8_t)(v >> 8);
    b[i++] = (uint8_t)v;
  }
  return b;
}

TEST(DecodeTable, SmallCompleteCode) {
  DecodeTable t = {};
  const uint8_t lengths[] = {2, 1, 3, 3};
  buildDecodeTable(lengths, &t, 4);
  std::vector<uint32_t> limits(16, 0xFFFF), starts(16, 4);
  limits[0] = 0, limits[1] = 0x8000, limits[2] = 0xC000;
  starts[0] = 0, starts[1] = 0, starts[2] = 1, starts[3] = 2;
  EXPECT_EQ(limitsOf(t), limits);
  EXPECT_EQ(startsOf(t), starts);
  EXPECT_EQ(t.symbolCount, 4u);
  EXPECT_EQ((std::vector<uint32_t>{t.symbols[0], t.symbols[1], t.symbols[2], t.symbols[3]}),
            (std::vector<uint32_t>{1, 0, 2, 3}));

  // codes 0, 10, 110, 111 and then sixteen ones
  loadStream({0x5B, 0xFF, 0xFF, 0xF0, 0, 0, 0});  // 0 10 110 111 | 1111 1111 1111 1111 ...
  const uint32_t expected[] = {1, 0, 2, 3};
  const uint32_t bits[] = {1, 3, 6, 9};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(decodeSymbol(&t), expected[i]);
    EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, bits[i]);
  }
  EXPECT_EQ(decodeSymbol(&t), 3u);  // all ones: three bits, as code 111
  EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, 12u);
}

TEST(DecodeTable, SingleOneBitCodeAndStaleEntries) {
  DecodeTable t = {};
  t.symbols[1] = 41;  // left by an earlier build
  t.symbols[2] = 42;
  const uint8_t lengths[] = {0, 0, 1};
  buildDecodeTable(lengths, &t, 3);
  struct Case {
    uint16_t bits;
    uint32_t symbol, consumed;
  };
  const Case cases[] = {
      {0x0000, 2, 1},   // the one code
      {0x7FFF, 2, 1},
      // bits beginning with 1 are a 15-bit code, index 1 + ((v - 0x8000) >> 1)
      {0x8000, 41, 15},
      {0x8003, 42, 15},
      {0x8004, 2, 15},  // index 3 is past symbolCount: symbols[0]
      {0xFFFF, 2, 15},
  };
  for (const Case& c : cases) {
    loadStream(words16({c.bits}));
    EXPECT_EQ(decodeSymbol(&t), c.symbol) << std::hex << c.bits;
    EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, c.consumed) << std::hex << c.bits;
  }
}

TEST(DecodeTable, AllLengthsZero) {
  DecodeTable t = {};
  for (int i = 0; i < 19; i++) t.symbols[i] = (uint16_t)(100 + i);
  const uint8_t lengths[19] = {0};
  buildDecodeTable(lengths, &t, 19);
  EXPECT_EQ(limitsOf(t), std::vector<uint32_t>(16, 0));
  EXPECT_EQ(startsOf(t), std::vector<uint32_t>(16, 0));
  struct Case {
    uint16_t bits;
    uint32_t symbol;
  };
  // index = v >> 1 with v's last bit dropped: below 19 selects that entry
  const Case cases[] = {{0x0000, 100}, {0x0024, 118}, {0x0026, 100}, {0xFFFF, 100}};
  for (const Case& c : cases) {
    loadStream(words16({c.bits}));
    EXPECT_EQ(decodeSymbol(&t), c.symbol) << std::hex << c.bits;
    EXPECT_EQ(unpacker.input.bitOffset + 8 * unpacker.input.bytePos, 15u);
  }
}

TEST(DecodeTable, RebuildWithFewerSymbolsKeepsOldEntriesBehind) {
  DecodeTable t = {};
  std::vector<uint8_t> many(10, 4);  // ten symbols of 4 bits
  buildDecodeTable(many.data(), &t, 10);
  std::vector<uint8_t> few = {0, 0, 0, 1, 0, 0, 0, 0, 0, 1};  // symbols 3 and 9
  buildDecodeTable(few.data(), &t, 10);
  EXPECT_EQ(t.symbols[0], 3);
  EXPECT_EQ(t.symbols[1], 9);
  for (int i = 2; i < 10; i++) EXPECT_EQ(t.symbols[i], i) << i;
}

TEST(DecodeTable, RandomCompleteCodesDecodeWhatWasWritten) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    // grow a complete code by splitting random leaves, up to 15 bits deep
    uint32_t n = 2 + rng() % 297;
    std::vector<uint8_t> leaves = {1, 1};
    while (leaves.size() < n) {
      size_t i = rng() % leaves.size();
      if (leaves[i] == 15) continue;
      leaves[i]++;
      leaves.push_back(leaves[i]);
    }
    std::vector<uint8_t> lengths(n + rng() % 5, 0);  // some unused symbols too
    std::vector<uint32_t> slots(lengths.size());
    for (size_t i = 0; i < slots.size(); i++) slots[i] = (uint32_t)i;
    std::shuffle(slots.begin(), slots.end(), rng);
    for (size_t i = 0; i < n; i++) lengths[slots[i]] = leaves[i];
    PrefixCode code(lengths);
    DecodeTable t = {};
    buildDecodeTable(lengths.data(), &t, (uint32_t)lengths.size());

    BitWriter w;
    std::vector<uint32_t> sent;
    for (int k = 0; k < 300; k++) {
      uint32_t s = slots[rng() % n];
      sent.push_back(s);
      code.put(w, s);
    }
    loadStream(w.finish(4));
    for (size_t k = 0; k < sent.size(); k++) {
      uint32_t consumedBefore = unpacker.input.bytePos * 8 + unpacker.input.bitOffset;
      ASSERT_EQ(decodeSymbol(&t), sent[k]) << "round " << round << " symbol " << k;
      ASSERT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset - consumedBefore,
                lengths[sent[k]]);
    }
  }
}

/* The fast entries against the search on every 16-bit peek: the same symbol
   and length wherever an entry is set, and an entry set wherever the code is
   short enough for one. */
void expectFastEntriesMatchSearch(const DecodeTable& t, const std::string& label) {
  for (uint32_t peek = 0; peek < 0x10000; peek++) {
    uint32_t length;
    uint32_t symbol = findCode(&t, peek, &length);
    uint32_t entry = t.fast[peek >> (16 - kFastBits)];
    if (length > kFastBits) {
      ASSERT_EQ(entry, 0u) << label << " peek " << std::hex << peek;
      continue;
    }
    ASSERT_EQ(entry & 15, length) << label << " peek " << std::hex << peek;
    ASSERT_EQ(entry >> 4, symbol) << label << " peek " << std::hex << peek;
  }
}

/* The n bits of stream (32 bits, the first on top) that follow its first
   `at` bits; 0 for n = 0. */
uint32_t bitsAt(uint32_t stream, uint32_t at, uint32_t n) { return n ? (stream << at) >> (32 - n) : 0; }

/* The fast loop's literal entries against two searches in a row, on every
   16-bit peek followed by random bits: one literal, two literals, a match
   length with the extra bits the entry takes in and those left to read,
   or another symbol, each with the bits the searches consume; the search
   wherever the first code is too long; two literals wherever the second
   one fits in the entry's bits, and a match length's extra bits taken in
   wherever they fit. */
void expectLiteralEntriesMatchSearch(const DecodeTable& t, const std::string& label) {
  std::vector<uint32_t> entries(1u << kLiteralEntryBits);
  buildLiteralEntries(entries.data(), &t);
  std::mt19937 rng(7);
  const uint32_t k = kLiteralEntryBits;
  for (uint32_t peek = 0; peek < 0x10000; peek++) {
    uint32_t stream = peek << 16 | (rng() & 0xFFFF);
    uint32_t L1, L2;
    uint32_t first = findCode(&t, peek, &L1);
    uint32_t second = findCode(&t, (stream << L1) >> 16, &L2);
    uint32_t e = entries[peek >> (16 - k)];
    std::string at = label + " peek " + std::to_string(peek);
    if (L1 > k) {
      ASSERT_EQ(e, 0u) << at;
      continue;
    }
    uint32_t kind = e >> kEntryKindShift << kEntryKindShift;
    ASSERT_EQ(e & 0xE0, 0u) << at; /* the bit count alone in the low byte, for a shift by it */
    if (first < 256) {
      bool pair = L1 + L2 <= k && second < 256;
      ASSERT_EQ(kind, pair ? (uint32_t)kEntryTwoLiterals : (uint32_t)kEntryOneLiteral) << at;
      ASSERT_EQ(e & 31, pair ? L1 + L2 : L1) << at;
      ASSERT_EQ((e >> kEntryValueShift) & 0xFF, first) << at;
      ASSERT_EQ((e >> kEntrySecondShift) & 0xFF, pair ? second : first) << at;
    } else if (first >= kSymbolMatchFirst) {
      uint32_t c = first - kSymbolMatchFirst, m = lengthBits[c];
      ASSERT_EQ(kind, (uint32_t)kEntryMatchLength) << at;
      uint32_t taken = e & 31, left = (e >> kEntryLengthBitsShift) & 31;
      ASSERT_EQ((e >> (kEntryLengthBitsShift + 5)) & 7, 0u) << at;
      ASSERT_EQ(taken + left, L1 + m) << at;
      ASSERT_EQ(left, L1 + m <= k ? 0u : m) << at;
      ASSERT_EQ(((e >> kEntryValueShift) & kEntryValueMask) + bitsAt(stream, taken, left),
                lengthBases[c] + 3u + bitsAt(stream, L1, m))
          << at;
    } else {
      ASSERT_EQ(kind, (uint32_t)kEntrySymbol) << at;
      ASSERT_EQ(e & 31, L1) << at;
      ASSERT_EQ(e & ~(uint32_t)kEntrySymbol, L1 | first << kEntryValueShift) << at;
    }
  }
}

/* The fast loop's entries for distanceTable and repeatTable against the
   search and the format's tables, on every 16-bit peek followed by random
   bits: the same value and bits consumed, the search wherever the code is
   too long, and the extra bits taken in wherever they fit. */
template <typename Base>
void expectValueEntriesMatchSearch(const DecodeTable& t, void (*build)(uint32_t*, const DecodeTable*),
                                   const Base* bases, const uint8_t* extraBits, uint32_t offset,
                                   const std::string& label) {
  std::vector<uint32_t> entries(1u << kFastBits);
  build(entries.data(), &t);
  std::mt19937 rng(5);
  for (uint32_t peek = 0; peek < 0x10000; peek++) {
    uint32_t stream = peek << 16 | (rng() & 0xFFFF);
    uint32_t L;
    uint32_t symbol = findCode(&t, peek, &L);
    uint32_t e = entries[peek >> (16 - kFastBits)];
    std::string at = label + " peek " + std::to_string(peek);
    if (L > kFastBits) {
      ASSERT_EQ(e, 0u) << at;
      continue;
    }
    uint32_t m = extraBits[symbol], taken = e & 31, left = (e >> kValueBitsShift) & 31;
    ASSERT_EQ(e & 0x60, 0u) << at;
    ASSERT_EQ(taken + left, L + m) << at;
    ASSERT_EQ(left, L + m <= kFastBits ? 0u : m) << at;
    ASSERT_EQ((e >> kValueShift) + bitsAt(stream, taken, left), bases[symbol] + offset + bitsAt(stream, L, m)) << at;
  }
}

/* The build as the format states it, one symbol after another, on a copy
   of the table (so that the entries behind the used part are those the
   table held). */
DecodeTable buildStepByStep(const std::vector<uint8_t>& lengths, DecodeTable t) {
  uint32_t count[16] = {};
  for (uint8_t L : lengths) count[L & 15]++;
  count[0] = 0;
  uint32_t code = 0;
  t.limits[0] = t.starts[0] = 0;
  for (uint32_t L = 1; L <= 15; L++) {
    code = (code + count[L]) * 2;
    t.limits[L] = std::min(code << (15 - L), 0xFFFFu);
    t.starts[L] = t.starts[L - 1] + count[L - 1];
  }
  uint32_t next[16];
  std::copy(t.starts, t.starts + 16, next);
  for (uint32_t i = 0; i < lengths.size(); i++)
    if (lengths[i] & 15) t.symbols[next[lengths[i] & 15]++] = (uint16_t)i;
  t.symbolCount = (uint32_t)lengths.size();
  return t;
}

/* The fast loop's audio pair entries against two searches in a row, the
   first in `first`, the second in `second`, on every 16-bit peek followed
   by random bits: both residuals and both codes' bits wherever the two
   codes fit in the entry's bits and neither is the header symbol, else the
   first alone; 0 wherever the first code is too long or the header. */
void expectAudioPairEntriesMatchSearch(const DecodeTable& first, const DecodeTable& second, const std::string& label) {
  for (uint32_t k : {(uint32_t)kAudioPairBits, (uint32_t)kAudioPairBitsOfTwo}) {
    std::vector<uint32_t> entries(1u << k);
    buildAudioPairEntries(entries.data(), &first, &second, k);
    std::mt19937 rng(3);
    for (uint32_t peek = 0; peek < 0x10000; peek++) {
      uint32_t stream = peek << 16 | (rng() & 0xFFFF);
      uint32_t L1, L2;
      uint32_t one = findCode(&first, peek, &L1);
      uint32_t two = findCode(&second, (stream << L1) >> 16, &L2);
      uint32_t e = entries[peek >> (16 - k)];
      std::string at = label + ", " + std::to_string(k) + " bits, peek " + std::to_string(peek);
      if (L1 > kFastBits || one == kAudioSymbolNewBlock) {
        ASSERT_EQ(e, 0u) << at;
        continue;
      }
      if (L1 + L2 <= k && two != kAudioSymbolNewBlock)
        ASSERT_EQ(e, (L1 + L2) | one << kAudioPairFirstShift | two << kAudioPairSecondShift | kAudioPairTwo) << at;
      else
        ASSERT_EQ(e, L1 | one << kAudioPairFirstShift) << at;
    }
  }
}

void expectEntriesMatchSearch(const std::vector<uint8_t>& lengths, DecodeTable* t, const std::string& label) {
  DecodeTable expected = buildStepByStep(lengths, *t);
  buildDecodeTable(lengths.data(), t, (uint32_t)lengths.size());
  ASSERT_EQ(t->symbolCount, expected.symbolCount) << label;
  ASSERT_EQ(limitsOf(*t), limitsOf(expected)) << label;
  ASSERT_EQ(startsOf(*t), startsOf(expected)) << label;
  ASSERT_EQ(std::vector<uint16_t>(t->symbols, t->symbols + kMaxTableSymbols),
            std::vector<uint16_t>(expected.symbols, expected.symbols + kMaxTableSymbols))
      << label;
  expectFastEntriesMatchSearch(*t, label);
  /* the normal blocks' entries come from the codes alone, as after
     buildCodeTable, whatever the fast entries hold */
  DecodeTable codes = *t;
  memset(codes.fast, 0x5A, sizeof codes.fast);
  buildCodeTable(lengths.data(), &codes, (uint32_t)lengths.size());
  expectLiteralEntriesMatchSearch(codes, label);
  if (lengths.size() <= kDistanceSymbols)
    expectValueEntriesMatchSearch(codes, buildDistanceEntries, distanceBases, distanceBits, 1, label + " (distances)");
  if (lengths.size() <= kRepeatSymbols)
    expectValueEntriesMatchSearch(codes, buildRepeatEntries, lengthBases, lengthBits, 2, label + " (repeat lengths)");
}

TEST(DecodeTable, FastEntriesAgreeWithTheSearchOnEveryPeek) {
  std::mt19937 rng(11);
  struct Case {
    std::string name;
    std::vector<uint8_t> lengths;
  };
  std::vector<Case> cases = {
      {"small complete", {2, 1, 3, 3}},
      {"one 1-bit code", {0, 0, 1}},
      {"all zero", std::vector<uint8_t>(298, 0)},
      {"over-full, 298 x 8 bits", std::vector<uint8_t>(298, 8)},
      {"over-full, all 1 bit", std::vector<uint8_t>(48, 1)},
      {"incomplete, one 15-bit code", {0, 15}},
      {"complete, 256 x 8 bits", std::vector<uint8_t>(257, 8)},
  };
  cases.back().lengths[256] = 0;
  for (int round = 0; round < 60; round++) {
    uint32_t n = 19 + rng() % 280;
    Case random = {"random lengths " + std::to_string(round), std::vector<uint8_t>(n)};
    /* dense, sparse and short-code mixes: over-full, incomplete and near
       complete sets */
    for (uint8_t& L : random.lengths) L = (uint8_t)(round % 3 == 0 ? rng() % 16 : rng() % 4 == 0 ? 0 : 1 + rng() % (4 + round % 12));
    cases.push_back(random);
    Case complete = {"random complete " + std::to_string(round), std::vector<uint8_t>(n, 0)};
    std::vector<uint8_t> leaves = {1, 1};
    while (leaves.size() < n - rng() % 8) {
      size_t i = rng() % leaves.size();
      if (leaves[i] == 15) continue;
      leaves[i]++;
      leaves.push_back(leaves[i]);
    }
    for (size_t i = 0; i < leaves.size(); i++) complete.lengths[i] = leaves[i];
    std::shuffle(complete.lengths.begin(), complete.lengths.end(), rng);
    cases.push_back(complete);
  }
  DecodeTable audio = {}, previousAudio = {};
  buildDecodeTable(std::vector<uint8_t>(kAudioSymbols, 1).data(), &previousAudio, kAudioSymbols);
  for (const Case& c : cases) {
    DecodeTable t = {};
    expectEntriesMatchSearch(c.lengths, &t, c.name);
    /* the same lengths as an audio table, paired with itself and after the
       previous case's */
    std::vector<uint8_t> head(c.lengths.begin(), c.lengths.begin() + std::min((size_t)kAudioSymbols, c.lengths.size()));
    buildDecodeTable(head.data(), &audio, (uint32_t)head.size());
    expectAudioPairEntriesMatchSearch(audio, audio, c.name + " (audio pairs)");
    expectAudioPairEntriesMatchSearch(previousAudio, audio, c.name + " (audio pairs, after the previous)");
    previousAudio = audio;
    /* the same lengths as the tables of distances and repeat lengths */
    for (size_t n : {(size_t)kDistanceSymbols, (size_t)kRepeatSymbols}) {
      std::vector<uint8_t> head(c.lengths.begin(), c.lengths.begin() + std::min(n, c.lengths.size()));
      DecodeTable small = {};
      expectEntriesMatchSearch(head, &small, c.name + " (" + std::to_string(n) + " symbols)");
    }
  }
  /* After a smaller rebuild: entries behind the used part are stale and
     reachable through the clamp only by the search. */
  DecodeTable t = {};
  std::vector<uint8_t> many(298, 9), few(298, 0);
  buildDecodeTable(many.data(), &t, 298);
  few[5] = 1, few[200] = 3, few[201] = 12;
  expectEntriesMatchSearch(few, &t, "after a smaller rebuild");
  few.resize(48);
  few[40] = 4, few[41] = 13;
  expectEntriesMatchSearch(few, &t, "fewer symbols after a smaller rebuild");
  few.resize(28);
  expectEntriesMatchSearch(few, &t, "28 symbols after a smaller rebuild");
  DecodeTable stale = {};
  std::vector<uint8_t> wide(kAudioSymbols, 9), narrow(kAudioSymbols, 0);
  buildDecodeTable(wide.data(), &stale, kAudioSymbols);
  narrow[3] = 2, narrow[kAudioSymbolNewBlock] = 3, narrow[100] = 11;
  buildDecodeTable(narrow.data(), &stale, kAudioSymbols);
  expectAudioPairEntriesMatchSearch(stale, stale, "audio pairs after a smaller rebuild");
}

}  // namespace
