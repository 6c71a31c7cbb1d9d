/* The engine's entry for the shell's tests: the "payload" is the image
   itself, handed on in pieces of identityPieceSize bytes with progress, so
   the worker's paths can be driven with images built by hand. */
#include "tests/shell/identity_unpacker.h"

#include <string.h>

#include "package/progress_meter.h"
#include "unpack/unpacker.h"

uint32_t identityPieceSize = 1 << 20;
int identityRuns;

static int stopped;

int32_t unpackPayload(const uint8_t* payloadBegin, const uint8_t* payloadEnd, uint8_t* image,
                      uint8_t* imageEnd) {
  size_t have = (size_t)(payloadEnd - payloadBegin), room = (size_t)(imageEnd - image);
  size_t n = have < room ? have : room;
  size_t half = n / 2;
  memcpy(image, payloadBegin, half);
  reportProgress((uint32_t)half);
  memcpy(image + half, payloadBegin + half, n - half);
  reportProgress((uint32_t)(n - half));
  return 1;
}

int32_t unpackPayloadTo(const uint8_t* payloadBegin, const uint8_t* payloadEnd, uint32_t imageSize,
                        ImageConsumer consume) {
  identityRuns++;
  stopped = 0;
  size_t have = (size_t)(payloadEnd - payloadBegin);
  size_t n = have < imageSize ? have : imageSize;
  for (size_t at = 0; at < n && !stopped; at += identityPieceSize) {
    uint32_t piece = (uint32_t)(n - at < identityPieceSize ? n - at : identityPieceSize);
    consume(payloadBegin + at, piece);
    reportProgress(piece);
  }
  return 1;
}

void unpackStop(void) { stopped = 1; }

void unpackReleaseWindow(void) {}
