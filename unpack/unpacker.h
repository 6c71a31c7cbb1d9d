/*
 * unpacker.h - the decompression engine's entry point.
 *
 * unpackPayload descrambles and decompresses a payload into a PackageImage
 * buffer. It reports no errors: every bit pattern decodes to something, and
 * damage shows only when the image is verified. It reports each run of bytes
 * it appends to the image through reportProgress, so currentMeter must point
 * to a ProgressMeter while it runs.
 */
#pragma once

#include <stdint.h>

/* payloadBegin/payloadEnd: the scrambled payload; image/imageEnd: the buffer
   of unpackedSize bytes. Always returns 1. Not re-entrant: the engine's state
   is one process-wide record. */
int32_t unpackPayload(const uint8_t* payloadBegin, const uint8_t* payloadEnd, uint8_t* image,
                      uint8_t* imageEnd);
