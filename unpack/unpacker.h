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
   is one process-wide record, and its window is kept for the next run
   (unpackReleaseWindow). */
int32_t unpackPayload(const uint8_t* payloadBegin, const uint8_t* payloadEnd, uint8_t* image,
                      uint8_t* imageEnd);

/* Receives each piece of the image in order, as the engine flushes its
   window (runs of about 1 MiB); the piece is valid only during the call. */
typedef void (*ImageConsumer)(const uint8_t* piece, uint32_t count);

/* As unpackPayload, for an image of imageSize bytes (up to 2^32 - 1) that
   goes piece by piece to consume instead of into a buffer. A piece that
   would pass imageSize is refused whole, as the buffer's end refuses it. */
int32_t unpackPayloadTo(const uint8_t* payloadBegin, const uint8_t* payloadEnd, uint32_t imageSize,
                        ImageConsumer consume);

/* Called from a consumer: the run ends at its next step, and nothing more
   reaches the consumer. */
void unpackStop(void);

/* The 1 MiB window stays allocated between runs (each run still starts
   from a window of zeros); this frees it. The next run allocates it again. */
void unpackReleaseWindow(void);

/* 1 when the last run was ended by the engine's termination bound: its
   steps kept producing nothing (block headers, repeats of an empty match)
   long past anything the payload could hold. The image then lacks bytes. */
int unpackStoppedByBound(void);

/* 1 when the last run could not allocate its 1 MiB window. Nothing was
   decoded, and the image's first 52 bytes were cleared so that it fails
   verification. */
int unpackWindowMissing(void);

/* When set, called after each run that the image sink has appended, with
   the first payload byte the engine has not read yet: the bytes before it
   are never read again. The stub leaves it unset; the packer follows long
   runs with it and releases the payload it has read. */
typedef void (*ImageSinkHook)(const uint8_t* unreadPayload);
extern ImageSinkHook imageSinkHook;
