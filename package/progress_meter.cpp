#include "package/progress_meter.h"

ProgressMeter* currentMeter;

void initProgressMeter(ProgressMeter* meter, uint32_t unpackedSize, HWND bar) {
  meter->done = 0;
  meter->total = 2 * unpackedSize - 52;
  meter->unit = meter->total / 100;
  meter->lastShown = 0;
  meter->bar = bar;
  meter->shift = 0;
  meter->carry = 0;
}

void initProgressMeterFor(ProgressMeter* meter, uint64_t total, HWND bar) {
  uint32_t shift = 0;
  while ((total >> shift) > 0x7FFFFFFFu) shift++;
  initProgressMeter(meter, 0, bar);
  meter->total = (uint32_t)(total >> shift);
  meter->unit = meter->total / 100;
  meter->shift = shift;
}

void finishProgress(ProgressMeter* meter) {
  meter->done = meter->total;
  meter->carry = 0;
  advance(meter, 0);
}

void advance(ProgressMeter* meter, uint32_t count) {
  if (meter->shift) {
    uint64_t sum = (uint64_t)count + meter->carry;
    meter->carry = (uint32_t)sum & ((1u << meter->shift) - 1);
    count = (uint32_t)(sum >> meter->shift);
  }
  meter->done += count;
  uint32_t halves;
  if (meter->total < 41943) {
    /* Below 41943 the product done * 200 cannot wrap while done <= total. A
       total of 0 (an image of 26 bytes, which no sound package has) counts
       as finished rather than dividing by zero. */
    halves = meter->total ? (meter->done * 200) / meter->total : 200;
  } else {
    halves = (meter->done * 2) / meter->unit;
  }
  uint32_t shown = (halves + 1) >> 1;
  if (shown == meter->lastShown) return;
  /* A meter without a bar (the packer's, a benchmark's) shows nothing:
     InvalidateRect of no window would repaint every window on the desktop. */
  if (meter->bar) {
    SetWindowLongA(meter->bar, GWL_USERDATA, (LONG)shown);
    InvalidateRect(meter->bar, NULL, TRUE);
  }
  meter->lastShown = shown;
}

void reportProgress(uint32_t count) {
  if (currentMeter) advance(currentMeter, count);
}
