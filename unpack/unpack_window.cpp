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

/* Pieces of at least this size (the window's runs of about 1 MiB) go to
   the image with stores that bypass the cache: nothing reads the image
   while the engine runs, and the window, which it reads all the time,
   stays in the cache. */
enum { kStreamedPiece = 1 << 16 };

#if ZELVO_ENGINE_SSE2
#include <emmintrin.h>
/* count >= 64 */
ZELVO_SSE2_CODE static void streamToImage(uint8_t* destination, const uint8_t* source, uint32_t count) {
  /* the first 16 bytes as they are, then on from the first 16-byte
     boundary after the start (writing up to 15 of them again) */
  _mm_storeu_si128((__m128i*)destination, _mm_loadu_si128((const __m128i*)source));
  uint32_t i = 16 - ((uint32_t)(uintptr_t)destination & 15);
  for (; i + 64 <= count; i += 64) {
    __m128i a = _mm_loadu_si128((const __m128i*)(source + i));
    __m128i b = _mm_loadu_si128((const __m128i*)(source + i + 16));
    __m128i c = _mm_loadu_si128((const __m128i*)(source + i + 32));
    __m128i d = _mm_loadu_si128((const __m128i*)(source + i + 48));
    _mm_stream_si128((__m128i*)(destination + i), a);
    _mm_stream_si128((__m128i*)(destination + i + 16), b);
    _mm_stream_si128((__m128i*)(destination + i + 32), c);
    _mm_stream_si128((__m128i*)(destination + i + 48), d);
  }
  _mm_sfence(); /* the streamed stores before anything that follows */
  memcpy(destination + i, source + i, count - i);
}
#else
static inline void streamToImage(uint8_t* destination, const uint8_t* source, uint32_t count) {
  memcpy(destination, source, count);
}
#endif

int copyToImage(const uint8_t* source, uint32_t count) {
  ImageSink* s = &unpacker.sink;
  /* A piece that does not fit is refused whole: the image then lacks all of
     it, which the image's verification notices. */
  if ((uint64_t)count > (uint64_t)(s->end - s->cursor)) return 0;
  if (count >= kStreamedPiece && processorHasSse2()) streamToImage(s->cursor, source, count);
  else if (count) memcpy(s->cursor, source, count);
  s->cursor += count;
  return 1;
}

int32_t writeToImage(const uint8_t* source, uint32_t count) {
  ImageSink* s = &unpacker.sink;
  s->offered += count;
  if (!s->take(source, count)) return -1;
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
