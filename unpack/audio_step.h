/*
 * audio_step.h - one step of the audio predictor, inline so that the fast
 * decoding loop runs it without a call. applyAudioResidual (the one
 * definition callers use) is this step.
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

static inline uint8_t audioStep(AudioChannel* c, int32_t* crossDelta, uint32_t symbol) {
  /* Everything is read into locals first and written back at the end:
     crossDelta may point anywhere, and through memory every field would be
     reloaded after every store. */
  uint32_t count = c->sampleCount + 1;
  int32_t carried = c->carriedDelta;
  int32_t previous = c->previousValue;
  int32_t cross = *crossDelta;
  int32_t in3 = c->predictorInputs[2];
  int32_t in2 = c->predictorInputs[1];
  int32_t in1 = carried - c->predictorInputs[0];
  int32_t in0 = carried;

  const int32_t* w = c->weights;
  int32_t p = 8 * previous + w[0] * in0 + w[1] * in1 + w[2] * in2 + w[3] * in3 + w[4] * cross;
  int32_t predicted = (p >> 3) & 0xFF; /* arithmetic shift */
  int32_t value = predicted - (int32_t)symbol;

  /* The residual enters the error terms as 8 x (signed byte), the inputs
     unscaled. */
  int32_t e = 8 * (int32_t)(int8_t)(uint8_t)symbol;
  uint32_t* sums = c->errorSums;
  sums[0] += absolute(e);
  sums[1] += absolute(e - in0);
  sums[2] += absolute(e + in0);
  sums[3] += absolute(e - in1);
  sums[4] += absolute(e + in1);
  sums[5] += absolute(e - in2);
  sums[6] += absolute(e + in2);
  sums[7] += absolute(e - in3);
  sums[8] += absolute(e + in3);
  sums[9] += absolute(e - cross);
  sums[10] += absolute(e + cross);

  int32_t delta = (int8_t)(uint8_t)((value & 0xFF) - (previous & 0xFF));
  c->predictorInputs[0] = in0;
  c->predictorInputs[1] = in1;
  c->predictorInputs[2] = in2;
  c->predictorInputs[3] = in3;
  c->carriedDelta = delta;
  c->previousValue = value; /* full width, -255 ... 255 */
  c->sampleCount = count;
  *crossDelta = delta;

  if ((count & 31) == 0) {
    uint32_t best = 0;
    for (uint32_t i = 1; i < 11; i++)
      if (sums[i] < sums[best]) best = i; /* strictly smaller: the lowest index wins a tie */
    for (uint32_t i = 0; i < 11; i++) sums[i] = 0;
    if (best) {
      int32_t* weight = &c->weights[(best - 1) >> 1];
      if (best & 1) {
        if (*weight >= -16) --*weight;
      } else {
        if (*weight < 16) ++*weight;
      }
    }
  }
  return (uint8_t)value;
}
