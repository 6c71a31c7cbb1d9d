/*
 * progress_meter.h - turns bytes of work into a whole percentage and hands
 * each new percentage to the progress bar through its user-data slot.
 *
 * All arithmetic is unsigned 32-bit and wraps; nothing is clamped.
 */
#pragma once

#include <stdint.h>

#include "winapi/winapi.h"

struct ProgressMeter {
  uint32_t done;       /* bytes of work reported so far */
  uint32_t total;      /* 2 * unpackedSize - 52 */
  uint32_t unit;       /* total / 100 */
  uint32_t lastShown;  /* percentage last handed to the bar */
  HWND bar;            /* the bar control */
  uint32_t shift;      /* a count of work is taken >> shift, so that done * 2 never wraps */
  uint32_t carry;      /* the low bits a shifted count left over */
};

/* The meter of the running extraction; reportProgress reads it. */
extern ProgressMeter* currentMeter;

/* Sets up a meter for an image of unpackedSize bytes, as the extraction does. */
void initProgressMeter(ProgressMeter* meter, uint32_t unpackedSize, HWND bar);

/* Sets up a meter for total bytes of work, of any size: past 2^31 bytes
   every count is taken in units of 2^shift bytes. */
void initProgressMeterFor(ProgressMeter* meter, uint64_t total, HWND bar);

/* done = total: the bar shows 100. */
void finishProgress(ProgressMeter* meter);

/* Adds count to done and updates the bar when the shown percentage changes. */
void advance(ProgressMeter* meter, uint32_t count);

/* advance on *currentMeter; nothing while it is NULL. */
void reportProgress(uint32_t count);
