#include <gtest/gtest.h>

#include <random>

#include "tests/unpack/engine_fixture.h"
#include "unpack/audio_step.h"

namespace {

TEST(AudioPredictor, FreshChannelFollowsTheResidual) {
  AudioChannel c = {};
  int32_t cross = 0;
  EXPECT_EQ(applyAudioResidual(&c, &cross, 5), 0xFB);
  EXPECT_EQ(c.carriedDelta, -5);
  EXPECT_EQ(cross, -5);
  EXPECT_EQ(c.previousValue, -5);
  // The previous value -5 gives -40 >> 3 = -5, whose low byte 251 becomes the new value; 251 + 5 =
  // 256 wraps to a delta of 0.
  EXPECT_EQ(applyAudioResidual(&c, &cross, 0), 0xFB);
  EXPECT_EQ((std::vector<int32_t>{c.predictorInputs, c.predictorInputs + 4}),
            (std::vector<int32_t>{-5, -5, 0, 0}));
  EXPECT_EQ(c.previousValue, 251);  // full width
  EXPECT_EQ(c.carriedDelta, 0);
  EXPECT_EQ(cross, 0);
}

// Each residual is -4, so E = -32 while the deltas settle at 4. Candidates 2 and 10 both sum to 32
// + 31 x 28 = 900 against 1,024 for index 0; the lower index wins and raises weight 0.
TEST(AudioPredictor, AdaptsEvery32BytesByTheSmallestError) {
  AudioChannel c = {};
  int32_t cross = 0;
  for (int i = 1; i <= 32; i++) {
    EXPECT_EQ(applyAudioResidual(&c, &cross, 0xFC), (uint8_t)(4 * i)) << i;
    if (i < 32) {
      EXPECT_EQ(c.weights[0], 0) << i;
    }
  }
  EXPECT_EQ((std::vector<int32_t>{c.weights, c.weights + 5}), (std::vector<int32_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint32_t>(c.errorSums, c.errorSums + 11), std::vector<uint32_t>(11, 0));
  EXPECT_EQ(c.sampleCount, 32u);

  AudioChannel quiet = {};
  for (int i = 0; i < 32; i++) applyAudioResidual(&quiet, &cross, 0);  // all sums tie: index 0
  EXPECT_EQ((std::vector<int32_t>{quiet.weights, quiet.weights + 5}), std::vector<int32_t>(5, 0));
}

TEST(AudioPredictor, WeightLimits) {
  struct Case {
    uint32_t winner; /* the index whose sum is smallest */
    int32_t before, after;
  };
  const Case cases[] = {
      {1, -16, -17}, {1, -17, -17}, {2, -17, -16}, {2, 15, 16}, {2, 16, 16}, {10, 16, 16}, {9, -17, -17},
  };
  for (const Case& c : cases) {
    AudioChannel ch = {};
    // One byte short of a full period, so the single call below triggers the adaptation.
    ch.sampleCount = 31;
    // Indices 1 and 2 belong to weight 0, 9 and 10 to weight 4; odd ones lower the weight, down to
    // -17, and even ones raise it, up to 16.
    uint32_t w = (c.winner - 1) / 2;
    ch.weights[w] = c.before;
    for (uint32_t i = 0; i < 11; i++) ch.errorSums[i] = i == c.winner ? 0 : 1000000;
    int32_t cross = 0;
    applyAudioResidual(&ch, &cross, 0);  // adds at most a few hundred to each sum
    EXPECT_EQ(ch.weights[w], c.after) << "index " << c.winner << " from " << c.before;
  }
}

TEST(AudioPredictor, LowestIndexWinsATie) {
  AudioChannel ch = {};
  ch.sampleCount = 31;
  for (uint32_t i = 0; i < 11; i++) ch.errorSums[i] = 1000;
  ch.errorSums[0] = 5000;
  ch.errorSums[4] = ch.errorSums[7] = 10;  // equal minimum: 4 wins
  int32_t cross = 0;
  applyAudioResidual(&ch, &cross, 0);
  EXPECT_EQ((std::vector<int32_t>{ch.weights, ch.weights + 5}), (std::vector<int32_t>{0, 1, 0, 0, 0}));
}

TEST(AudioPredictor, PredictionUsesEveryInputAndTheCrossDelta) {
  // one step worked by hand: weights 3, -2, 1, 4, -5; inputs before the
  // shift [10, 7, -3, 2], carried delta 12, previous value 100, cross 6
  AudioChannel c = {};
  const int32_t weights[5] = {3, -2, 1, 4, -5};
  memcpy(c.weights, weights, sizeof weights);
  const int32_t inputs[4] = {10, 7, -3, 2};
  memcpy(c.predictorInputs, inputs, sizeof inputs);
  c.carriedDelta = 12;
  c.previousValue = 100;
  int32_t cross = 6;
  // shifted inputs [12, 2, 7, -3]; P = 800 + 36 - 4 + 7 - 12 - 30 = 797;
  // predicted = 797 >> 3 = 99; symbol 0xF0: value 99 - 240 = -141
  EXPECT_EQ(audioPrediction(&c, cross), 99);
  EXPECT_EQ(applyAudioResidual(&c, &cross, 0xF0), (uint8_t)(-141 & 0xFF));
  EXPECT_EQ((std::vector<int32_t>{c.predictorInputs, c.predictorInputs + 4}),
            (std::vector<int32_t>{12, 2, 7, -3}));
  EXPECT_EQ(c.previousValue, -141);
  int32_t delta = (int8_t)(uint8_t)((-141 & 0xFF) - 100);  // 115 - 100
  EXPECT_EQ(c.carriedDelta, delta);
  EXPECT_EQ(cross, delta);
  // E = 8 x (signed 0xF0) = -128; the terms use the shifted inputs and the old cross
  const int32_t e = -128;
  const int32_t terms[11] = {e, e - 12, e + 12, e - 2, e + 2, e - 7, e + 7, e + 3, e - 3, e - 6, e + 6};
  for (int i = 0; i < 11; i++) EXPECT_EQ(c.errorSums[i], (uint32_t)abs(terms[i])) << i;
}

/* The encoder's prediction is the step's output for symbol 0 in every state
   a stream reaches: weights at their limits, large deltas and negative
   previous values included. */
TEST(AudioPredictor, PredictionIsTheStepOfSymbolZero) {
  std::mt19937 random(26);
  AudioChannel c = {};
  int32_t cross = 0;
  for (int i = 0; i < 200000; i++) {
    AudioChannel probe = c;
    int32_t probeCross = cross;
    ASSERT_EQ(audioPrediction(&c, cross), applyAudioResidual(&probe, &probeCross, 0)) << i;
    /* long runs of one residual push weights to their limits */
    uint32_t symbol = (i / 4096) % 3 == 0 ? random() % 256 : (i / 4096) % 3 == 1 ? 0x81 : 0x7F;
    applyAudioResidual(&c, &cross, symbol);
    if (i % 997 == 0) cross = (int32_t)(random() % 511) - 255;
  }
}

TEST(AudioPredictor, NegativePredictionShiftsArithmetically) {
  AudioChannel c = {};
  c.previousValue = -1;  // P = -8 - ... : here -8 -> -1 -> 0xFF
  int32_t cross = 0;
  EXPECT_EQ(audioPrediction(&c, cross), 0xFF);
  EXPECT_EQ(applyAudioResidual(&c, &cross, 0), 0xFF);
  AudioChannel d = {};
  d.previousValue = 0;
  d.carriedDelta = -1;
  d.weights[0] = 1;  // P = -1 -> >> 3 = -1 -> 0xFF
  EXPECT_EQ(applyAudioResidual(&d, &cross, 1), 0xFE);
}

// With three bytes per channel no weight leaves 0, so the shared cross delta shows in the error
// sums and its final value, not in the output bytes.
TEST(AudioPredictor, TwoChannelsShareOnlyTheCrossDelta) {
  clearUnpacker();
  unpacker.channels = 2;
  uint8_t out[6];
  const uint32_t symbols[6] = {3, 250, 7, 1, 128, 9};
  for (int i = 0; i < 6; i++) {
    unpacker.currentChannel = i % 2;
    out[i] = predictAudioByte(symbols[i]);
  }
  AudioChannel a = {}, b = {};
  int32_t cross = 0;
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(out[i], applyAudioResidual(i % 2 ? &b : &a, &cross, symbols[i])) << i;
  EXPECT_EQ(0, memcmp(&unpacker.audioChannels[0], &a, sizeof a));
  EXPECT_EQ(0, memcmp(&unpacker.audioChannels[1], &b, sizeof b));
  EXPECT_EQ(unpacker.crossDelta, cross);
}

}  // namespace
