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

/* A byte's view of its channel: the inputs after the shift, crossDelta as
   the previous audio byte left it, and the value the residual gives. Kept
   in locals: crossDelta may point anywhere, and through memory every field
   would be reloaded after every store. */
struct AudioByte {
  uint32_t count;
  int32_t previous, cross, in0, in1, in2, in3, value;
};

/* Shifts the inputs, predicts and applies the residual symbol (0 ... 255). */
static inline void audioPredict(const AudioChannel* c, int32_t cross, uint32_t symbol,
                                AudioByte* b) {
  b->count = c->sampleCount + 1;
  b->previous = c->previousValue;
  b->cross = cross;
  b->in3 = c->predictorInputs[2];
  b->in2 = c->predictorInputs[1];
  b->in1 = c->carriedDelta - c->predictorInputs[0];
  b->in0 = c->carriedDelta;
  const int32_t* w = c->weights;
  int32_t p = 8 * b->previous + w[0] * b->in0 + w[1] * b->in1 + w[2] * b->in2 + w[3] * b->in3 +
              w[4] * cross;
  int32_t predicted = (p >> 3) & 0xFF; /* arithmetic shift */
  b->value = predicted - (int32_t)symbol;
}

/* The residual as it enters the error terms: 8 x (signed byte), whereas the
   inputs enter unscaled. */
static inline int32_t audioErrorTerm(uint32_t symbol) {
  return 8 * (int32_t)(int8_t)(uint8_t)symbol;
}

/* Stores the byte's state in its channel and the shared delta. */
static inline void audioCommit(AudioChannel* c, int32_t* crossDelta, const AudioByte* b) {
  int32_t delta = (int8_t)(uint8_t)((b->value & 0xFF) - (b->previous & 0xFF));
  c->predictorInputs[0] = b->in0;
  c->predictorInputs[1] = b->in1;
  c->predictorInputs[2] = b->in2;
  c->predictorInputs[3] = b->in3;
  c->carriedDelta = delta;
  c->previousValue = b->value; /* full width, -255 ... 255 */
  c->sampleCount = b->count;
  *crossDelta = delta;
}

/* The adaptation at every 32nd byte of a channel: the candidate with the
   smallest of the eleven sums moves its weight, and the record's sums start
   again from 0. sums may be the record's own. */
static inline void audioAdapt(AudioChannel* c, const uint32_t* sums) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < 11; i++)
    if (sums[i] < sums[best]) best = i; /* strictly smaller: the lowest index wins a tie */
  for (uint32_t i = 0; i < 11; i++) c->errorSums[i] = 0;
  if (best) {
    int32_t* weight = &c->weights[(best - 1) >> 1];
    if (best & 1) {
      if (*weight >= -16) --*weight;
    } else {
      if (*weight < 16) ++*weight;
    }
  }
}

static inline uint8_t audioStep(AudioChannel* c, int32_t* crossDelta, uint32_t symbol) {
  AudioByte b;
  audioPredict(c, *crossDelta, symbol, &b);
  int32_t e = audioErrorTerm(symbol);
  uint32_t* sums = c->errorSums;
  sums[0] += absolute(e);
  sums[1] += absolute(e - b.in0);
  sums[2] += absolute(e + b.in0);
  sums[3] += absolute(e - b.in1);
  sums[4] += absolute(e + b.in1);
  sums[5] += absolute(e - b.in2);
  sums[6] += absolute(e + b.in2);
  sums[7] += absolute(e - b.in3);
  sums[8] += absolute(e + b.in3);
  sums[9] += absolute(e - b.cross);
  sums[10] += absolute(e + b.cross);
  audioCommit(c, crossDelta, &b);
  if ((b.count & 31) == 0) audioAdapt(c, sums);
  return (uint8_t)b.value;
}
