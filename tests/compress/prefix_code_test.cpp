#include <gtest/gtest.h>

#include <queue>
#include <vector>

#include "packer/lib/compress/bit_writer.h"
#include "packer/lib/compress/prefix_code.h"

#ifdef ZELVO_HAVE_ENGINE
#include "unpack/engine.h"
#endif

namespace {

/* Kraft sum scaled by 2^15: exactly 2^15 for a complete code. */
uint64_t kraft(const std::vector<uint8_t>& lengths) {
  uint64_t s = 0;
  for (uint8_t l : lengths)
    if (l) s += 1ull << (15 - l);
  return s;
}

/* Total bits of an unlimited Huffman code: the sum of all merged weights. */
uint64_t huffmanCost(const std::vector<uint32_t>& counts) {
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> q;
  for (uint32_t c : counts)
    if (c) q.push(c);
  uint64_t cost = 0;
  while (q.size() > 1) {
    uint64_t a = q.top();
    q.pop();
    uint64_t b = q.top();
    q.pop();
    cost += a + b;
    q.push(a + b);
  }
  return cost;
}

struct CountCase {
  const char* name;
  std::vector<uint32_t> counts;
  bool limitBinds; /* an unlimited code would pass 15 bits */
};

std::vector<CountCase> countCases() {
  std::vector<CountCase> cases;
  std::vector<uint32_t> fib(40);  /* unlimited Huffman would need 39 bits */
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
  cases.push_back({"fibonacci", fib, true});
  std::vector<uint32_t> wide(298, 0);  /* literal table, limit binding among many zeros */
  for (size_t i = 0; i < wide.size(); i += 3) wide[i] = i < 30 ? 1 : (uint32_t)(i * i * i);
  cases.push_back({"sparse-steep", wide, true});
  std::vector<uint32_t> flat(298, 7);
  cases.push_back({"flat", flat, false});
  std::vector<uint32_t> random(298);
  uint32_t x = 1;
  for (uint32_t& c : random) c = (x = x * 69069 + 1) >> 22;
  cases.push_back({"random", random, false});
  cases.push_back({"two", {0, 5, 0, 9}, false});
  cases.push_back({"one", {0, 0, 3}, false});
  cases.push_back({"none", {0, 0, 0}, false});
  return cases;
}

TEST(PrefixCode, LengthsAreLimitedCompleteAndOptimalWhenTheLimitDoesNotBind) {
  for (const CountCase& c : countCases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> lengths(c.counts.size());
    buildCodeLengths(c.counts.data(), (uint32_t)c.counts.size(), 15, lengths.data());
    uint32_t used = 0;
    for (size_t i = 0; i < lengths.size(); i++) {
      EXPECT_LE(lengths[i], 15);
      EXPECT_EQ(lengths[i] != 0, c.counts[i] != 0) << i;
      used += c.counts[i] != 0;
    }
    uint64_t bits = codedBits(c.counts.data(), lengths.data(), (uint32_t)lengths.size());
    if (used >= 2) {
      EXPECT_EQ(kraft(lengths), 1u << 15);
      if (c.limitBinds) {
        EXPECT_GT(bits, huffmanCost(c.counts));
      } else {
        EXPECT_EQ(bits, huffmanCost(c.counts));
      }
    }
    if (used == 1) {
      EXPECT_EQ(kraft(lengths), 1u << 14); /* one 1-bit code: the bit 0 */
    }
  }
}

TEST(PrefixCode, LimitOfSevenStillGivesAValidCode) {
  /* the pre-code's own lengths are 4-bit fields, and tight limits stress the merge */
  std::vector<uint32_t> fib = countCases()[0].counts;
  fib.resize(19);
  std::vector<uint8_t> lengths(19);
  buildCodeLengths(fib.data(), 19, 7, lengths.data());
  for (uint8_t l : lengths) EXPECT_LE(l, 7);
  EXPECT_EQ(kraft(lengths), 1u << 15);
}

TEST(PrefixCode, CanonicalCodesFollowLengthThenSymbolOrder) {
  const uint8_t lengths[] = {2, 1, 3, 3, 0};
  uint32_t codes[5];
  buildCanonicalCodes(lengths, 5, codes);
  EXPECT_EQ(codes[1], 0b0u);
  EXPECT_EQ(codes[0], 0b10u);
  EXPECT_EQ(codes[2], 0b110u);
  EXPECT_EQ(codes[3], 0b111u);
}

#ifdef ZELVO_HAVE_ENGINE
/* Each code, followed by one bits (the worst case for the engine's
   comparison against its capped limits), must decode to its symbol with
   exactly its length consumed. */
TEST(PrefixCode, EngineDecodesEveryCodeWithItsLength) {
  for (const CountCase& c : countCases()) {
    SCOPED_TRACE(c.name);
    uint32_t n = (uint32_t)c.counts.size();
    std::vector<uint8_t> lengths(n);
    std::vector<uint32_t> codes(n);
    buildCodeLengths(c.counts.data(), n, 15, lengths.data());
    buildCanonicalCodes(lengths.data(), n, codes.data());
    DecodeTable table;
    memset(&table, 0, sizeof table);
    buildDecodeTable(lengths.data(), &table, n);
    for (uint32_t s = 0; s < n; s++) {
      if (!lengths[s]) continue;
      for (uint32_t fill : {0u, 0xFFFFu}) {
        std::vector<uint8_t> bytes;
        BitWriter w(&bytes);
        w.put(codes[s], lengths[s]);
        w.put(fill, 16);
        w.put(fill, 16);
        w.flush();
        memset(&unpacker.input, 0, sizeof unpacker.input);
        memcpy(unpacker.input.inputBuffer, bytes.data(), bytes.size());
        EXPECT_EQ(decodeSymbol(&table), s);
        EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, lengths[s]);
      }
    }
  }
}
#endif

}  // namespace
