/*
 * The audio encoder against the engine: streams of audio blocks (with normal
 * blocks and channel-count changes between them) must decode to the input,
 * the channel count chosen for synthetic PCM must match its frame layout,
 * the split into blocks must follow changes in the signal, and plans of
 * audio and normal pieces must put repeats in normal blocks and still
 * decode.
 */
#include <gtest/gtest.h>

#ifdef ZELVO_HAVE_ENGINE

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "packer/lib/compress/audio_encoder.h"
#include "packer/lib/compress/bit_writer.h"
#include "packer/lib/compress/block_header.h"
#include "packer/lib/compress/prefix_code.h"
#include "packer/lib/compress/stream_format.h"
#include "tests/compress/engine_roundtrip.h"

namespace {

/* Interleaved PCM: each channel a sine of its own pitch plus noise; 8-bit
   samples unsigned, 16-bit signed little-endian. */
std::vector<uint8_t> pcm(uint32_t frames, uint32_t channels, uint32_t bytesPerSample,
                         double amplitude, uint32_t noise, uint32_t seed = 1) {
  std::vector<uint8_t> out;
  uint32_t x = seed;
  for (uint32_t i = 0; i < frames; i++) {
    for (uint32_t c = 0; c < channels; c++) {
      x = x * 1103515245u + 12345u;
      int32_t jitter = noise ? (int32_t)((x >> 16) % (2 * noise + 1)) - (int32_t)noise : 0;
      int32_t v = (int32_t)lround(amplitude * sin(i * (0.031 + 0.017 * c) + c)) + jitter;
      if (bytesPerSample == 1) {
        v += 128;
        out.push_back((uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v));
      } else {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)(v >> 8));
      }
    }
  }
  return out;
}

std::vector<uint8_t> noise(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (uint32_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    out[i] = (uint8_t)(seed >> 24);
  }
  return out;
}

/* A normal block of literals with a code fitted to them, closed by 269 when
   another block follows. */
void writeLiteralBlock(BitWriter* out, LengthHistory* history, const std::vector<uint8_t>& bytes,
                       bool closing) {
  uint32_t counts[kNormalTableSize] = {0};
  for (uint8_t b : bytes) counts[b]++;
  if (closing) counts[kSymNewBlock]++;
  uint8_t lengths[kNormalTableSize] = {0};
  buildCodeLengths(counts, kLiteralSymbols, kMaxCodeBits, lengths);
  uint32_t codes[kLiteralSymbols];
  buildCanonicalCodes(lengths, kLiteralSymbols, codes);
  writeBlockHeader(out, history, false, lengths, kNormalTableSize);
  for (uint8_t b : bytes) out->put(codes[b], lengths[b]);
  if (closing) out->put(codes[kSymNewBlock], lengths[kSymNewBlock]);
}

struct Segment {
  std::vector<uint8_t> bytes;
  uint32_t channels; /* 0: a normal block of literals */
};

/* Writes the segments as one stream, in order, each audio segment split the
   way encodeAudioRange chooses; returns the stream and fills *image. */
std::vector<uint8_t> writeStream(const std::vector<Segment>& segments, std::vector<uint8_t>* image,
                                 size_t* audioBlocks) {
  std::vector<uint8_t> stream;
  BitWriter out(&stream);
  LengthHistory history;
  AudioEncoderState state;
  resetAudioEncoder(&state);
  image->clear();
  *audioBlocks = 0;
  for (size_t k = 0; k < segments.size(); k++) {
    const Segment& s = segments[k];
    bool last = k + 1 == segments.size();
    image->insert(image->end(), s.bytes.begin(), s.bytes.end());
    if (s.channels == 0) {
      writeLiteralBlock(&out, &history, s.bytes, !last);
      continue;
    }
    std::vector<uint8_t> residuals;
    std::vector<AudioBlock> blocks;
    encodeAudioRange(&state, s.bytes.data(), (uint32_t)s.bytes.size(), s.channels, &residuals,
                     &blocks);
    for (size_t j = 0; j < blocks.size(); j++)
      writeAudioBlock(&out, &history, residuals.data(), blocks[j], !last || j + 1 < blocks.size());
    *audioBlocks += blocks.size();
  }
  out.flush();
  out.put(0, 32);
  return stream;
}

TEST(AudioEncoder, StreamsDecodeThroughTheEngine) {
  /* Lengths that leave the channel cycle mid-frame, so that the following
     headers keep it (3 channels after 2) or reset it (1 after 3). */
  std::vector<Segment> segments = {
      {pcm(500, 1, 2, 9000, 40), 2},
      {{0x42}, 2}, /* a block of one byte: the cycle ends on channel 1 */
      {noise(300, 7), 0},
      {pcm(333, 3, 1, 100, 3), 3},
      {pcm(500, 1, 1, 100, 2), 1},
      /* quiet then loud: split into several blocks */
      {pcm(20000, 2, 2, 300, 4), 4},
      {noise(50, 9), 0},
      {pcm(20000, 2, 2, 20000, 900, 3), 4},
      {noise(100, 11), 4}, /* data the predictor cannot help with still decodes */
      /* silence: the last block's residuals are all 0, a table with one
         symbol (a one-bit code) */
      {std::vector<uint8_t>(1000, 0x80), 1},
      {std::vector<uint8_t>(5000, 0x80), 1},
  };
  std::vector<uint8_t> image;
  size_t audioBlocks = 0;
  std::vector<uint8_t> stream = writeStream(segments, &image, &audioBlocks);
  EXPECT_GE(audioBlocks, 7u);
  EXPECT_EQ(decodeStream(stream, (uint32_t)image.size()), image);
}

TEST(AudioEncoder, ResidualsReplayOnTheEnginePredictor) {
  /* The decoder's view, step by step: every residual applied to a fresh
     state through the channel cycle gives back the byte. */
  std::vector<uint8_t> data = pcm(3000, 2, 2, 12000, 100);
  AudioEncoderState encoder;
  resetAudioEncoder(&encoder);
  std::vector<uint8_t> residuals;
  std::vector<AudioBlock> blocks;
  encodeAudioRange(&encoder, data.data(), 5999, 4, &residuals, &blocks);
  std::vector<uint8_t> more(data.size() - 5999);
  std::vector<uint8_t> moreResiduals(more.size());
  startAudioBlock(&encoder, 2); /* 5999 % 4 = 3: the header resets to channel 0 */
  encodeAudioBytes(&encoder, 2, data.data() + 5999, (uint32_t)more.size(), moreResiduals.data());

  AudioChannel channels[4] = {};
  int32_t crossDelta = 0;
  uint32_t current = 0;
  for (size_t i = 0; i < 5999; i++) {
    ASSERT_EQ(data[i], applyAudioResidual(&channels[current], &crossDelta, residuals[i])) << i;
    current = (current + 1) % 4;
  }
  current = 0;
  for (size_t i = 0; i < more.size(); i++) {
    ASSERT_EQ(data[5999 + i], applyAudioResidual(&channels[current], &crossDelta, moreResiduals[i]))
        << i;
    current = (current + 1) % 2;
  }
  EXPECT_EQ(0, memcmp(channels, encoder.channels, sizeof channels));
  EXPECT_EQ(crossDelta, encoder.crossDelta);
  EXPECT_EQ(current, encoder.currentChannel);
}

TEST(AudioEncoder, ChannelCountFollowsTheFrameLayout) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t want;
  };
  const Case cases[] = {
      {"8-bit mono", pcm(60000, 1, 1, 100, 2), 1},
      {"8-bit stereo", pcm(30000, 2, 1, 100, 2), 2},
      {"16-bit mono", pcm(30000, 1, 2, 9000, 30), 2},
      {"three interleaved bytes", pcm(20000, 3, 1, 100, 2), 3},
      {"16-bit stereo", pcm(15000, 2, 2, 9000, 30), 4},
      {"16-bit stereo, sampled", pcm(150000, 2, 2, 9000, 30), 4},
      {"noise", noise(60000, 5), 0},
  };
  AudioEncoderState state;
  resetAudioEncoder(&state);
  for (const Case& c : cases) {
    uint32_t n = (uint32_t)c.data.size();
    AudioChoice choice =
        chooseAudioChannels(&state, c.data.data(), n, estimateLiteralBits(c.data.data(), n), 0);
    EXPECT_EQ(c.want, choice.channels) << c.name;
    if (choice.channels) {
      EXPECT_EQ(n - n % choice.channels, choice.length) << c.name;
      EXPECT_LT(choice.bits, estimateLiteralBits(c.data.data(), n)) << c.name;
    }
  }
}

TEST(AudioEncoder, SampledEstimateTracksTheWrittenSize) {
  std::vector<uint8_t> data = pcm(400000, 2, 2, 9000, 60);
  AudioEncoderState state;
  resetAudioEncoder(&state);
  uint64_t estimate = estimateAudioBits(&state, data.data(), (uint32_t)data.size(), 4);

  std::vector<uint8_t> stream;
  BitWriter out(&stream);
  LengthHistory history;
  std::vector<uint8_t> residuals;
  std::vector<AudioBlock> blocks;
  encodeAudioRange(&state, data.data(), (uint32_t)data.size(), 4, &residuals, &blocks);
  for (size_t j = 0; j < blocks.size(); j++)
    writeAudioBlock(&out, &history, residuals.data(), blocks[j], j + 1 < blocks.size());
  uint64_t written = out.bitsWritten();
  EXPECT_GT(estimate, written * 9 / 10);
  EXPECT_LT(estimate, written * 11 / 10);
}

/* Bits of the blocks as written, and of the same residuals as one block. */
void writtenBits(const std::vector<uint8_t>& residuals, const std::vector<AudioBlock>& blocks,
                 uint64_t* split, uint64_t* whole) {
  std::vector<uint8_t> stream;
  BitWriter out(&stream);
  LengthHistory history;
  AudioBlock one = blocks[0];
  for (size_t j = 0; j < blocks.size(); j++) {
    writeAudioBlock(&out, &history, residuals.data(), blocks[j], j + 1 < blocks.size());
    if (j > 0)
      for (uint32_t c = 0; c < 4; c++)
        for (uint32_t s = 0; s < 257; s++) one.counts[c][s] += blocks[j].counts[c][s];
  }
  one.length = (uint32_t)residuals.size();
  one.endChannel = blocks.back().endChannel;
  *split = out.bitsWritten();
  std::vector<uint8_t> stream2;
  BitWriter out2(&stream2);
  LengthHistory history2;
  writeAudioBlock(&out2, &history2, residuals.data(), one, false);
  *whole = out2.bitsWritten();
}

TEST(AudioEncoder, BlocksSplitWhereTheSignalChanges) {
  std::vector<uint8_t> residuals;
  std::vector<AudioBlock> blocks;
  uint64_t split = 0, whole = 0;

  /* quiet, then loud from 66 KiB on: off the coarse grid's 4 KiB steps
     only by being inside one, on the fine grid exactly */
  const uint32_t change = 66 * 1024;
  std::vector<uint8_t> changing = pcm(change, 1, 1, 100, 1);
  std::vector<uint8_t> loud = pcm(32768, 2, 1, 60, 40, 9);
  changing.insert(changing.end(), loud.begin(), loud.end());
  std::vector<uint8_t> steady = pcm(100000, 2, 2, 9000, 20);
  for (bool fine : {false, true}) {
    SCOPED_TRACE(fine ? "fine split" : "coarse split");
    AudioEncoderState state;
    resetAudioEncoder(&state);
    encodeAudioRange(&state, changing.data(), (uint32_t)changing.size(), 2, &residuals, &blocks, fine);
    ASSERT_GE(blocks.size(), 2u);
    uint32_t nearest = ~0u; /* distance of the closest block start to the change */
    for (const AudioBlock& b : blocks)
      nearest = std::min(nearest, b.offset > change ? b.offset - change : change - b.offset);
    EXPECT_LE(nearest, fine ? 0u : 4096u);
    writtenBits(residuals, blocks, &split, &whole);
    EXPECT_LT(split + 2000, whole);

    /* A steady signal: whatever the split, it must not cost more. */
    encodeAudioRange(&state, steady.data(), (uint32_t)steady.size(), 4, &residuals, &blocks, fine);
    writtenBits(residuals, blocks, &split, &whole);
    EXPECT_LE(split, whole);

    encodeAudioRange(&state, changing.data(), 0, 1, &residuals, &blocks, fine);
    EXPECT_TRUE(blocks.empty());
  }
}

TEST(AudioEncoder, EvenedCodeLengthsDecodeAndNeverCostMore) {
  /* 16-bit mono: the low bytes' residuals spread thinly over most values,
     whose lengths the evened counts send in runs. */
  std::vector<uint8_t> data = pcm(3000, 1, 2, 9000, 10);
  AudioEncoderState state;
  resetAudioEncoder(&state);
  std::vector<uint8_t> residuals;
  std::vector<AudioBlock> blocks;
  encodeAudioRange(&state, data.data(), (uint32_t)data.size(), 2, &residuals, &blocks, true);
  uint64_t bits[2];
  for (bool even : {false, true}) {
    std::vector<uint8_t> stream;
    BitWriter out(&stream);
    LengthHistory history;
    for (size_t j = 0; j < blocks.size(); j++)
      writeAudioBlock(&out, &history, residuals.data(), blocks[j], j + 1 < blocks.size(), even);
    bits[even] = out.bitsWritten();
    out.flush();
    out.put(0, 32);
    EXPECT_EQ(decodeStream(stream, (uint32_t)data.size()), data) << (even ? "evened" : "fitted");
  }
  EXPECT_LT(bits[1], bits[0]);
}

TEST(AudioEncoder, PiecesGoToNormalBlocksWhereTheyAreCheaper) {
  /* Three interleaved bytes per frame, so piece ends must be moved off the
     chunk grid onto whole frames. The cases describe the range in ninths
     (4,000 bytes each), whatever the chunk size. */
  std::vector<uint8_t> data = pcm(12000, 3, 1, 100, 2); /* 36,000 bytes */
  uint32_t n = (uint32_t)data.size();
  const uint32_t chunks = (n + kAudioPieceBytes - 1) / kAudioPieceBytes;
  AudioEncoderState state;
  resetAudioEncoder(&state);
  struct Case {
    const char* name;
    std::vector<uint64_t> normalBits; /* per ninth, then per chunk */
    std::vector<uint32_t> kinds;      /* channels of each piece */
    bool middleChunkOnly = false;     /* normalBits[4] for the middle chunk alone, dear elsewhere */
  };
  const uint64_t cheap = 10, dear = 8 * kAudioPieceBytes;
  /* a little below what a chunk costs as audio */
  const uint64_t close = estimateAudioBits(&state, data.data(), n, 3) / chunks - 100;
  Case cases[] = {
      {"all dear", std::vector<uint64_t>(9, dear), {3}},
      {"all cheap", std::vector<uint64_t>(9, cheap), {0}},
      {"cheap middle", {dear, dear, cheap, cheap, cheap, dear, dear, dear, dear}, {3, 0, 3}},
      {"cheap start", {cheap, cheap, dear, dear, dear, dear, dear, dear, dear}, {0, 3}},
      /* one cheap chunk does not pay for two headers */
      {"one slightly cheaper chunk", {dear, dear, dear, dear, close, dear, dear, dear, dear}, {3}, true},
  };
  for (Case& c : cases) {
    std::vector<uint64_t> perChunk(chunks);
    for (uint32_t i = 0; i < chunks; i++)
      perChunk[i] = c.middleChunkOnly ? (i == chunks / 2 ? c.normalBits[4] : dear)
                                      : c.normalBits[(uint64_t)i * kAudioPieceBytes * 9 / n];
    c.normalBits = perChunk;
  }
  for (const Case& c : cases) {
    std::vector<AudioPiece> pieces;
    planAudioPieces(&state, data.data(), n, 3, c.normalBits.data(), &pieces);
    std::vector<uint32_t> kinds;
    uint32_t at = 0;
    for (const AudioPiece& p : pieces) {
      kinds.push_back(p.channels);
      EXPECT_EQ(at, p.offset) << c.name;
      EXPECT_GT(p.length, 0u) << c.name;
      if (p.channels) {
        EXPECT_EQ(0u, p.offset % 3) << c.name;
        EXPECT_EQ(0u, p.length % 3) << c.name;
      }
      at += p.length;
    }
    EXPECT_EQ(n, at) << c.name;
    EXPECT_EQ(c.kinds, kinds) << c.name;
  }

  /* The plan codes: audio and normal pieces in one stream decode back. */
  std::vector<AudioPiece> pieces;
  planAudioPieces(&state, data.data(), n, 3, cases[2].normalBits.data(), &pieces);
  std::vector<Segment> segments;
  for (const AudioPiece& p : pieces)
    segments.push_back({std::vector<uint8_t>(data.begin() + p.offset,
                                             data.begin() + p.offset + p.length),
                        p.channels});
  std::vector<uint8_t> image;
  size_t audioBlocks = 0;
  std::vector<uint8_t> stream = writeStream(segments, &image, &audioBlocks);
  EXPECT_EQ(data, image);
  EXPECT_EQ(decodeStream(stream, (uint32_t)image.size()), image);
}

TEST(AudioEncoder, EachStretchTakesTheChannelCountThatSuitsIt) {
  /* Without a layout: four interleaved bytes, then three (starting off
     their frame grid, one byte late), then one, each long enough to pay for
     its own header. */
  std::vector<uint8_t> data = pcm(12000, 4, 1, 100, 2);
  data.push_back(0x80);
  std::vector<uint8_t> three = pcm(16000, 3, 1, 100, 2, 3);
  data.insert(data.end(), three.begin(), three.end());
  std::vector<uint8_t> one = pcm(48000, 1, 1, 100, 2, 5);
  data.insert(data.end(), one.begin(), one.end());
  const uint32_t threeAt = 48001, oneAt = threeAt + 48000;
  uint32_t n = (uint32_t)data.size();
  AudioEncoderState state;
  resetAudioEncoder(&state);
  std::vector<AudioPiece> pieces;
  EXPECT_EQ(4u, planAudioFile(&state, data.data(), n, 0, &pieces));

  /* The pieces tile the range; each audio piece is whole frames of its
     count, counted from the range's start; the middle of each stretch has
     its own count. */
  uint32_t at = 0;
  const uint32_t middles[3][2] = {{threeAt / 2, 4}, {(threeAt + oneAt) / 2, 3}, {(oneAt + n) / 2, 1}};
  std::vector<Segment> segments;
  for (const AudioPiece& p : pieces) {
    EXPECT_EQ(at, p.offset);
    if (p.channels) {
      EXPECT_EQ(0u, p.offset % p.channels) << p.offset;
      EXPECT_EQ(0u, p.length % p.channels) << p.offset;
    }
    for (const auto& m : middles) {
      if (m[0] >= p.offset && m[0] < p.offset + p.length) {
        EXPECT_EQ(m[1], p.channels) << m[0];
      }
    }
    at += p.length;
    segments.push_back({std::vector<uint8_t>(data.begin() + p.offset, data.begin() + p.offset + p.length),
                        p.channels});
  }
  EXPECT_EQ(n, at);

  /* Changes of channel count, with and without normal data between, decode
     back. */
  std::vector<uint8_t> image;
  size_t audioBlocks = 0;
  std::vector<uint8_t> stream = writeStream(segments, &image, &audioBlocks);
  EXPECT_EQ(decodeStream(stream, (uint32_t)image.size()), data);
}

TEST(AudioEncoder, FilePlanSendsRepeatsToNormalBlocks) {
  /* Sound, then one noise block repeated (matches code it almost for free,
     residuals cannot), then sound again. */
  std::vector<uint8_t> data = pcm(24576, 1, 1, 100, 2);
  std::vector<uint8_t> block = noise(4096, 3);
  for (int k = 0; k < 6; k++) data.insert(data.end(), block.begin(), block.end());
  std::vector<uint8_t> tail = pcm(24576, 1, 1, 90, 2, 5);
  data.insert(data.end(), tail.begin(), tail.end());
  AudioEncoderState state;
  resetAudioEncoder(&state);
  std::vector<AudioPiece> pieces;
  ASSERT_EQ(1u, planAudioFile(&state, data.data(), (uint32_t)data.size(), 1, &pieces));
  ASSERT_EQ(3u, pieces.size());
  EXPECT_EQ(1u, pieces[0].channels);
  EXPECT_EQ(0u, pieces[1].channels);
  EXPECT_EQ(1u, pieces[2].channels);
  /* the repeats (from 28 KiB to 48 KiB) are normal, the sound is not */
  EXPECT_LE(pieces[1].offset, 28672u);
  EXPECT_GE(pieces[1].offset, 24576u);
  EXPECT_EQ(49152u, pieces[2].offset);

  std::vector<Segment> segments;
  for (const AudioPiece& p : pieces)
    segments.push_back({std::vector<uint8_t>(data.begin() + p.offset,
                                             data.begin() + p.offset + p.length),
                        p.channels});
  std::vector<uint8_t> image;
  size_t audioBlocks = 0;
  std::vector<uint8_t> stream = writeStream(segments, &image, &audioBlocks);
  EXPECT_EQ(decodeStream(stream, (uint32_t)image.size()), data);

  /* An indexed image of runs (twelve pixels per value, rising) whose rows
     repeat: the predictor codes it well, matches a row up far better. Long
     runs must not hide the row above from the match scan. */
  std::vector<uint8_t> rows;
  for (int y = 0; y < 144; y++)
    for (int x = 0; x < 216; x++) rows.push_back((uint8_t)(0x40 + x / 12));
  EXPECT_EQ(0u, planAudioFile(&state, rows.data(), (uint32_t)rows.size(), 1, &pieces));

  /* noise: nothing for audio blocks */
  std::vector<uint8_t> hiss = noise(40000, 8);
  EXPECT_EQ(0u, planAudioFile(&state, hiss.data(), (uint32_t)hiss.size(), 2, &pieces));
  ASSERT_EQ(1u, pieces.size());
  EXPECT_EQ(0u, pieces[0].channels);
  EXPECT_EQ(40000u, pieces[0].length);
}

}  // namespace

#endif
