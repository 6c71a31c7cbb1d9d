#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "packer/lib/compress/bit_writer.h"
#include "packer/lib/compress/block_header.h"

#ifdef ZELVO_HAVE_ENGINE
#include "unpack/engine.h"

namespace {

struct HeaderCase {
  const char* name;
  bool audio;
  uint32_t tableSize;
  std::vector<uint8_t> lengths;
  int expectKeep; /* -1: either */
};

std::vector<uint8_t> randomLengths(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> l(n);
  uint32_t x = seed;
  for (uint32_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    uint32_t r = x >> 24;
    l[i] = r < 100 ? 0 : (uint8_t)(1 + r % 15);
  }
  return l;
}

/* A chain of headers that exercises what the writer chooses between: deltas
   against the previous header (with wrap-around), zero runs of both kinds,
   repeats, runs that cross from one table into the next, the keep bit, and
   the cases where the engine's base past the previous table size is not
   certain, so the writer must start from zeros. */
std::vector<HeaderCase> headerChain() {
  std::vector<HeaderCase> c;
  std::vector<uint8_t> normal(374, 0);
  for (int i = 0; i < 256; i++) normal[i] = 8;
  normal[297] = 5;                                   /* a repeat across 297 -> 298 */
  for (int i = 298; i < 304; i++) normal[i] = 5;
  for (int i = 340; i < 350; i++) normal[i] = 15;    /* across 345 -> 346 */
  c.push_back({"first normal", false, 374, normal, 0});
  std::vector<uint8_t> similar = normal;
  similar[10] = 3, similar[11] = 14, similar[300] = 1; /* small changes, wrap at 14 -> 3 */
  c.push_back({"similar normal keeps", false, 374, similar, 1});
  c.push_back({"random normal", false, 374, randomLengths(374, 7), -1});
  c.push_back({"audio 1 within known", true, 257, randomLengths(257, 8), -1});
  c.push_back({"normal after smaller table", false, 374, similar, 0});
  c.push_back({"audio 4 after normal", true, 1028, randomLengths(1028, 9), 0});
  std::vector<uint8_t> audio4 = randomLengths(1028, 9);
  for (int i = 0; i < 1028; i += 50) audio4[i] = (uint8_t)((audio4[i] + 1) & 15);
  c.push_back({"audio 4 again keeps", true, 1028, audio4, 1});
  c.push_back({"audio 2 within known", true, 514, std::vector<uint8_t>(audio4.begin(), audio4.begin() + 514), 1});
  c.push_back({"all zero", false, 374, std::vector<uint8_t>(374, 0), -1});
  c.push_back({"all fifteen", true, 771, std::vector<uint8_t>(771, 15), -1});
  return c;
}

TEST(BlockHeader, EngineReadsBackEveryHeaderOfAChain) {
  std::vector<HeaderCase> chain = headerChain();
  std::vector<uint8_t> bytes;
  BitWriter w(&bytes);
  LengthHistory history;
  std::vector<uint64_t> starts;
  for (const HeaderCase& h : chain) {
    starts.push_back(w.bitsWritten());
    uint64_t predicted = blockHeaderBits(history, h.audio, h.lengths.data(), h.tableSize);
    uint64_t written = writeBlockHeader(&w, &history, h.audio, h.lengths.data(), h.tableSize);
    EXPECT_EQ(predicted, written) << h.name;
  }
  w.flush();
  w.put(0, 32);
  ASSERT_LT(bytes.size(), 8000u); /* the engine reads it from one buffer fill */

  clearUnpacker();
  static const uint8_t none = 0;
  unpacker.source.sourcePos = &none;
  unpacker.source.sourceEnd = &none;
  memcpy(unpacker.input.inputBuffer, bytes.data(), bytes.size());
  unpacker.input.filled = (int32_t)bytes.size();
  for (size_t i = 0; i < chain.size(); i++) {
    const HeaderCase& h = chain[i];
    SCOPED_TRACE(h.name);
    uint64_t at = unpacker.input.bytePos * 8ull + unpacker.input.bitOffset;
    ASSERT_EQ(at, starts[i]);
    uint32_t keepBit = (bytes[(at + 1) / 8] >> (7 - (at + 1) % 8)) & 1;
    if (h.expectKeep >= 0) {
      EXPECT_EQ(keepBit, (uint32_t)h.expectKeep);
    }
    readBlockHeader();
    EXPECT_EQ(unpacker.audioBlock != 0, h.audio);
    if (h.audio) {
      EXPECT_EQ(unpacker.channels, h.tableSize / 257);
    }
    EXPECT_EQ(0, memcmp(unpacker.previousLengths, h.lengths.data(), h.tableSize));
  }
}

TEST(BlockHeader, KeptBaseMakesARepeatedTableCheap) {
  std::vector<uint8_t> lengths = randomLengths(374, 3);
  LengthHistory history;
  std::vector<uint8_t> bytes;
  BitWriter w(&bytes);
  uint64_t first = writeBlockHeader(&w, &history, false, lengths.data(), 374);
  uint64_t again = blockHeaderBits(history, false, lengths.data(), 374);
  /* 374 zero changes cost about a bit each, far below a fresh table */
  EXPECT_LT(again, 2 + 76 + 374 + 16);
  EXPECT_LT(again * 2, first);
}

}  // namespace
#endif
