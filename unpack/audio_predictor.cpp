/*
 * audio_predictor.cpp - the audio predictor's entry points; the step itself
 * is in audio_step.h.
 */
#include "unpack/audio_step.h"
#include "unpack/engine.h"

uint8_t applyAudioResidual(AudioChannel* c, int32_t* crossDelta, uint32_t symbol) {
  return audioStep(c, crossDelta, symbol);
}

uint8_t predictAudioByte(uint32_t symbol) {
  return applyAudioResidual(&unpacker.audioChannels[unpacker.currentChannel], &unpacker.crossDelta,
                            symbol);
}
