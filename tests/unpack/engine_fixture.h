/*
 * engine_fixture.h - helpers for driving the engine in tests: load raw
 * stream bytes straight into the BitInput, or run a whole payload through
 * unpackPayload with a progress meter on a fake bar.
 */
#pragma once

#include <string.h>

#include <vector>

#include "package/progress_meter.h"
#include "tests/support/bit_writer.h"
#include "unpack/engine.h"
#include "unpack/unpacker.h"
#include "winapi/fake/fake_win32.h"

/* Fresh engine state with `bytes` as the descrambled stream already in the
   input buffer (as a first fill would leave it) and no payload behind it. */
inline void loadStream(const std::vector<uint8_t>& bytes) {
  clearUnpacker();
  static const uint8_t none = 0;
  unpacker.source.sourcePos = &none;
  unpacker.source.sourceEnd = &none;
  size_t n = bytes.size() < (size_t)kInputBufferSize ? bytes.size() : (size_t)kInputBufferSize;
  memcpy(unpacker.input.inputBuffer, bytes.data(), n);
  unpacker.input.filled = (int32_t)n;
}

struct EngineRun {
  std::vector<uint8_t> image;
  ProgressMeter meter;
  size_t payloadRead; /* payload bytes the ScrambledSource delivered */
};

/* Scrambles `stream` and unpacks it into an image of imageSize bytes that
   starts out filled with `fill`, so bytes the sink never wrote stand out. */
inline EngineRun runEngine(const std::vector<uint8_t>& stream, uint32_t imageSize,
                           uint8_t fill = 0xEE) {
  EngineRun run;
  std::vector<uint8_t> payload = scramble(stream);
  run.image.assign(imageSize, fill);
  initProgressMeter(&run.meter, imageSize, fakeCreateWindow(1002));
  currentMeter = &run.meter;
  unpackPayload(payload.data(), payload.data() + payload.size(), run.image.data(),
                run.image.data() + run.image.size());
  run.payloadRead = (size_t)(unpacker.source.sourcePos - payload.data());
  currentMeter = nullptr;
  return run;
}

/* A stream that opens with one normal block coded by `codes`. */
inline BitWriter normalStream(const NormalCodes& codes) {
  BitWriter w;
  writeHeader(w, false, false, 1, codes.lengths());
  return w;
}
