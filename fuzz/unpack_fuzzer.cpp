/*
 * unpack_fuzzer.cpp - the whole engine over arbitrary streams and image
 * sizes.
 *
 * Input: 4 bytes that choose the image size (up to 4 MiB, sizes up to
 * 16 KiB far more often), then the descrambled stream. The harness scrambles the
 * stream so the engine sees exactly these bytes, and places the payload and
 * the image right in front of an inaccessible page, so any read past the
 * payload or write past the image faults at once.
 *
 * Checks: no fault or sanitizer report; the sink never writes past the
 * image; a run leaves the window zero past the bytes it made (the next run
 * clears only those); the fast loop makes the same image and ends in the
 * same engine state on the window the run before left (from the last input)
 * as on a fresh one, and the plain loop on the window that run left does
 * too.
 *
 * ZELVO_ENGINE_SIMD (scalar, sse2, avx2) picks the engine's instruction sets
 * (engine.h).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "package/format.h"
#include "package/progress_meter.h"
#include "unpack/engine.h"
#include "unpack/unpacker.h"

namespace {

/* size bytes that end right before a PROT_NONE page. */
struct Guarded {
  uint8_t* base = nullptr;
  size_t mapped = 0;
  uint8_t* data = nullptr;

  explicit Guarded(size_t size) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t body = (size + page - 1) / page * page;
    mapped = body + 2 * page;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    base = (uint8_t*)p;
    mprotect(base, page, PROT_NONE);
    mprotect(base + page + body, page, PROT_NONE);
    data = base + page + body - size;
  }
  ~Guarded() { munmap(base, mapped); }
};

void scrambleInPlace(uint8_t* data, size_t size) {
  uint32_t key = PackageSeed;
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    uint32_t stored = readLe32(data + i) ^ key;
    writeLe32(data + i, stored);
    key = stored + KeyAddend;
  }
  for (size_t k = 0; i + k < size; k++) data[i + k] ^= (uint8_t)(key >> (8 * k));
}

/* The parts of the engine's state a run leaves behind that both loops must
   agree on, the audio predictor's included: the fast loop forms the error
   sums its own way and must still leave them as the per-byte step does. */
struct RunResult {
  uint64_t offered;
  uint32_t written, unpackPos, bytePos, bitOffset, historyIndex, lastDistance, lastLength;
  int32_t remaining, filled, stopped, windowMissing;
  uint32_t currentChannel;
  int32_t crossDelta;
  AudioChannel audioChannels[kMaxAudioChannels];
};

RunResult run(const uint8_t* payload, size_t payloadSize, uint8_t* image, uint32_t imageSize) {
  memset(image, 0xA5, imageSize);
  ProgressMeter meter;
  initProgressMeter(&meter, imageSize, NULL);
  currentMeter = &meter;
  unpackPayload(payload, payload + payloadSize, image, image + imageSize);
  currentMeter = NULL;
  const Unpacker& u = unpacker;
  if (u.sink.cursor < image || u.sink.cursor > image + imageSize) abort();
  if (meter.done != (uint32_t)(u.sink.cursor - image)) abort();
  /* A run that made fewer bytes than the window holds wrote nothing past
     them: the next run's window is clear only up to there. */
  static const uint8_t zeros[kWindowSize] = {};
  if (!u.windowMissing && u.sink.offered < (uint64_t)kWindowSize) {
    uint32_t made = (uint32_t)u.sink.offered;
    if (memcmp(u.window + made, zeros, kWindowSize - made) != 0) abort();
  }
  RunResult r;
  memset(&r, 0, sizeof r); /* no padding left undefined for the comparison */
  r.offered = u.sink.offered;
  r.written = (uint32_t)(u.sink.cursor - image);
  r.unpackPos = u.unpackPos;
  r.bytePos = u.input.bytePos;
  r.bitOffset = u.input.bitOffset;
  r.historyIndex = u.historyIndex;
  r.lastDistance = u.lastDistance;
  r.lastLength = u.lastLength;
  r.remaining = u.remaining;
  r.filled = u.input.filled;
  r.stopped = unpackStoppedByBound();
  r.windowMissing = unpackWindowMissing();
  r.currentChannel = u.currentChannel;
  r.crossDelta = u.crossDelta;
  memcpy(r.audioChannels, u.audioChannels, sizeof r.audioChannels);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t raw = readLe32(data);
  /* Up to 16 KiB, and up to 4 MiB when the top byte is 0xFF: large images
     are slow to produce under the sanitizers, so they come one time in 256
     (and from inputs that keep that byte). */
  uint32_t imageSize = (raw >> 24) == 0xFF ? raw & 0x3FFFFF : raw & 0x3FFF;
  size_t payloadSize = size - 4;

  Guarded payload(payloadSize), image(imageSize);
  memcpy(payload.data, data + 4, payloadSize);
  scrambleInPlace(payload.data, payloadSize);

  /* the window as the last input's run left it */
  unpackUseFastLoop(1);
  RunResult kept = run(payload.data, payloadSize, image.data, imageSize);
  uint8_t* keptImage = (uint8_t*)malloc(imageSize ? imageSize : 1);
  memcpy(keptImage, image.data, imageSize);

  unpackReleaseWindow();
  RunResult fresh = run(payload.data, payloadSize, image.data, imageSize);
  if (memcmp(&kept, &fresh, sizeof kept) != 0) abort();
  if (memcmp(keptImage, image.data, imageSize) != 0) abort();

  unpackUseFastLoop(0);
  RunResult plain = run(payload.data, payloadSize, image.data, imageSize);
  if (memcmp(&plain, &fresh, sizeof plain) != 0) abort();
  if (memcmp(keptImage, image.data, imageSize) != 0) abort();
  free(keptImage);
  return 0;
}
