#include <gtest/gtest.h>

#include <vector>

#include "packer/lib/compress/bit_writer.h"
#include "packer/lib/compress/block_coder.h"

#ifdef ZELVO_HAVE_ENGINE
#include "tests/compress/engine_roundtrip.h"

namespace {

/* Builds tokens and the bytes they stand for side by side: the expected
   image is the plain copy semantics, and the history slot a 257..260 token
   names is looked up in the encoder's ring model, so a model that differs
   from the engine's shows up as a wrong image. */
struct Script {
  std::vector<uint8_t> image;
  std::vector<Token> tokens;
  MatchHistory history;

  void literals(uint32_t n, uint32_t seed) {
    uint32_t x = seed;
    for (uint32_t i = 0; i < n; i++) {
      x = x * 1103515245u + 12345u;
      uint8_t b = (uint8_t)(x >> 23);
      image.push_back(b);
      tokens.push_back(Token{0, 1, kTokLiteral, b});
    }
  }
  void copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) image.push_back(image[image.size() - distance]);
    history.push(length, distance);
  }
  void match(uint32_t length, uint32_t distance) {
    ASSERT_TRUE(matchEncodable(length, distance)) << length << "@" << distance;
    tokens.push_back(Token{distance, (uint16_t)length, kTokMatch, 0});
    copy(length, distance);
  }
  void fromHistory(uint32_t k, uint32_t length) {
    uint32_t d = history.slot(k);
    ASSERT_TRUE(historyEncodable(length, d)) << length << "@" << d;
    tokens.push_back(Token{d, (uint16_t)length, kTokHistory, (uint8_t)k});
    copy(length, d);
  }
  void repeatLast() {
    tokens.push_back(Token{history.lastDistance, (uint16_t)history.lastLength, kTokLast, 0});
    copy(history.lastLength, history.lastDistance);
  }
  void shortMatch(uint32_t distance) {
    tokens.push_back(Token{distance, 2, kTokShort, 0});
    copy(2, distance);
  }
};

/* Blocks of the given token counts, the last one taking the rest. */
std::vector<uint8_t> encode(const Script& s, std::vector<size_t> blocks) {
  std::vector<uint8_t> stream;
  BitWriter w(&stream);
  LengthHistory lengths;
  size_t at = 0;
  for (size_t b = 0; at < s.tokens.size(); b++) {
    size_t n = b < blocks.size() ? std::min(blocks[b], s.tokens.size() - at) : s.tokens.size() - at;
    writeNormalBlock(&w, &lengths, s.tokens.data() + at, n, at + n < s.tokens.size());
    at += n;
  }
  w.flush();
  w.put(0, 32);
  return stream;
}

TEST(TokenCoding, EveryFormAtItsDistanceAndLengthBoundsDecodes) {
  Script s;
  s.literals(kWindowSize + 300, 1);  /* room for every distance up to the window size */
  const uint32_t distances[] = {1, 2, 256, 257, 0x1FFF, 0x2000, 0x3FFFF, 0x40000, 0xFFFFF, 0x100000};
  for (uint32_t d : distances) {
    s.match(minMatchLength(d), d);
    s.match(maxMatchLength(d), d);
    s.fromHistory(0, minHistoryLength(d));
    s.fromHistory(0, maxHistoryLength(d));
    s.repeatLast();
    s.literals(3, d);
  }
  for (uint32_t d = 1; d <= 256; d += 17) s.shortMatch(d);
  s.shortMatch(256);
  std::vector<uint8_t> stream = encode(s, {});
  EXPECT_EQ(decodeStream(stream, (uint32_t)s.image.size()), s.image);
}

TEST(TokenCoding, HistorySlotsRotateAsEveryMatchEntersTheRing) {
  Script s;
  s.literals(5000, 2);
  s.match(4, 10);
  s.match(5, 20);
  s.shortMatch(30);
  s.match(6, 400);
  s.fromHistory(3, 7);  /* the oldest: 10, which enters the ring again */
  s.fromHistory(1, 8);  /* 30 */
  s.repeatLast();       /* 8 at 30 */
  s.fromHistory(2, 9);  /* 10, after 30, 30 */
  s.literals(2, 3);
  s.fromHistory(0, 2);  /* the shortest history match */
  s.repeatLast();
  s.literals(1, 4);
  /* the same sequence spread over blocks: the ring and the last match carry
     across headers */
  std::vector<uint8_t> oneBlock = encode(s, {}), manyBlocks = encode(s, {5002, 1, 1, 1, 1, 1});
  EXPECT_EQ(decodeStream(oneBlock, (uint32_t)s.image.size()), s.image);
  EXPECT_EQ(decodeStream(manyBlocks, (uint32_t)s.image.size()), s.image);
}

TEST(TokenCoding, TablesWithASingleCodeDecode) {
  /* 41 equal literals (and the closing symbol); one match whose distance
     table has a single code; then equal literals alone: a literal table
     whose only code is the one bit 0 */
  Script s;
  for (int i = 0; i < 41; i++) s.literals(1, 9);
  s.match(40, 1);
  for (int i = 0; i < 5; i++) s.literals(1, 9);
  std::vector<uint8_t> stream = encode(s, {41, 1});
  EXPECT_EQ(decodeStream(stream, (uint32_t)s.image.size()), s.image);
}

}  // namespace
#endif
