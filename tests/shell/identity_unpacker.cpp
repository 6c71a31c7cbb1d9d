/* The engine's entry for the shell's tests: the "payload" is the image
   itself, copied in two runs with progress, so the worker's paths can be
   driven with images built by hand. */
#include <string.h>

#include "package/progress_meter.h"
#include "unpack/unpacker.h"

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

void unpackReleaseWindow(void) {}
