#include <gtest/gtest.h>

#include "tests/unpack/engine_fixture.h"

namespace {

/* Pre-code with every symbol 0 ... 18 available: 0 ... 12 with 5 bits,
   13 ... 18 with 4 bits (13/32 + 6/16 is not complete, which is allowed). */
PrefixCode allPreSymbols() {
  std::vector<uint8_t> l(kPreSymbols, 5);
  for (int i = 13; i < 19; i++) l[i] = 4;
  return PrefixCode(l);
}

struct HeaderWriter {
  BitWriter w;
  PrefixCode pre = allPreSymbols();
  /* the header after skipBytes zero bytes */
  HeaderWriter(bool audio, bool keep, unsigned channels = 1, uint32_t skipBytes = 0) {
    for (uint32_t i = 0; i < skipBytes; i++) w.put(0, 8);
    putHeaderStart(w, audio, keep, channels);
    for (uint8_t l : pre.lengths) w.put(l, 4);
  }
  HeaderWriter& sym(uint32_t s, uint32_t extra = 0) {
    pre.put(w, s);
    if (s == 16) w.put(extra, 2);
    if (s == 17) w.put(extra, 3);
    if (s == 18) w.put(extra, 7);
    return *this;
  }
  /* count zeros with as few 18s as possible, then single 0 deltas */
  HeaderWriter& zeros(uint32_t count) {
    for (; count >= 138; count -= 138) sym(18, 127);
    if (count >= 11) sym(18, count - 11), count = 0;
    for (; count; count--) sym(0);
    return *this;
  }
  /* count entries that keep their previous length */
  HeaderWriter& unchanged(uint32_t count) {
    for (; count; count--) sym(0);
    return *this;
  }
};

std::vector<uint8_t> prev() { return {unpacker.previousLengths, unpacker.previousLengths + kMaxLengths}; }

/* check(name) once under each loop: the fast loop's headers read their bits
   through a register of their own and preTable's fast entries, the plain
   loop's through the BitInput's operations and the search. */
template <typename Check>
void underBothLoops(Check check) {
  for (int plain = 0; plain < 2; plain++) {
    unpackUseFastLoop(!plain);
    check(plain ? "plain loop" : "fast loop");
  }
  unpackUseFastLoop(1);
}

TEST(BlockHeader, NormalHeaderClearsPreviousLengthsAndKeepsChannels) {
  HeaderWriter h(false, false);
  h.sym(3).zeros(kNormalTableSize - 1);
  loadStream(h.w.finish());
  memset(unpacker.previousLengths, 9, kMaxLengths);
  unpacker.channels = 3;
  unpacker.currentChannel = 2;
  readBlockHeader();
  EXPECT_EQ(unpacker.audioBlock, 0u);
  EXPECT_EQ(unpacker.channels, 3u);
  EXPECT_EQ(unpacker.currentChannel, 2u);
  std::vector<uint8_t> expected(kMaxLengths, 0);
  expected[0] = 3;  // 0 + 3: the keep bit 0 cleared all 1,028 entries
  EXPECT_EQ(prev(), expected);
  EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, h.w.bitCount);
}

TEST(BlockHeader, KeepBitAddsDeltasModulo16) {
  HeaderWriter h(true, true, 4);
  h.sym(5).sym(0).sym(15).sym(16, 0);  // the repeat copies the new 13, not the 14 it replaces
  h.unchanged(kMaxLengths - 6);
  loadStream(h.w.finish());
  memset(unpacker.previousLengths, 14, kMaxLengths);
  unpacker.currentChannel = 3;
  readBlockHeader();
  EXPECT_EQ(unpacker.audioBlock, 1u);
  EXPECT_EQ(unpacker.channels, 4u);
  EXPECT_EQ(unpacker.currentChannel, 3u);
  std::vector<uint8_t> expected(kMaxLengths, 14);
  expected[0] = 3;   // (14 + 5) & 15
  expected[2] = expected[3] = expected[4] = expected[5] = 13;  // (14 + 15) & 15, then three repeats
  EXPECT_EQ(prev(), expected);
}

TEST(BlockHeader, ChannelCountResetsTheCycleOnlyWhenNotAboveIt) {
  struct Case {
    unsigned channels, before, after;
  };
  const Case cases[] = {{2, 2, 0}, {2, 1, 1}, {1, 0, 0}, {3, 3, 0}, {4, 3, 3}};
  for (const Case& c : cases) {
    HeaderWriter h(true, false, c.channels);
    h.zeros(kAudioSymbols * c.channels);
    loadStream(h.w.finish());
    unpacker.currentChannel = c.before;
    readBlockHeader();
    EXPECT_EQ(unpacker.channels, c.channels);
    EXPECT_EQ(unpacker.currentChannel, c.after) << c.channels << " channels from " << c.before;
  }
}

TEST(BlockHeader, RunsAndRepeats) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> symbols; /* symbol, extra */
    std::vector<uint8_t> lengths;                      /* expected, from entry 0 */
  };
  const Case cases[] = {
      {"17 with 000 sets 3 zeros", {{7, 0}, {17, 0}, {2, 0}}, {7, 0, 0, 0, 2}},
      {"18 with 1111111 sets 138 zeros",
       {{4, 0}, {18, 127}, {1, 0}},
       [] {
         std::vector<uint8_t> v(140, 0);
         v[0] = 4, v[139] = 1;
         return v;
       }()},
      {"16 repeats the entry before", {{6, 0}, {16, 1}, {1, 0}}, {6, 6, 6, 6, 6, 1}},
      {"16 at the first entry repeats 0", {{16, 3}, {9, 0}}, {0, 0, 0, 0, 0, 0, 9}},
  };
  underBothLoops([&](const char* loop) {
    for (const Case& c : cases) {
      HeaderWriter h(false, false);
      for (auto [s, extra] : c.symbols) h.sym(s, extra);
      h.zeros(kNormalTableSize - (uint32_t)c.lengths.size());
      loadStream(h.w.finish());
      readBlockHeader();
      std::vector<uint8_t> got(unpacker.previousLengths, unpacker.previousLengths + c.lengths.size());
      EXPECT_EQ(got, c.lengths) << c.what << ", " << loop;
      EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, h.w.bitCount) << c.what << ", " << loop;
    }
  });
}

TEST(BlockHeader, CodeLengthSymbolsOfEveryPreCodeLength) {
  // Pre-codes of 1 to 15 bits: the short ones come from preTable's fast
  // entries, the long ones from the search; the plain loop's headers use
  // the search for all of them. Both must read the same lengths and bits,
  // also for the extra bits of runs behind codes of 14 bits.
  std::vector<uint8_t> everyLength(kPreSymbols, 0), longRuns(kPreSymbols, 14);
  for (uint32_t s = 0; s < 15; s++) everyLength[s] = (uint8_t)(s + 1);
  everyLength[15] = 15;  // 1/2 + ... + 1/2^15 + 1/2^15: complete
  for (uint32_t s = 0; s < 11; s++) longRuns[s] = (uint8_t)(s + 1);  // 11 ... 18: 14 bits, complete
  for (const auto& preLengths : {everyLength, longRuns}) {
    PrefixCode pre(preLengths);
    BitWriter w;
    putHeaderStart(w, false, true);
    for (uint8_t l : pre.lengths) w.put(l, 4);
    std::vector<uint8_t> expected;
    for (uint32_t j = 0; expected.size() < kNormalTableSize; j++) {
      uint32_t s = preLengths[16] && j % 5 == 4 ? 16 + j % 3 : (j * 7) % 16;
      pre.put(w, s);
      if (s == 16) w.put(j % 4, 2), expected.insert(expected.end(), j % 4 + 3, expected.back());
      else if (s == 17) w.put(j % 8, 3), expected.insert(expected.end(), j % 8 + 3, 0);
      else if (s == 18) w.put(j % 128, 7), expected.insert(expected.end(), j % 128 + 11, 0);
      else expected.push_back((uint8_t)((3 + s) & 15));
    }
    expected.resize(kNormalTableSize);
    underBothLoops([&](const char* loop) {
      loadStream(w.finish());
      memset(unpacker.previousLengths, 3, kMaxLengths);
      readBlockHeader();
      std::vector<uint8_t> got(unpacker.previousLengths, unpacker.previousLengths + kNormalTableSize);
      EXPECT_EQ(got, expected) << loop;
      EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, w.bitCount) << loop;
    });
  }
}

TEST(BlockHeader, RunsCrossTableBordersAndStopAtTheTableSize) {
  // a repeat at 298 carries the last literal length into the distance lengths
  HeaderWriter h(false, false);
  h.zeros(297).sym(5).sym(16, 0);  // entries 297 ... 300 are 5
  h.zeros(kNormalTableSize - 301 - 1);
  h.sym(16, 3);                    // at 373: six repeats, only one fits
  h.sym(3);                        // not part of the header
  underBothLoops([&](const char* loop) {
    loadStream(h.w.finish());
    readBlockHeader();
    EXPECT_EQ(unpacker.previousLengths[297], 5) << loop;
    EXPECT_EQ(unpacker.previousLengths[298], 5) << loop;
    EXPECT_EQ(unpacker.previousLengths[300], 5) << loop;
    EXPECT_EQ(unpacker.previousLengths[372], 0) << loop;
    EXPECT_EQ(unpacker.previousLengths[373], 0) << loop;  // repeats entry 372
    EXPECT_EQ(unpacker.previousLengths[374], 0) << loop;
    // the header ended right after the cut repeat
    uint32_t end = h.w.bitCount - h.pre.lengths[3];
    EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, end) << loop;
    // distance code 0 is the symbol 298 entry, with length 5
    EXPECT_EQ(unpacker.distanceTable.symbols[0], 0) << loop;
    EXPECT_EQ(unpacker.literalTable.symbols[0], 297) << loop;
  });
}

TEST(BlockHeader, EntriesPastTheTableSizeStayAsTheyWere) {
  // a one-channel audio header after a normal one with keep bit 1: entries
  // 257 ... 373 keep the normal block's lengths
  HeaderWriter h(true, true, 1);
  h.unchanged(kAudioSymbols);
  loadStream(h.w.finish());
  memset(unpacker.previousLengths, 6, kMaxLengths);
  readBlockHeader();
  EXPECT_EQ(unpacker.previousLengths[256], 6);  // delta 0 on 6
  EXPECT_EQ(unpacker.previousLengths[257], 6);
  EXPECT_EQ(unpacker.previousLengths[1027], 6);
}

TEST(BlockHeader, RebuildsOnlyTheTablesOfItsKind) {
  BitWriter w;
  writeHeader(w, true, false, 2, std::vector<uint8_t>(2 * kAudioSymbols, 9));
  loadStream(w.finish());
  unpacker.literalTable.symbolCount = 1234;
  unpacker.audioTables[2].symbolCount = 99;
  readBlockHeader();
  EXPECT_EQ(unpacker.literalTable.symbolCount, 1234u);
  EXPECT_EQ(unpacker.audioTables[0].symbolCount, 257u);
  EXPECT_EQ(unpacker.audioTables[1].symbolCount, 257u);
  EXPECT_EQ(unpacker.audioTables[2].symbolCount, 99u);
}

TEST(BlockHeader, RefillsAcrossTheBufferEnd) {
  // Headers that start at or just below byte 8168 (a refill first) and a
  // little before it (the refill comes between two code-length symbols, on
  // either side of a run's extra bits): 1,028 lengths that run into the
  // next buffer, with every kind of run among them.
  for (uint32_t start : {8100u, 8150u, 8160u, 8167u, 8168u, 8180u}) {
    HeaderWriter h(true, false, 4, start);
    std::vector<uint8_t> lengths;
    for (uint32_t j = 0; lengths.size() < kMaxLengths; j++) {
      uint32_t kind = j % 9;
      if (kind == 3) {
        h.sym(16, j % 4);  // repeats the length before
        lengths.insert(lengths.end(), j % 4 + 3, lengths.back());
      } else if (kind == 6) {
        h.sym(17, j % 8);
        lengths.insert(lengths.end(), j % 8 + 3, 0);
      } else if (kind == 8) {
        h.sym(18, j % 128);
        lengths.insert(lengths.end(), j % 128 + 11, 0);
      } else {
        h.sym(j * 5 % 16);
        lengths.push_back((uint8_t)(j * 5 % 16));
      }
    }
    lengths.resize(kMaxLengths);  // the last run is cut at the table size
    std::vector<uint8_t> stream = h.w.finish(16);
    std::vector<uint8_t> payload = scramble(stream);
    underBothLoops([&](const char* loop) {
      clearUnpacker();
      unpacker.source.sourcePos = payload.data();
      unpacker.source.sourceEnd = payload.data() + payload.size();
      refillInput(1);
      unpacker.input.bytePos = start;
      readBlockHeader();
      EXPECT_EQ(prev(), lengths) << "start " << start << ", " << loop;
      EXPECT_EQ((unpacker.input.bytePos + 8160) * 8 + unpacker.input.bitOffset, h.w.bitCount)
          << "start " << start << ", " << loop;
    });
  }
}

TEST(StreamEnd, DecodesOneSymbolWhenFiveBytesRemain) {
  struct Case {
    int32_t filled;
    uint32_t bytePos;
    bool decodes;
  };
  const Case cases[] = {{104, 100, false}, {105, 100, true}, {-1, 100, true}, {3, 8169, false}};
  NormalCodes codes;
  for (const Case& c : cases) {
    BitWriter w;
    for (uint32_t i = 0; i < c.bytePos; i++) w.put(0, 8);
    codes.literal.put(w, 'x');
    loadStream(w.finish());
    buildDecodeTable(codes.lengths().data(), &unpacker.literalTable, kLiteralSymbols);
    unpacker.input.bytePos = c.bytePos;
    unpacker.input.filled = c.filled;
    checkStreamEnd();
    EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, c.bytePos * 8 + (c.decodes ? 8 : 0))
        << c.filled << " at " << c.bytePos;
  }
}

TEST(StreamEnd, ReadsAHeaderAfterTheNewBlockSymbol) {
  NormalCodes codes;
  BitWriter w;
  codes.literal.put(w, kSymbolNewBlock);
  writeHeader(w, true, false, 1, std::vector<uint8_t>(kAudioSymbols, 9));
  loadStream(w.finish());
  buildDecodeTable(codes.lengths().data(), &unpacker.literalTable, kLiteralSymbols);
  checkStreamEnd();
  EXPECT_EQ(unpacker.audioBlock, 1u);
  EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, w.bitCount);
}

}  // namespace
