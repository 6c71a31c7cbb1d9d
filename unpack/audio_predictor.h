/*
 * audio_predictor.h - the adaptive linear predictor of audio blocks: it turns
 * a residual symbol into an output byte, one channel at a time.
 */
#pragma once

#include <stdint.h>

struct AudioChannel {
  int32_t weights[5];
  int32_t predictorInputs[4];
  int32_t carriedDelta;
  uint32_t errorSums[11];
  uint32_t sampleCount;
  int32_t previousValue;
};

/* One audio byte on channel c: applies the residual symbol (0..255), updates
   c and *crossDelta (the delta shared by all channels) and returns the output
   byte. The packer runs the same step to code audio data, so encoder and
   decoder cannot drift apart. */
uint8_t applyAudioResidual(AudioChannel* c, int32_t* crossDelta, uint32_t symbol);

/* applyAudioResidual on the engine's current channel. */
uint8_t predictAudioByte(uint32_t symbol);
