#include <gtest/gtest.h>

#include <algorithm>

#include "tests/unpack/engine_fixture.h"

namespace {

BitInput& in() { return unpacker.input; }

void setSource(const std::vector<uint8_t>& payload) {
  clearUnpacker();
  unpacker.source.sourcePos = payload.data();
  unpacker.source.sourceEnd = payload.data() + payload.size();
}

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(i * 7 + 3);
  return v;
}

TEST(BitInput, Peek16AtEveryOffsetOfThreeBytes) {
  struct Case {
    uint32_t bitOffset, expected;
  };
  const Case cases[] = {{0, 0xABCD}, {5, 0x79BD}, {7, 0xE6F7}};
  for (const Case& c : cases) {
    loadStream({0, 0, 0xAB, 0xCD, 0xEF});
    in().bytePos = 2;
    in().bitOffset = c.bitOffset;
    EXPECT_EQ(peek16(), c.expected) << "bitOffset " << c.bitOffset;
    EXPECT_EQ(in().bytePos, 2u);  // peeking consumes nothing
  }
}

TEST(BitInput, SkipAndReadBits) {
  loadStream({0xAB, 0xCD, 0xEF});
  in().bitOffset = 3;
  skipBits(15);
  EXPECT_EQ(in().bytePos, 2u);
  EXPECT_EQ(in().bitOffset, 2u);
  skipBits(0);
  EXPECT_EQ(in().bytePos, 2u);
  EXPECT_EQ(in().bitOffset, 2u);

  loadStream({0xAB, 0xCD, 0xEF});
  EXPECT_EQ(readBits(4), 0xAu);
  EXPECT_EQ(in().bitOffset, 4u);
  EXPECT_EQ(readBits(0), 0u);
  EXPECT_EQ(in().bitOffset, 4u);
  EXPECT_EQ(readBits(16), 0xBCDEu);  // straddles three bytes
  EXPECT_EQ(in().bytePos, 2u);
  EXPECT_EQ(in().bitOffset, 4u);
}

TEST(ScrambledSource, KeyOfEachWordComesFromTheStoredWordBefore) {
  const uint32_t c0 = 0x11223344, c1 = 0x55667788;
  std::vector<uint8_t> payload(10);
  writeLe32(&payload[0], c0);
  writeLe32(&payload[4], c1);
  payload[8] = 0x99;
  payload[9] = 0xAA;
  setSource(payload);
  uint8_t out[12] = {0};
  EXPECT_EQ(readPayload(out, 12), 10);  // cut to what is left
  EXPECT_EQ(readLe32(out), c0 ^ PackageSeed);
  EXPECT_EQ(readLe32(out + 4), c1 ^ (c0 + KeyAddend));
  uint32_t k2 = c1 + KeyAddend;  // the incomplete last word: key bytes in order
  EXPECT_EQ(out[8], (uint8_t)(0x99 ^ k2));
  EXPECT_EQ(out[9], (uint8_t)(0xAA ^ (k2 >> 8)));
  EXPECT_EQ(out[10], 0);  // nothing past the payload is written
  EXPECT_EQ(readPayload(out, 4), -1);
  EXPECT_EQ(readPayload(out, 8160), -1);
}

TEST(ScrambledSource, UndoesTheTestScrambler) {
  /* Payloads of every length mod 16 around the sizes where the words go
     four at a time, read in pieces of different sizes: each piece's first
     key comes from the piece before. */
  struct Case {
    size_t payloadSize;
    std::vector<int32_t> pieces; /* asked for in turn until the payload is used up */
  };
  std::vector<Case> cases = {{8195, {8192, 8160}}, {40000, {8192, 8160}}, {300, {4, 8, 20, 36, 8160}}};
  for (size_t n = 1; n <= 40; n++) cases.push_back({n, {n < 21 ? 8 : 20, 8160}});
  for (const Case& c : cases) {
    std::vector<uint8_t> plain = counting(c.payloadSize);
    std::vector<uint8_t> payload = scramble(plain);
    setSource(payload);
    std::vector<uint8_t> out(c.payloadSize + 8192, 0);
    size_t at = 0;
    for (size_t k = 0; at < c.payloadSize; k++) {
      int32_t want = c.pieces[k < c.pieces.size() ? k : c.pieces.size() - 1];
      int32_t got = readPayload(out.data() + at, want);
      ASSERT_EQ(got, (int32_t)std::min<size_t>(want, c.payloadSize - at)) << c.payloadSize << " piece " << k;
      at += got;
    }
    EXPECT_EQ(readPayload(out.data() + at, 8160), -1) << c.payloadSize;
    EXPECT_EQ(unpacker.source.sourcePos, payload.data() + payload.size()) << c.payloadSize;
    EXPECT_EQ(out[c.payloadSize], 0) << c.payloadSize; /* nothing written past the payload */
    out.resize(plain.size());
    EXPECT_EQ(out, plain) << c.payloadSize;
  }
}

TEST(BitInput, FirstFill) {
  struct Case {
    size_t payloadSize;
    int32_t filled;
  };
  const Case cases[] = {{0, -1}, {10, 10}, {8191, 8191}, {8192, 8192}, {9000, 8192}};
  for (const Case& c : cases) {
    std::vector<uint8_t> plain = counting(c.payloadSize);
    std::vector<uint8_t> payload = scramble(plain);
    setSource(payload);
    refillInput(1);
    EXPECT_EQ(in().filled, c.filled) << c.payloadSize;
    EXPECT_EQ(in().bytePos, 0u);
    size_t n = c.payloadSize < 8192 ? c.payloadSize : 8192;
    EXPECT_EQ(0, memcmp(in().inputBuffer, plain.data(), n));
    if (n < 8192) {
      EXPECT_EQ(in().inputBuffer[n], 0);  // the rest keeps its bytes
    }
  }
}

TEST(BitInput, RefillCarriesTheLastBytesAndKeepsTheBitPosition) {
  struct Case {
    size_t payloadSize;
    uint32_t bytePos;
    int32_t filled;
  };
  const Case cases[] = {
      {20000, 8163, 8192},  // a full refill
      {8200, 8163, 40},     // 8 new bytes behind the 32 carried
      {8192, 8170, 10},     // nothing new: filled is the reduced position
      {8192, 8189, 29},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> plain = counting(c.payloadSize);
    std::vector<uint8_t> payload = scramble(plain);
    setSource(payload);
    refillInput(1);
    in().bytePos = c.bytePos;
    in().bitOffset = 5;
    uint32_t before = peek16();
    refillInput(0);
    EXPECT_EQ(in().bytePos, c.bytePos - 8160);
    EXPECT_EQ(in().bitOffset, 5u);
    EXPECT_EQ(peek16(), before) << c.payloadSize;
    EXPECT_EQ(in().filled, c.filled) << c.payloadSize;
    EXPECT_EQ(0, memcmp(in().inputBuffer, plain.data() + 8160, 32));
    size_t fresh = c.payloadSize - 8192 < 8160 ? c.payloadSize - 8192 : 8160;
    EXPECT_EQ(0, memcmp(in().inputBuffer + 32, plain.data() + 8192, fresh));
    // bytes behind the new ones are the previous buffer's
    if (fresh < 8160) {
      EXPECT_EQ(in().inputBuffer[32 + fresh], plain[32 + fresh]);
    }
  }
}

TEST(BitInput, ExhaustedPayloadServesTheStaleBufferAgain) {
  std::vector<uint8_t> plain = counting(8192);
  std::vector<uint8_t> payload = scramble(plain);
  setSource(payload);
  refillInput(1);
  in().bytePos = 8163;
  refillInput(0);
  std::vector<uint8_t> first(in().inputBuffer, in().inputBuffer + 8192);
  in().bytePos = 8180;
  refillInput(0);
  EXPECT_EQ(in().filled, 20);
  // buffer[32...] stays, and the carried 32 bytes are those same stale ones
  EXPECT_EQ(0, memcmp(in().inputBuffer + 32, first.data() + 32, 8160));
  EXPECT_EQ(0, memcmp(in().inputBuffer, first.data() + 8160, 32));
}

}  // namespace
