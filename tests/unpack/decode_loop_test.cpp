#include <gtest/gtest.h>

#include <string>

#include "tests/unpack/engine_fixture.h"
#include "tests/unpack/stream_builder.h"

namespace {

/* Every case runs on the plain loop and on the fast one. */
struct DecodeLoop : ::testing::TestWithParam<bool> {
  void SetUp() override { unpackUseFastLoop(GetParam()); }
  void TearDown() override { unpackUseFastLoop(1); }
};

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> distinct(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(i % 200 + 1);
  return v;
}

TEST_P(DecodeLoop, LiteralsAndAnOverlappingShortMatch) {
  StreamBuilder s;
  s.literal(0x61).shortMatch(0, 0);  // distance 1, length 2
  EngineRun run = runEngine(s.bytes(), 3);
  EXPECT_EQ(run.image, bytesOf("aaa"));
  EXPECT_EQ(run.meter.done, 3u);
  EXPECT_EQ(unpacker.remaining, -1);
}

TEST_P(DecodeLoop, MatchesCopyFromTheWindow) {
  StreamBuilder s;
  s.literals(bytesOf("abcdefgh"))
      .match(0, 0, 4, 1)     // length 3, distance 4 + 1 + 1 = 6: "cde"
      .match(8, 1, 7, 3)     // length 8 + 3 + 1 = 12, distance 12 + 1 + 3 = 16
      .shortMatch(7, 63);    // distance 256, before the start: zeros
  std::string expected = "abcdefghcde";
  std::string before = expected;
  for (int i = 0; i < 12; i++) {
    size_t from = before.size() - 16 + i;  // reaches 5 bytes back before the start
    expected += (before.size() + i >= 16 && from < expected.size()) ? expected[from] : '\0';
  }
  expected += std::string(2, '\0');
  EngineRun run = runEngine(s.bytes(), (uint32_t)expected.size());
  EXPECT_EQ(run.image, bytesOf(expected));
}

/* Four matches with distances 10, 20, 30, 40, then one history symbol. */
StreamBuilder fourDistances() {
  StreamBuilder s;
  s.literals(distinct(40));
  s.shortMatch(2, 1).shortMatch(3, 3).shortMatch(3, 13).shortMatch(4, 7);
  return s;
}

TEST_P(DecodeLoop, HistorySymbolsPickFromTheRing) {
  struct Case {
    uint32_t symbol, distance;
  };
  const Case cases[] = {{257, 40}, {258, 30}, {259, 20}, {260, 10}};
  for (const Case& c : cases) {
    StreamBuilder s = fourDistances();
    s.history(c.symbol, 0);  // length 2
    s.literal(0x55);
    EngineRun run = runEngine(s.bytes(), 40 + 8 + 2 + 1);
    EXPECT_EQ(unpacker.lastDistance, c.distance) << c.symbol;
    // the two bytes copied at the given distance
    EXPECT_EQ(run.image[48], run.image[48 - c.distance]) << c.symbol;
    EXPECT_EQ(run.image[49], run.image[49 - c.distance]) << c.symbol;
    EXPECT_EQ(run.image[50], 0x55);
  }
  // every match enters the ring, also one taken from it
  StreamBuilder s = fourDistances();
  s.history(259, 0).literal(0);
  runEngine(s.bytes(), 51);
  uint32_t h = unpacker.historyIndex;
  EXPECT_EQ(h, 5u);
  EXPECT_EQ((std::vector<uint32_t>{unpacker.distanceHistory[(h - 1) & 3],
                                   unpacker.distanceHistory[(h - 2) & 3],
                                   unpacker.distanceHistory[(h - 3) & 3],
                                   unpacker.distanceHistory[(h - 4) & 3]}),
            (std::vector<uint32_t>{20, 40, 30, 20}));
}

TEST_P(DecodeLoop, RepeatLastMatch) {
  // before any match: nothing copied, a distance of 0 enters the ring
  StreamBuilder s;
  s.symbol(256).literals(bytesOf("xy"));
  EngineRun run = runEngine(s.bytes(), 2);
  EXPECT_EQ(run.image, bytesOf("xy"));
  EXPECT_EQ(unpacker.historyIndex, 1u);
  EXPECT_EQ(unpacker.distanceHistory[0], 0u);

  // after one: the same length and distance, no bits read, no adjustment
  StreamBuilder t;
  t.literals(distinct(9000)).match(2, 0, 26, 0).symbol(256).literal(7);  // length 5 (+1): 8193
  run = runEngine(t.bytes(), 9000 + 6 + 6 + 1);
  EXPECT_EQ(unpacker.lastLength, 6u);
  EXPECT_EQ(unpacker.lastDistance, 8193u);
  for (int i = 0; i < 12; i++) EXPECT_EQ(run.image[9000 + i], run.image[9000 + i - 8193]) << i;
  EXPECT_EQ(run.image.back(), 7);
}

TEST_P(DecodeLoop, LengthAdjustmentsByDistance) {
  struct Case {
    const char* what;
    uint32_t distanceCode, distanceExtra; /* the distance as a 270 match */
    bool viaHistory;                      /* then taken again by 257 */
    uint32_t distance, length;
  };
  const Case cases[] = {
      {"8191", 25, 2046, false, 8191, 3},
      {"8192", 25, 2047, false, 8192, 4},
      {"262144", 35, 65535, false, 262144, 5},
      {"262145", 36, 0, false, 262145, 5},
      {"1 MiB", 47, 65535, false, 1048576, 5},
      {"history 256", 15, 63, true, 256, 2},
      {"history 257", 16, 0, true, 257, 3},
      {"history 8192", 25, 2047, true, 8192, 4},
      {"history 262144", 35, 65535, true, 262144, 5},
  };
  for (const Case& c : cases) {
    StreamBuilder s;
    s.match(0, 0, c.distanceCode, c.distanceExtra);
    if (c.viaHistory) s.history(257, 0);
    s.literals(std::vector<uint8_t>(300, 1));
    runEngine(s.bytes(), 200);
    EXPECT_EQ(unpacker.lastDistance, c.distance) << c.what;
    EXPECT_EQ(unpacker.lastLength, c.length) << c.what;
  }
}

TEST_P(DecodeLoop, LastMatchPastTheImageEndIsRefusedWhole) {
  StreamBuilder s;
  s.literals(distinct(9)).match(0, 0, 0, 0);  // 9 + 3 bytes into an image of 10
  EngineRun run = runEngine(s.bytes(), 10);
  EXPECT_EQ(unpacker.remaining, -3);
  EXPECT_EQ(run.image, std::vector<uint8_t>(10, 0xEE));
  EXPECT_EQ(run.meter.done, 0u);
}

TEST_P(DecodeLoop, LiteralsPastTheImageEndAreNotDecoded) {
  // More literals than the image holds, one and two from an entry (3-bit
  // and 10-bit codes): for every image size the run ends at its last byte.
  NormalCodes c;
  std::vector<uint8_t> lit(kLiteralSymbols, 10);
  for (int i = 0; i < 4; i++) lit[i] = 3;
  c.literal = PrefixCode(lit);
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < 64; i++) bytes.push_back((uint8_t)(i % 7 < 4 ? i % 4 : 100 + i));
  for (uint32_t size = 1; size <= 40; size++) {
    StreamBuilder s(c);
    s.literals(bytes);
    EngineRun run = runEngine(s.bytes(), size);
    EXPECT_EQ(unpacker.remaining, -1) << size;
    EXPECT_EQ(run.image, std::vector<uint8_t>(bytes.begin(), bytes.begin() + size)) << size;
  }
}

TEST_P(DecodeLoop, EmptyImage) {
  StreamBuilder s;
  s.literal(1);
  std::vector<uint8_t> stream = s.bytes();
  EngineRun run = runEngine(stream, 0);
  EXPECT_EQ(run.meter.done, 0u);
  EXPECT_EQ(unpacker.sink.cursor, unpacker.sink.end);
  // the end check decoded the literal after the header and dropped it
  EXPECT_EQ(unpacker.input.bytePos * 8 + unpacker.input.bitOffset, 1574u + 8u);
}

/* 2^20 - 269 literals, then `extra` literals and a match of length 3. */
EngineRun aroundTheFirstFlush(uint32_t imageSize, uint32_t extra) {
  StreamBuilder s;
  std::vector<uint8_t> bytes = distinct(kWindowSize - 269 + extra);
  s.literals(bytes).match(0, 0, 0, 0);
  return runEngine(s.bytes(), imageSize);
}

TEST_P(DecodeLoop, FlushesWhen269PositionsAreFree) {
  // The in-loop flush hands over exactly 2^20 - 269 bytes; the final piece
  // of three does not fit the one byte left and is refused.
  const uint32_t n = kWindowSize - 269;
  EngineRun run = aroundTheFirstFlush(n + 1, 0);
  EXPECT_EQ(run.meter.done, n);
  std::vector<uint8_t> expected = distinct(n);
  expected.push_back(0xEE);
  EXPECT_EQ(run.image, expected);
}

TEST_P(DecodeLoop, WholeWindowOfLiteralsEndsAtTheLastPosition) {
  StreamBuilder s;
  std::vector<uint8_t> bytes = distinct(kWindowSize);
  s.literals(bytes);
  EngineRun run = runEngine(s.bytes(), kWindowSize);
  EXPECT_EQ(unpacker.unpackPos, (uint32_t)kWindowSize);
  EXPECT_EQ(run.meter.done, (uint32_t)kWindowSize);
  EXPECT_EQ(run.image, bytes);
}

TEST_P(DecodeLoop, OutputLongerThanTheWindowWraps) {
  // matches across the wrap, and distances up to the window size
  StreamBuilder s;
  std::vector<uint8_t> expected = distinct(kWindowSize - 100);
  s.literals(expected);
  for (int i = 0; i < 200; i++) {
    s.match(27, 31, 47, 65535);  // length 258 + 2 at distance 2^20: the byte already there
    for (int k = 0; k < 260; k++) {
      size_t p = expected.size();
      expected.push_back(p >= kWindowSize ? expected[p - kWindowSize] : 0);
    }
    s.literal((uint8_t)i);
    expected.push_back((uint8_t)i);
  }
  EngineRun run = runEngine(s.bytes(), (uint32_t)expected.size());
  EXPECT_EQ(run.image, expected);
  EXPECT_EQ(run.meter.done, expected.size());
}

TEST_P(DecodeLoop, MatchCopiesForEveryOverlap) {
  // after more than a window of output, matches whose source lies behind,
  // far behind, or just ahead of the destination (distances near 1 MiB);
  // a short match and a literal, then a match that reads the old bytes
  // right past them
  StreamBuilder s;
  std::vector<uint8_t> expected(kWindowSize + 1000);
  uint32_t x = 1;
  for (uint8_t& b : expected) b = (uint8_t)((x = x * 1103515245 + 12345) >> 24);
  s.literals(expected);
  struct Match {
    uint32_t length, distance;
  };
  const Match matches[] = {{8, 8},      {9, 8},        {20, 9},          {20, 7},       {17, 1},
                           {16, 16},    {258, 100},    {23, 5000},       {40, 300000},
                           {20, kWindowSize - 3},      {20, kWindowSize - 20},
                           {100, kWindowSize - 500},   {9, kWindowSize}, {2, 8},      {20, kWindowSize},
                           {5, 10},     {20, kWindowSize - 1},           {12, 8},          {8, 3}};
  for (const Match& m : matches) {
    if (m.length == 2) s.shortMatch(1, m.distance - 5);  // distances 5 ... 8
    else s.matchOf(m.length, m.distance);
    s.literal(0x42);
    for (uint32_t i = 0; i < m.length; i++) expected.push_back(expected[expected.size() - m.distance]);
    expected.push_back(0x42);
  }
  EngineRun run = runEngine(s.bytes(), (uint32_t)expected.size());
  EXPECT_EQ(unpacker.lastLength, 8u);
  ASSERT_EQ(run.image.size(), expected.size());
  for (size_t i = kWindowSize; i < expected.size(); i++) ASSERT_EQ(run.image[i], expected[i]) << i;
}

TEST_P(DecodeLoop, ExhaustedPayloadReplaysTheStaleBuffer) {
  // A 218-bit header that codes each byte as itself in 8 bits, then
  // literals up to exactly 8,192 payload bytes. Past the payload the engine
  // reads inputBuffer[32 ... 8191] again and again (the carried 32 bytes are
  // those same stale ones): stream bits 256 ... 65535 repeat. Literal k
  // spans bits 218 + 8k ... 225 + 8k, so literal 8164 is cut after 6 bits
  // and completed by the last 2 bits of literal 4; literals 5 ... 8163
  // follow, period after period.
  BitWriter w;
  putHeaderStart(w, false, false);
  std::vector<uint8_t> pre(kPreSymbols, 0);
  pre[16] = 1, pre[8] = 2, pre[18] = 2;  // 16 -> 0, 8 -> 10, 18 -> 11
  PrefixCode p(pre);
  for (uint8_t l : pre) w.put(l, 4);
  p.put(w, 8);
  for (int i = 0; i < 42; i++) p.put(w, 16), w.put(3, 2);  // 252 more eights
  p.put(w, 16), w.put(0, 2);                                // the last 3: 256 in all
  p.put(w, 18), w.put(107, 7);                              // 118 zeros
  ASSERT_EQ(w.bitCount, 218u);
  std::vector<uint8_t> lits;
  uint32_t x = 7;
  while (w.bitCount < 8192 * 8) {
    lits.push_back((uint8_t)((x = x * 1103515245 + 12345) >> 24));
    w.put(lits.back(), 8);
  }
  std::vector<uint8_t> stream = w.finish(0);
  stream.resize(8192);

  std::vector<uint8_t> expected(lits.begin(), lits.begin() + 8164);
  for (int period = 0; period < 3; period++) {
    expected.push_back((uint8_t)((lits[8164] & 0xFC) | (lits[4] & 0x03)));
    expected.insert(expected.end(), lits.begin() + 5, lits.begin() + 8164);
  }
  EngineRun run = runEngine(stream, (uint32_t)expected.size());
  EXPECT_EQ(run.image, expected);
  EXPECT_EQ(unpackStoppedByBound(), 0);
}

TEST_P(DecodeLoop, RefillsAtAStepThatStartsAbove8162) {
  // The header takes 1574 bits; two 9-bit literals align the stream, then
  // each 8-bit literal moves one byte. Step k starts at byte 199 + k - 2.
  StreamBuilder s;
  s.literal(214).literal(215);
  std::vector<uint8_t> body(20000);
  for (size_t i = 0; i < body.size(); i++) body[i] = (uint8_t)(i % 214);
  s.literals(body);
  std::vector<uint8_t> stream = s.bytes();
  struct Case {
    uint32_t lastStepAt; /* byte position at the last step's start */
    bool refilled;
  };
  const Case cases[] = {{8162, false}, {8163, true}};
  for (const Case& c : cases) {
    uint32_t steps = 2 + (c.lastStepAt - 199) + 1;
    uint32_t consumed = (uint32_t)runEngine(stream, steps).payloadRead;
    EXPECT_EQ(consumed, c.refilled ? 8192u + 8160u : 8192u) << c.lastStepAt;
  }
}

TEST_P(DecodeLoop, StepsOfTheMostBitsAcrossRefills) {
  // Codes of 8, 10 and 15 bits (so the 10-bit entries and the search both
  // decide), all extra bits at their widest: steps of up to 51 bits, more
  // than a 32-bit bit register holds, every kind of them in a random order,
  // over more than a window of output and three input buffers. The
  // expected bytes come from the format's copy, byte by byte.
  NormalCodes c;
  std::vector<uint8_t> lit(kLiteralSymbols, 15), dist(kDistanceSymbols, 15), rep(kRepeatSymbols, 15);
  for (int i = 0; i < 256; i++) lit[i] = i < 128 ? 8 : 10;
  for (int i = kSymbolMatchFirst; i < kLiteralSymbols; i += 2) lit[i] = 10;
  for (int i = 0; i < 32; i++) dist[i] = 6;
  for (int i = 0; i < 14; i++) rep[i] = 5;
  c.literal = PrefixCode(lit), c.distance = PrefixCode(dist), c.repeat = PrefixCode(rep);
  StreamBuilder s(c);
  std::vector<uint8_t> out;
  uint32_t ring[4] = {0}, historyIndex = 0, lastLength = 0, lastDistance = 0;
  auto copy = [&](uint32_t length, uint32_t distance) {
    ring[historyIndex++ & 3] = distance;
    lastLength = length, lastDistance = distance;
    for (uint32_t i = 0; i < length; i++) out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
  };
  uint32_t x = 5;
  auto next = [&](uint32_t n) { return (x = x * 1103515245 + 12345) >> 8 & ((1u << n) - 1); };
  s.literal(1);
  out.push_back(1);
  while (s.w.bitCount < 3 * 8192 * 8 || out.size() < kWindowSize + 5000) {
    uint32_t kind = next(3);
    if (kind <= 2) {
      uint8_t b = (uint8_t)next(8);
      s.literal(b);
      out.push_back(b);
    } else if (kind <= 4) {
      // mostly the longest codes: 297 and the last distance codes, all extra
      // bits set; else also 10-bit length codes with and without extra bits
      // before distances whose code and extra bits fit in 10 bits or not
      uint32_t L = kind == 3 ? 27 : next(2) ? 20 + next(3) : 2 * next(2);
      uint32_t D = kind == 3 ? 47 : next(1) ? 32 + next(4) : 8 + next(2);
      uint32_t le = next(lengthBits[L]) | (kind == 3 ? 31 : 0), de = next(distanceBits[D]);
      s.match(L, le, D, de);
      uint32_t distance = distanceBases[D] + 1 + de;
      copy(lengthBases[L] + 3 + le + farBonus(distance), distance);
    } else if (kind == 5) {
      uint32_t sym = kSymbolHistoryFirst + next(2), L = 14 + next(4) % 14, e = next(lengthBits[L]);
      uint32_t distance = ring[(historyIndex - sym) & 3];
      if (distance == 0) continue;
      s.history(sym, L, e);
      copy(lengthBases[L] + 2 + e + farBonus(distance) + (distance >= kNearDistance), distance);
    } else if (kind == 6) {
      uint32_t S = 7, e = next(shortBits[S]);
      s.shortMatch(S, e);
      copy(2, shortBases[S] + 1 + e);
    } else if (lastLength != 0) {
      s.symbol(kSymbolRepeatLast);
      copy(lastLength, lastDistance);
    }
  }
  EngineRun run = runEngine(s.bytes(), (uint32_t)out.size());
  ASSERT_EQ(run.image.size(), out.size());
  for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(run.image[i], out[i]) << i;
  EXPECT_EQ(unpacker.lastLength, lastLength);
  EXPECT_EQ(unpacker.lastDistance, lastDistance);
}

TEST_P(DecodeLoop, TheMostBitsPerByteWrittenAcrossRefills) {
  // Every code 15 bits long: literals (15 bits for one byte) and matches of
  // 3 bytes at the farthest distance without a longer length, all 11 extra
  // bits set (41 bits), over three input buffers. The fast loop bounds how
  // far it runs before it tests the input position again by the bytes it
  // writes: this stream writes the fewest bytes per bit.
  NormalCodes c;
  c.literal = PrefixCode(std::vector<uint8_t>(kLiteralSymbols, 15));
  c.distance = PrefixCode(std::vector<uint8_t>(kDistanceSymbols, 15));
  StreamBuilder s(c);
  std::vector<uint8_t> out;
  uint32_t x = 7;
  while (s.w.bitCount < 3 * 8192 * 8) {
    x = x * 1103515245 + 12345;
    if (x >> 29) {
      s.literal((uint8_t)(x >> 16));
      out.push_back((uint8_t)(x >> 16));
    } else {
      s.match(0, 0, 24, 2047);  // distance 6,144
      for (int i = 0; i < 3; i++) out.push_back(out.size() >= 6144 ? out[out.size() - 6144] : 0);
    }
  }
  EngineRun run = runEngine(s.bytes(), (uint32_t)out.size());
  EXPECT_EQ(run.image, out);
}

TEST_P(DecodeLoop, AudioChannelsTakeTurns) {
  // three channels, residuals 1, 2, 3, ... with a header (256) in between
  std::vector<uint8_t> lengths(3 * kAudioSymbols, 9);  // 257 codes of 9 bits each
  PrefixCode audio(std::vector<uint8_t>(kAudioSymbols, 9));
  BitWriter w;
  writeHeader(w, true, false, 3, lengths);
  std::vector<uint32_t> symbols;
  for (uint32_t i = 0; i < 40; i++) {
    if (i == 20) {
      audio.put(w, kAudioSymbolNewBlock);  // the next channel is 2: a count of 3 keeps it
      writeHeader(w, true, true, 3, lengths, lengths);
    }
    symbols.push_back((i * 37 + 11) & 0xFF);
    audio.put(w, symbols.back());
  }
  EngineRun run = runEngine(w.finish(), 40);
  AudioChannel channels[3] = {};
  int32_t cross = 0;
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < 40; i++) expected.push_back(applyAudioResidual(&channels[i % 3], &cross, symbols[i]));
  EXPECT_EQ(run.image, expected);
  EXPECT_EQ(0, memcmp(unpacker.audioChannels, channels, sizeof channels));
}

/* Long enough audio runs for the weights to adapt, on 1 to 4 channels,
   ending at, just before and just after a channel's 32-byte period, and with
   a normal block in the middle of a period: the image and the whole audio
   state must equal the per-byte steps. */
TEST_P(DecodeLoop, AudioAdaptationAcrossPeriodsAndBlockSwitches) {
  struct Case {
    unsigned channels;
    uint32_t bytes;  /* audio bytes */
    uint32_t split;  /* a normal block with one literal before this audio byte; 0: none */
  };
  const Case cases[] = {
      {1, 31, 0},  {1, 32, 0},  {1, 33, 0},   {1, 200, 45}, {2, 64, 0},  {2, 130, 71},
      {3, 96, 0},  {3, 97, 50}, {3, 301, 100}, {4, 128, 0}, {4, 127, 0}, {4, 260, 131},
  };
  PrefixCode audio(std::vector<uint8_t>(kAudioSymbols, 9));
  NormalCodes codes;
  for (const Case& c : cases) {
    std::vector<uint8_t> lengths(c.channels * kAudioSymbols, 9);
    BitWriter w;
    writeHeader(w, true, false, c.channels, lengths);
    AudioChannel channels[4] = {};
    int32_t cross = 0;
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < c.bytes; i++) {
      if (c.split && i == c.split) {
        audio.put(w, kAudioSymbolNewBlock);
        writeHeader(w, false, false, 1, codes.lengths());
        codes.literal.put(w, 'x');
        codes.literal.put(w, kSymbolNewBlock);
        writeHeader(w, true, false, c.channels, lengths);
        expected.push_back('x');
      }
      /* a slow wave plus noise, so that different candidates win */
      uint32_t symbol = (uint32_t)((i * i * 7 + i * 3) % 23 + (i / 16 % 5) * 40) & 0xFF;
      audio.put(w, symbol);
      expected.push_back(applyAudioResidual(&channels[i % c.channels], &cross, symbol));
    }
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.bytes << " bytes, split " << c.split);
    EngineRun run = runEngine(w.finish(), (uint32_t)expected.size());
    EXPECT_EQ(run.image, expected);
    EXPECT_EQ(0, memcmp(unpacker.audioChannels, channels, sizeof channels));
    EXPECT_EQ(unpacker.crossDelta, cross);
    if (c.bytes / c.channels >= 64) {
      bool adapted = false;
      for (unsigned k = 0; k < c.channels; k++)
        for (int32_t weight : channels[k].weights) adapted |= weight != 0;
      EXPECT_TRUE(adapted) << "the case should move some weight";
    }
  }
}

/* Blocks whose channel counts change leave the channels at different
   places in their periods; headers come at every channel of a round, and
   codes longer than a fast entry's bits (15 bits) mix with short ones.
   With one code for all channels no two codes fit in one pair entry; with
   short codes on the odd channels most pairs do, and the header symbol and
   15-bit codes come as the first and as the second code of a pair (of 10
   bits with four channels, 11 with two). */
TEST_P(DecodeLoop, AudioChannelsAtDifferentPlacesOfTheirPeriods) {
  struct Block {
    unsigned channels;
    uint32_t bytes;
  };
  const Block blocks[] = {{1, 45}, {4, 203}, {2, 77}, {4, 150}, {1, 70}, {2, 33}, {4, 131}, {4, 96}};
  std::vector<uint8_t> same(kAudioSymbols, 8);
  for (uint32_t s = 128; s < kAudioSymbols; s++) same[s] = s < 200 || s == kAudioSymbolNewBlock ? 9 : 15;
  /* even channels: 4 and 7 bits (the header 7), odd ones: 1 ... 6 bits
     (the header 4); 15 bits for the rest */
  std::vector<uint8_t> even(kAudioSymbols, 15), odd(kAudioSymbols, 15);
  for (uint32_t s = 0; s < 40; s++) even[s] = s < 8 ? 4 : 7;
  even[kAudioSymbolNewBlock] = 7;
  odd[0] = 1, odd[1] = 2, odd[6] = 4, odd[kAudioSymbolNewBlock] = 4;
  for (uint32_t s = 2; s < 6; s++) odd[s] = 6;
  struct Case {
    const char* name;
    const std::vector<uint8_t>* lengths[2]; /* even and odd channels */
    uint32_t (*symbol)(uint32_t i, uint32_t channel);
  };
  const Case cases[] = {
      {"one code, 8, 9 and 15 bits", {&same, &same},
       [](uint32_t i, uint32_t) {
         return i % 7 == 3 ? 200 + i % 56 : (uint32_t)((i * i * 5 + i) % 29 + (i / 24 % 4) * 50) & 0xFF;
       }},
      {"short codes on odd channels", {&even, &odd},
       [](uint32_t i, uint32_t channel) {
         if (channel % 2 == 0) return i % 11 == 5 ? 40 + i % 200 : i % 3 == 0 ? 8 + i % 32 : i % 8;
         return i % 13 == 7 ? 10 + i % 240 : i % 9 == 4 ? 2 + i % 4 : i % 5 == 2 ? 6u : i % 3 == 0 ? 1u : 0u;
       }},
  };
  for (const Case& c : cases) {
    PrefixCode codes[2] = {PrefixCode(*c.lengths[0]), PrefixCode(*c.lengths[1])};
    BitWriter w;
    AudioChannel channels[4] = {};
    int32_t cross = 0;
    uint32_t channel = 0, i = 0;
    std::vector<uint8_t> expected;
    for (const Block& b : blocks) {
      std::vector<uint8_t> lengths;
      for (unsigned k = 0; k < b.channels; k++)
        lengths.insert(lengths.end(), c.lengths[k % 2]->begin(), c.lengths[k % 2]->end());
      if (i) codes[channel % 2].put(w, kAudioSymbolNewBlock);
      writeHeader(w, true, false, b.channels, lengths);
      if (channel >= b.channels) channel = 0;
      for (uint32_t n = 0; n < b.bytes; n++, i++) {
        uint32_t symbol = c.symbol(i, channel);
        codes[channel % 2].put(w, symbol);
        expected.push_back(applyAudioResidual(&channels[channel], &cross, symbol));
        channel = channel + 1 == b.channels ? 0 : channel + 1;
      }
    }
    EngineRun run = runEngine(w.finish(), (uint32_t)expected.size());
    EXPECT_EQ(run.image, expected) << c.name;
    EXPECT_EQ(0, memcmp(unpacker.audioChannels, channels, sizeof channels)) << c.name;
    EXPECT_EQ(unpacker.crossDelta, cross) << c.name;
    EXPECT_EQ(unpacker.currentChannel, channel) << c.name;
  }
}

TEST_P(DecodeLoop, AudioAndNormalBlocksShareWindowAndHistory) {
  NormalCodes codes;
  PrefixCode audio(std::vector<uint8_t>(kAudioSymbols, 9));
  BitWriter w;
  writeHeader(w, false, false, 1, codes.lengths());
  codes.literal.put(w, 'A');
  codes.literal.put(w, kSymbolNewBlock);
  writeHeader(w, true, false, 1, std::vector<uint8_t>(kAudioSymbols, 9));
  audio.put(w, 0xFB);  // residual -5 on a fresh channel: 5
  audio.put(w, kAudioSymbolNewBlock);
  writeHeader(w, false, false, 1, codes.lengths());
  codes.literal.put(w, kSymbolShortFirst + 0);
  w.put(1, 2);  // distance 2, length 2: 'A' 5
  EngineRun run = runEngine(w.finish(), 4);
  EXPECT_EQ(run.image, (std::vector<uint8_t>{'A', 5, 'A', 5}));
}

/* A normal header of exactly 126 bits whose literal table holds only the
   new-block symbol (269, code 00): the stream "header 00 header 00 ..."
   repeats every 16 bytes and produces nothing, forever. */
void idleHeader(BitWriter& w) {
  putHeaderStart(w, false, false);
  std::vector<uint8_t> pre(kPreSymbols, 0);
  pre[18] = 1, pre[0] = 2, pre[2] = 2;  // codes: 18 -> 0, 0 -> 10, 2 -> 11
  PrefixCode p(pre);
  for (uint8_t l : pre) w.put(l, 4);
  p.put(w, 18), w.put(127, 7);  // 138 zeros
  p.put(w, 18), w.put(109, 7);  // 120 zeros
  for (int i = 0; i < 11; i++) p.put(w, 0);
  p.put(w, 2);                  // entry 269: length 2
  p.put(w, 18), w.put(93, 7);   // the last 104 entries
}

TEST_P(DecodeLoop, StepsThatProduceNothingStillEnd) {
  BitWriter w;
  for (int i = 0; i < 2048; i++) {
    idleHeader(w);
    w.put(0, 2);
  }
  ASSERT_EQ(w.bitCount, 2048u * 128);
  EngineRun run = runEngine(w.finish(0), 100);
  EXPECT_EQ(unpackStoppedByBound(), 1);
  EXPECT_EQ(run.image, std::vector<uint8_t>(100, 0xEE));

  // repeats of a length-0 match, on a payload that soon runs out
  BitWriter z;
  writeHeader(z, false, false, 1, lengthsWith(kNormalTableSize, {256}, 1));
  run = runEngine(z.finish(), 100);
  EXPECT_EQ(unpackStoppedByBound(), 1);
}

TEST_P(DecodeLoop, ManyHeadersInsideThePayloadAreNotCut) {
  BitWriter w;
  for (int i = 0; i < 3000; i++) {
    idleHeader(w);
    w.put(0, 2);
  }
  NormalCodes codes;
  writeHeader(w, false, false, 1, codes.lengths());
  for (char ch : std::string("hello")) codes.literal.put(w, (uint8_t)ch);
  EngineRun run = runEngine(w.finish(), 5);
  EXPECT_EQ(unpackStoppedByBound(), 0);
  EXPECT_EQ(run.image, bytesOf("hello"));
}

TEST_P(DecodeLoop, EveryRunStartsFresh) {
  // stale table entries from one run must not leak into the next
  StreamBuilder s;
  s.literals(bytesOf("first run"));
  runEngine(s.bytes(), 9);
  BitWriter w;
  writeHeader(w, false, false, 1, lengthsWith(kNormalTableSize, {7}, 1));
  w.put(0xFFFF, 16);  // 15-bit codes past symbolCount: symbols[0], 7 in a fresh table
  EngineRun run = runEngine(w.finish(), 1);
  EXPECT_EQ(run.image, std::vector<uint8_t>{7});
}

TEST_P(DecodeLoop, EveryRunStartsFromAZeroWindow) {
  // Runs that fill the whole window with 0xAB, and then one whose matches
  // reach back before its output's start: they copy zeros, whatever the
  // window held before. Two filling runs, so the last run gets a window
  // that the run before wrote all of.
  StreamBuilder fill;
  fill.literal(0xAB).matchOf(258, 1);
  const uint32_t repeats = kWindowSize / 258 + 1;
  for (uint32_t i = 0; i < repeats; i++) fill.symbol(256);
  const uint32_t filled = 1 + 258 * (repeats + 1);
  for (int round = 0; round < 2; round++) {
    EngineRun dirty = runEngine(fill.bytes(), filled);
    ASSERT_EQ(dirty.image, std::vector<uint8_t>(filled, 0xAB));
  }
  StreamBuilder s;
  s.literal('x')
      .matchOf(8, kWindowSize)  // each position copies itself
      .shortMatch(7, 63);       // distance 256
  EngineRun run = runEngine(s.bytes(), 11);
  std::vector<uint8_t> expected(11, 0);
  expected[0] = 'x';
  EXPECT_EQ(run.image, expected);
}

TEST_P(DecodeLoop, EveryRunStartsFromAZeroWindowAfterAShorterRun) {
  // A run that writes 0xAB up to some window position (the image may end
  // before the stream does: the bytes made past it stay in the window),
  // then one whose matches read the window from 16 positions before that
  // point to 600 past it (or to the window's end), where a run that starts
  // fresh finds zeros.
  struct Case {
    uint32_t made, image;
  };
  const Case cases[] = {{40, 40},   {5000, 5000}, {5000, 3000}, {kWindowSize - 600, kWindowSize - 600},
                        {kWindowSize - 100, kWindowSize - 100}};
  for (const Case& c : cases) {
    StreamBuilder fill;
    fill.literal(0xAB);
    uint32_t left = c.made - 1 - 13;
    for (; left > 258; left -= 258) fill.matchOf(258, 1);
    fill.matchOf(left, 1).matchOf(13, 16);  // ends with a copy from 16 back
    EngineRun dirty = runEngine(fill.bytes(), c.image);
    if (c.made == c.image) {
      ASSERT_EQ(dirty.image, std::vector<uint8_t>(c.image, 0xAB)) << c.made;
    }

    const uint32_t from = c.image - 16;  // from position 1 on, a match reads from here
    StreamBuilder s;
    s.literal('x').matchOf(258, kWindowSize + 1 - from).matchOf(258, kWindowSize + 1 - from).matchOf(
        100, kWindowSize + 1 - from);
    EngineRun run = runEngine(s.bytes(), 617);
    std::vector<uint8_t> expected(617, 0);
    expected[0] = 'x';
    for (uint32_t i = 1; i < 617; i++) {  // past the window's end the reads wrap to this run's own bytes
      uint32_t source = (i + from - 1) & kWindowMask;
      if (source < i) expected[i] = expected[source];
    }
    EXPECT_EQ(run.image, expected) << c.made << " bytes made before";
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, DecodeLoop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "fast" : "plain"; });

}  // namespace
