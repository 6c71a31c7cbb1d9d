/*
 * audio_step.h - one step of the audio predictor, as the format states it.
 * applyAudioResidual is this step, and so is the packer's audio encoder,
 * which inlines it with audioPrediction; the fast decoding loop runs the
 * same predictor its own way (audio_lanes.h) and shares the adaptation.
 *
 * Per channel: five weights (range -17 ... 16) applied to the channel's last
 * delta, three successive differences of its deltas, and the delta of the
 * most recent audio byte of any channel (crossDelta). Every 32 bytes of a
 * channel, the candidate adjustment with the smallest accumulated absolute
 * error moves one weight by 1 (index 0, "no change", wins ties).
 */
#pragma once

#include <stdint.h>

#include "unpack/audio_predictor.h"

static inline uint32_t absolute(int32_t x) {
  return x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
}

/* The residual as it enters the error terms: 8 x (signed byte), whereas the
   inputs enter unscaled. */
static inline int32_t audioErrorTerm(uint32_t symbol) {
  return 8 * (int32_t)(int8_t)(uint8_t)symbol;
}

/* The adaptation at every 32nd byte of a channel: the candidate with the
   smallest of the eleven sums moves its weight, and the record's sums start
   again from 0. sums may be the record's own. */
/* The weight change of candidate best (0: none): 2i + 1 lowers weight i
   while it is at least -16, 2i + 2 raises it while it is below 16. Without
   a branch, as the candidate follows the data (best 0 rewrites weight 0
   with its own value). */
static inline void adaptWeight(AudioChannel* c, uint32_t best) {
  int32_t* weight = &c->weights[best ? (best - 1) >> 1 : 0];
  int32_t w = *weight;
  int32_t down = (int32_t)(best & 1) & (w >= -16);
  int32_t up = (best != 0 && !(best & 1)) & (w < 16);
  *weight = w - down + up;
}

static inline void audioAdapt(AudioChannel* c, const uint32_t* sums) {
  uint32_t best = 0, least = sums[0];
  for (uint32_t i = 1; i < 11; i++) {
    /* strictly smaller: the lowest index wins a tie; without a branch, as
       which one wins follows the data */
    uint32_t sum = sums[i];
    int smaller = sum < least;
    best = smaller ? i : best;
    least = smaller ? sum : least;
  }
  for (uint32_t i = 0; i < 11; i++) c->errorSums[i] = 0;
  adaptWeight(c, best);
}

/* The byte audioStep returns for symbol 0, from the record before the step
   and without changing it: the inputs the step shifts in are the last delta,
   its difference to predictorInputs[0] and predictorInputs[1] and [2]. The
   encoder takes its residual from it (tests/unpack/audio_predictor_test.cpp
   holds it to the step). */
static inline uint8_t audioPrediction(const AudioChannel* c, int32_t cross) {
  const int32_t* in = c->predictorInputs;
  const int32_t* w = c->weights;
  int32_t d = c->carriedDelta;
  int32_t p = 8 * c->previousValue + w[0] * d + w[1] * (d - in[0]) + w[2] * in[1] + w[3] * in[2] + w[4] * cross;
  return (uint8_t)((p >> 3) & 0xFF);
}

static inline uint8_t audioStep(AudioChannel* c, int32_t* crossDelta, uint32_t symbol) {
  c->sampleCount++;
  int32_t* in = c->predictorInputs;
  in[3] = in[2];
  in[2] = in[1];
  in[1] = c->carriedDelta - in[0];
  in[0] = c->carriedDelta;
  const int32_t* w = c->weights;
  int32_t cross = *crossDelta;
  int32_t p = 8 * c->previousValue + w[0] * in[0] + w[1] * in[1] + w[2] * in[2] + w[3] * in[3] + w[4] * cross;
  int32_t predicted = (p >> 3) & 0xFF; /* arithmetic shift */
  int32_t value = predicted - (int32_t)symbol;
  int32_t e = audioErrorTerm(symbol);
  uint32_t* sums = c->errorSums;
  sums[0] += absolute(e);
  sums[1] += absolute(e - in[0]);
  sums[2] += absolute(e + in[0]);
  sums[3] += absolute(e - in[1]);
  sums[4] += absolute(e + in[1]);
  sums[5] += absolute(e - in[2]);
  sums[6] += absolute(e + in[2]);
  sums[7] += absolute(e - in[3]);
  sums[8] += absolute(e + in[3]);
  sums[9] += absolute(e - cross);
  sums[10] += absolute(e + cross);
  int32_t delta = (int8_t)(uint8_t)((value & 0xFF) - (c->previousValue & 0xFF));
  c->carriedDelta = delta;
  *crossDelta = delta;
  c->previousValue = value; /* full width, -255 ... 255 */
  if ((c->sampleCount & 31) == 0) audioAdapt(c, sums);
  return (uint8_t)value;
}
