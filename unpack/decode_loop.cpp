/*
 * decode_loop.cpp - the Unpacker record, the decoding loop and the driver.
 *
 * One step of the loop decodes one symbol and produces 0 to 260 bytes:
 * a literal, an audio byte, a match (copied byte by byte, since matches may
 * overlap themselves), or nothing (a block header; a repeat of a match of
 * length 0). The loop ends once the image size has been produced; the last
 * match is never cut, and a piece that would pass the image's end is then
 * refused by the sink.
 *
 * Termination bound. Past the payload's end the BitInput serves the same
 * stale buffer again and again, so a stream whose steps produce nothing
 * (headers only, or repeats of a length-0 match) would never reach the
 * image size. Each such step is debited the fewest payload bits it can have
 * consumed (79 for a header: 2 kind bits, 76 pre-code bits, one code; 1 for
 * a repeat); once the debits pass 8 bits per payload byte plus 1,024 bits
 * of slack (a few headers read from stale bytes past the payload's end), no
 * real payload can hold the steps, and the loop stops.
 * Streams that stay within their payload never come near the bound, and
 * steps that produce bytes are never debited.
 */
#include <stdlib.h>
#include <string.h>

#include "package/format.h"
#include "unpack/engine.h"
#include "unpack/unpacker.h"

Unpacker unpacker;

enum { kIdleSlackBits = 1024 };
static const uint32_t kRemainingShare = 1u << 30;

/* The driver runs once per payload: in the stub small beats fast there. */
#if defined(_WIN32) && defined(__i386__)
#define ZELVO_DRIVER_CODE __attribute__((optimize("Os")))
#else
#define ZELVO_DRIVER_CODE
#endif

void clearUnpacker(void) {
  memset(&unpacker, 0, sizeof unpacker);
  unpacker.source.key = PackageSeed;
}

void resetUnpacker(void) {
  Unpacker* u = &unpacker;
  u->input.bytePos = 0;
  u->input.bitOffset = 0;
  u->currentChannel = 0;
  u->crossDelta = 0;
  memset(u->audioChannels, 0, sizeof u->audioChannels);
  memset(u->distanceHistory, 0, sizeof u->distanceHistory);
  u->historyIndex = 0;
  u->lastLength = 0;
  u->lastDistance = 0;
  /* The window is zero already (unpackPayload takes it from calloc), so a
     match that reaches back before the output's start copies zeros. */
  memset(u->previousLengths, 0, sizeof u->previousLengths);
  u->flushedPos = 0;
  u->unpackPos = 0;
}

void copyMatch(void) {
  Unpacker* u = &unpacker;
  /* every match enters the ring, also those taken from it */
  u->distanceHistory[u->historyIndex & 3] = u->matchDistance;
  u->historyIndex++;
  u->lastDistance = u->matchDistance;
  u->lastLength = u->matchLength;
  u->remaining -= (int32_t)u->matchLength;
  uint8_t* w = u->window;
  uint32_t pos = u->unpackPos;
  uint32_t distance = u->matchDistance;
  for (uint32_t i = 0; i < u->matchLength; i++) {
    /* byte by byte: a distance below the length repeats the last bytes */
    w[pos] = w[(pos - distance) & kWindowMask];
    pos = (pos + 1) & kWindowMask;
  }
  u->unpackPos = pos;
}

int spendIdle(uint32_t bits) {
  Unpacker* u = &unpacker;
  u->idleBits += bits;
  if (u->idleBits <= u->idleLimit) return 1;
  u->stoppedByBound = 1;
  return 0;
}

/* The start of every step: reduce the position, refill, flush. */
static void startStep(void) {
  Unpacker* u = &unpacker;
  u->unpackPos &= kWindowMask;
  /* refill before a step: bytePos > 8162 (51 bits follow) */
  if (u->input.bytePos > 8162) refillInput(0);
  if (((u->flushedPos - u->unpackPos) & kWindowMask) < kFlushMargin && u->flushedPos != u->unpackPos)
    flushWindow();
}

int plainNormalStep(void) {
  Unpacker* u = &unpacker;
  startStep();
  uint32_t symbol = decodeSymbol(&u->literalTable);
  if (symbol < 256) {
    u->window[u->unpackPos] = (uint8_t)symbol;
    u->unpackPos++; /* reduced at the next step's start */
    u->remaining--;
    return kStepDone;
  }
  if (symbol >= kSymbolMatchFirst) {
    uint32_t L = symbol - kSymbolMatchFirst;
    /* the length's extra bits come before the distance code */
    u->matchLength = lengthBases[L] + 3 + readBits(lengthBits[L]);
    uint32_t D = decodeSymbol(&u->distanceTable);
    u->matchDistance = distanceBases[D] + 1 + readBits(distanceBits[D]);
    u->matchLength += farBonus(u->matchDistance);
  } else if (symbol == kSymbolNewBlock) {
    return kStepHeader;
  } else if (symbol == kSymbolRepeatLast) {
    /* no bits, no adjustment; before any match this copies nothing */
    u->matchLength = u->lastLength;
    u->matchDistance = u->lastDistance;
    if (u->matchLength == 0 && !spendIdle(1)) return kStepStopped;
  } else if (symbol < kSymbolShortFirst) {
    u->matchDistance = u->distanceHistory[(u->historyIndex - symbol) & 3];
    uint32_t L = decodeSymbol(&u->repeatTable);
    u->matchLength = lengthBases[L] + 2 + readBits(lengthBits[L]);
    u->matchLength += farBonus(u->matchDistance) + (u->matchDistance >= kNearDistance);
  } else {
    uint32_t S = symbol - kSymbolShortFirst;
    u->matchDistance = shortBases[S] + 1 + readBits(shortBits[S]);
    u->matchLength = 2;
  }
  copyMatch();
  return kStepDone;
}

/* The plain loop: one step after another exactly as the format describes
   them. */
static void decodeLoopPlain(void) {
  Unpacker* u = &unpacker;
  while (u->remaining >= 0) {
    int step = kStepHeader;
    if (u->audioBlock) {
      startStep();
      uint32_t symbol = decodeSymbol(&u->audioTables[u->currentChannel]);
      if (symbol != kAudioSymbolNewBlock) {
        u->window[u->unpackPos] = predictAudioByte(symbol);
        u->unpackPos++;
        if (++u->currentChannel == u->channels) u->currentChannel = 0;
        u->remaining--;
        continue;
      }
    } else {
      step = plainNormalStep();
    }
    if (step == kStepStopped) break;
    if (step == kStepHeader) {
      if (!spendIdle(kHeaderMinBits)) break;
      readBlockHeader();
    }
  }
}

int plainLoopChosen; /* zero: the fast loop, and no initialised data in the stub */

void unpackUseFastLoop(int on) {
  plainLoopChosen = !on;
}

ZELVO_DRIVER_CODE void decodeStream(uint8_t* window) {
  Unpacker* u = &unpacker;
  u->window = window;
  resetUnpacker();
  refillInput(1);
  readBlockHeader();
  u->remaining -= 1; /* from here on: run while remaining >= 0 */
  for (;;) {
    if (!plainLoopChosen) decodeLoopFast();
    else decodeLoopPlain();
    /* A long image's next share: the loop ended with remaining in -260 ...
       -1, as it would have gone on had the whole count been there at once. */
    if (u->stoppedByBound || !u->remainingAbove) break;
    uint32_t share = u->remainingAbove < kRemainingShare ? u->remainingAbove : kRemainingShare;
    u->remainingAbove -= share;
    u->remaining += (int32_t)share;
  }
  if (!u->stoppedByBound && !u->stopRequested) checkStreamEnd();
  flushWindow();
}

/* The window outlives a run. Under the Windows heap (and 32-bit glibc's) a
   block of this size is a fresh mapping on every allocation, whose pages
   each cost a fault when first written; a process that unpacks payload
   after payload (the packer, a benchmark) would pay that for every page in
   every run. A kept window costs the next run a clear of only the
   positions this run wrote, from the window's start up to keptWindowDirty. */
static uint8_t* keptWindow;
static uint32_t keptWindowDirty;

ZELVO_DRIVER_CODE static uint8_t* cleanWindow(void) {
  if (!keptWindow) {
    /* calloc, not malloc and a fill: a fresh block of this size is a new
       mapping whose pages the system zeroes on first touch, so the pages
       a short image never reaches cost nothing. */
    keptWindow = (uint8_t*)calloc(1, kWindowSize);
  } else {
    memset(keptWindow, 0, keptWindowDirty);
  }
  keptWindowDirty = 0;
  return keptWindow;
}

ZELVO_DRIVER_CODE void unpackReleaseWindow(void) {
  free(keptWindow);
  keptWindow = NULL;
  keptWindowDirty = 0;
}

/* The count of bytes to make, for images up to 2^32 - 1: remaining is
   signed, so it takes at most kRemainingShare of them at a time. */
ZELVO_DRIVER_CODE static void startRun(const uint8_t* payloadBegin, const uint8_t* payloadEnd, uint32_t size) {
  Unpacker* u = &unpacker;
  u->source.sourcePos = payloadBegin;
  u->source.sourceEnd = payloadEnd;
  u->remaining = (int32_t)(size < kRemainingShare ? size : kRemainingShare);
  u->remainingAbove = size - (uint32_t)u->remaining;
  u->idleLimit = 8 * (uint64_t)(payloadEnd - payloadBegin) + kIdleSlackBits;
}

/* Every byte made was flushed, and the bytes fill the window from its
   start: a run that made fewer than kWindowSize wrote nothing past them (the
   copies that store a word beyond a match's end put its bytes back). */
ZELVO_DRIVER_CODE static void keepWindow(void) {
  uint64_t made = unpacker.sink.offered;
  keptWindowDirty = made < (uint64_t)kWindowSize ? (uint32_t)made : (uint32_t)kWindowSize;
}

ZELVO_DRIVER_CODE int32_t unpackPayload(const uint8_t* payloadBegin, const uint8_t* payloadEnd, uint8_t* image,
                      uint8_t* imageEnd) {
  /* Every run starts from a fresh process's state (tables, buffer, key, a
     window of zeros), so the packer's repeated runs decode exactly as the
     stub's single one. */
  clearUnpacker();
  Unpacker* u = &unpacker;
  uint8_t* window = cleanWindow();
  if (!window) {
    /* No window, no output. The image is not cleared by its owner and may
       even hold an earlier image; clearing its header makes sure the
       verification rejects it as a damaged package. */
    u->windowMissing = 1;
    size_t size = (size_t)(imageEnd - image);
    memset(image, 0, size < (size_t)kImageHeaderSize ? size : (size_t)kImageHeaderSize);
    return 1;
  }
  u->sink.take = copyToImage;
  u->sink.end = imageEnd;
  u->sink.cursor = image;
  startRun(payloadBegin, payloadEnd, (uint32_t)(imageEnd - image));
  decodeStream(window);
  keepWindow();
  return 1;
}

static ImageConsumer streamConsumer;

ZELVO_DRIVER_CODE static int takeForStream(const uint8_t* piece, uint32_t count) {
  ImageSink* s = &unpacker.sink;
  if (count > s->left) return 0;
  s->left -= count;
  streamConsumer(piece, count);
  return 1;
}

ZELVO_DRIVER_CODE int32_t unpackPayloadTo(const uint8_t* payloadBegin, const uint8_t* payloadEnd, uint32_t imageSize,
                        ImageConsumer consume) {
  clearUnpacker();
  Unpacker* u = &unpacker;
  uint8_t* window = cleanWindow();
  if (!window) {
    u->windowMissing = 1; /* nothing reaches the consumer */
    return 1;
  }
  streamConsumer = consume;
  u->sink.take = takeForStream;
  u->sink.left = imageSize;
  startRun(payloadBegin, payloadEnd, imageSize);
  decodeStream(window);
  keepWindow();
  return 1;
}

ZELVO_DRIVER_CODE void unpackStop(void) {
  Unpacker* u = &unpacker;
  u->stopRequested = 1;
  u->remaining = -1;
  u->remainingAbove = 0;
  u->sink.left = 0;
}

int unpackStoppedByBound(void) {
  return unpacker.stoppedByBound;
}

int unpackWindowMissing(void) {
  return unpacker.windowMissing;
}
