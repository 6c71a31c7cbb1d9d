/* The fast loop's audio lanes against the per-byte step (audioStep): the
   same byte for every residual and, wherever a lane is finished, the same
   record; a lane started again from that record (in the middle of a
   period) carries on the same way. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>

#include "unpack/audio_lanes.h"

namespace {

struct Residuals {
  const char* name;
  uint32_t (*next)(std::mt19937& random, uint32_t i);
};

const Residuals kResiduals[] = {
    {"uniform", [](std::mt19937& r, uint32_t) { return (uint32_t)(r() & 0xFF); }},
    {"small noise", [](std::mt19937& r, uint32_t) { return (uint32_t)(r() % 7 + 253) & 0xFF; }},
    /* the largest residuals either way, so that deltas swing fully */
    {"extremes", [](std::mt19937& r, uint32_t i) { return (r() & 3) ? (i & 1 ? 0x80u : 0x7Fu) : 0u; }},
    {"steady climb", [](std::mt19937&, uint32_t) { return 0xFCu; }},
    {"silence", [](std::mt19937&, uint32_t) { return 0u; }},
};

TEST(AudioLane, FollowsTheStepAndLeavesItsRecord) {
  const int32_t startWeights[][5] = {{0, 0, 0, 0, 0}, {16, -17, 16, -17, 16}, {-17, 16, -17, 16, -17}};
  for (const Residuals& kind : kResiduals)
    for (const auto& weights : startWeights) {
      SCOPED_TRACE(::testing::Message() << kind.name << ", weights from " << weights[0]);
      std::mt19937 random(7);
      AudioChannel step = {};
      memcpy(step.weights, weights, sizeof step.weights);
      int32_t stepCross = 0;
      /* a state in the middle of a period, with sums and inputs of its own */
      for (uint32_t i = 0; i < 45; i++) audioStep(&step, &stepCross, (uint32_t)(random() & 0xFF));
      AudioChannel record = step;
      int32_t laneCross = stepCross;
      DecodeTable table;
      AudioLane lane;
      startLane(&lane, &record, &table);
      for (uint32_t i = 0; i < 1000; i++) {
        uint32_t symbol = kind.next(random, i);
        ASSERT_EQ(laneStep(&lane, &laneCross, symbol), audioStep(&step, &stepCross, symbol)) << "byte " << i;
        ASSERT_EQ(laneCross, stepCross) << "byte " << i;
        if (i % 97 == 0 || i % 128 == 31) { /* finished anywhere in a period, also right at its end */
          finishLane(&lane);
          ASSERT_EQ(0, memcmp(&record, &step, sizeof step)) << "after byte " << i;
          startLane(&lane, &record, &table);
        }
      }
    }
}

TEST(AudioLane, LaneThatProducesNothingLeavesItsRecordAlone) {
  AudioChannel step = {};
  int32_t cross = 0;
  for (uint32_t i = 0; i < 40; i++) audioStep(&step, &cross, i * 37 & 0xFF);
  AudioChannel record = step;
  DecodeTable table;
  AudioLane lane;
  startLane(&lane, &record, &table);
  finishLane(&lane);
  EXPECT_EQ(0, memcmp(&record, &step, sizeof step));
}

/* The candidate audioAdapt picks from sums (lowest index on a tie). */
uint32_t leastSum(const uint32_t* sums) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < 11; i++)
    if (sums[i] < sums[best]) best = i;
  return best;
}

/* The choice from the period's terms side by side (SSE2, AVX2) is the one
   the sums formed term by term give, also for rows at the ends of their
   ranges (sums above 2^15) and where sums tie (rows of one residual, delta
   and cross delta: ties of candidates 1 and 9, 2 and 10, all eleven, and
   10 alone). */
TEST(AudioLane, PeriodChoiceSideBySideIsTheChoiceOfTheSums) {
  if (!laneSumsBySse2()) GTEST_SKIP() << "no SSE2 on this processor";
  int avx2 = laneSumsByAvx2();
  std::mt19937 random(11);
  const int16_t ties[][3] = {{1, 8, 8}, {1, -8, -8}, {0, 0, 0}, {1, 0, -8}}; /* residual, delta, cross */
  for (int round = 0; round < 200; round++) {
    AudioLane lane = {};
    const int16_t* tie = round < 4 ? ties[round] : nullptr;
    for (int k = 0; k < 37; k++) {
      /* the largest terms: residual -128 (e = -1,024) against deltas of 127 after -128 */
      int extreme = round % 3 == 0;
      lane.rows[kDeltaRow + k] = (int16_t)(tie ? tie[1] : extreme ? (k & 1 ? 127 : -128) : (int)(random() % 256) - 128);
      if (k < 32) {
        lane.rows[kCrossRow + k] = (int16_t)(tie ? tie[2] : extreme ? -128 : (int)(random() % 256) - 128);
        lane.rows[kSymbolRow + k] = (int16_t)(tie ? tie[0] : extreme ? 0x80 : random() & 0xFF);
      }
    }
    uint32_t sums[11] = {};
    addLaneTerms(sums, &lane, 0, 32);
    ASSERT_EQ(bestOfPeriodSse2(&lane), leastSum(sums)) << "round " << round;
    if (avx2) {
      ASSERT_EQ(bestOfPeriodAvx2(&lane), leastSum(sums)) << "round " << round;
    }
  }
}

/* ZELVO_ENGINE_SIMD caps the paths the engine takes; the test entries that
   set it rely on that, since a run that quietly took the AVX2 path would
   test nothing the plain entry does not. */
TEST(AudioLane, PathsFollowTheForcedChoice) {
  const char* forced = getenv("ZELVO_ENGINE_SIMD");
  if (!forced || !*forced) GTEST_SKIP() << "ZELVO_ENGINE_SIMD is not set";
  bool scalar = strcmp(forced, "scalar") == 0;
  if (scalar) {
    EXPECT_FALSE(processorHasSse2());
    EXPECT_FALSE(laneSumsBySse2());
  }
  if (scalar || strcmp(forced, "sse2") == 0) {
    EXPECT_FALSE(laneSumsByAvx2());
  }
}

}  // namespace
