/*
 * unpack_window.cpp - the ImageSink and the flush of the UnpackWindow.
 *
 * Pending bytes run from flushedPos (inclusive) to unpackPos (exclusive),
 * wrapping at the window's end. The loop flushes before fewer than 270
 * positions are free beyond unpackPos, and one step produces at most 260
 * bytes, so no pending byte is ever overwritten.
 */
#include <string.h>

#include "package/progress_meter.h"
#include "unpack/engine.h"
#include "unpack/unpacker.h"

ImageSinkHook imageSinkHook;

int32_t writeToImage(const uint8_t* source, uint32_t count) {
  ImageSink* s = &unpacker.sink;
  /* A piece that does not fit is refused whole: the image then lacks all of
     it, which the image's verification notices. */
  if ((uint64_t)count > (uint64_t)(s->end - s->cursor)) return -1;
  if (count) memcpy(s->cursor, source, count);
  s->cursor += count;
  reportProgress(count); /* 0 is reported too */
  if (imageSinkHook) imageSinkHook(unpacker.source.sourcePos);
  return (int32_t)count;
}

uint32_t flushWindow(void) {
  Unpacker* u = &unpacker;
  if (u->unpackPos < u->flushedPos) {
    /* wrapped: the window's tail, then its start */
    writeToImage(u->window + u->flushedPos, (0 - u->flushedPos) & kWindowMask);
    writeToImage(u->window, u->unpackPos);
  } else {
    /* unpackPos may be kWindowSize here: the piece then ends at the last
       window position */
    writeToImage(u->window + u->flushedPos, u->unpackPos - u->flushedPos);
  }
  /* refused bytes are never offered again */
  u->flushedPos = u->unpackPos;
  return u->flushedPos;
}
