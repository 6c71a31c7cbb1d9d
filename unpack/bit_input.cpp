/*
 * bit_input.cpp - the ScrambledSource and the refills of the BitInput.
 *
 * The payload is a run of little-endian 32-bit words C(i), the last possibly
 * incomplete. Word i is descrambled as C(i) XOR K(i), with K(0) = PackageSeed
 * and K(i + 1) = C(i) + KeyAddend: each key depends only on the stored word
 * before it.
 */
#include <string.h>

#include "package/format.h"
#include "unpack/engine.h"

#if ZELVO_ENGINE_SSE2
#include <emmintrin.h>
#if defined(__i386__)
#include <cpuid.h>
int processorHasSse2(void) {
  static int known; /* 0 not asked yet, 1 without SSE2, 2 with */
  if (!known) {
    /* every processor that runs 32-bit Windows has the cpuid instruction
       and its leaf 1 */
    unsigned a, b, c, d;
    __cpuid(1, a, b, c, d);
    known = d & bit_SSE2 ? 2 : 1;
  }
  return ZELVO_PATH_CAPPED(known == 2, kPathSse2);
}
#endif
/* Descrambles the first 4 x (words / 4) words from source on, four side by
   side, each with the stored word before it (source[-4 ... -1], already
   read) plus KeyAddend as its key; returns their count. */
ZELVO_SSE2_CODE static uint32_t descrambleFours(uint8_t* destination, const uint8_t* source, uint32_t words) {
  const __m128i addend = _mm_set1_epi32((int)KeyAddend);
  uint32_t done = 0;
  for (; done + 4 <= words; done += 4, source += 16, destination += 16) {
    __m128i stored = _mm_loadu_si128((const __m128i*)source);
    __m128i before = _mm_loadu_si128((const __m128i*)(source - 4));
    _mm_storeu_si128((__m128i*)destination, _mm_xor_si128(stored, _mm_add_epi32(before, addend)));
  }
  return done;
}
#else
static inline uint32_t descrambleFours(uint8_t*, const uint8_t*, uint32_t) { return 0; }
#endif

int32_t readPayload(uint8_t* destination, int32_t count) {
  ScrambledSource* s = &unpacker.source;
  /* sourcePos never passes sourceEnd (an incomplete last word moves it to
     sourceEnd exactly), so left is never negative here and every later call
     answers -1, as after a complete last word. */
  uint32_t left = (uint32_t)(s->sourceEnd - s->sourcePos);
  if ((int64_t)count > (int64_t)left) count = (int32_t)left;
  if (count <= 0) return -1;
  uint32_t words = (uint32_t)count >> 2;
  const uint8_t* src = s->sourcePos;
  uint32_t key = s->key;
  uint32_t done = 0;
  if (words > 4 && processorHasSse2()) {
    /* every key is a stored word plus KeyAddend, so no word waits for
       the one before: the first word with the key register, then fours
       side by side */
    writeLe32(destination, readLe32(src) ^ key);
    done = 1 + descrambleFours(destination + 4, src + 4, words - 1);
    key = readLe32(src + 4 * done - 4) + KeyAddend;
  }
  /* the rest one by one: each key comes from the stored word, not from the
     key before, so the words do not wait for each other either */
  for (; done < words; done++) {
    uint32_t stored = readLe32(src + 4 * done);
    writeLe32(destination + 4 * done, stored ^ key);
    key = stored + KeyAddend;
  }
  src += 4 * done;
  destination += 4 * done;
  uint32_t tail = (uint32_t)count & 3;
  for (uint32_t i = 0; i < tail; i++) destination[i] = (uint8_t)(src[i] ^ (key >> (8 * i)));
  s->sourcePos = src + tail;
  s->key = key;
  return count;
}

void refillInput(int first) {
  BitInput* in = &unpacker.input;
  if (first) {
    /* The result is stored as it is: -1 for an empty payload, which the end
       check later compares as a huge unsigned number. */
    in->filled = readPayload(in->inputBuffer, kInputBufferSize);
    in->bytePos = 0;
    return;
  }
  memcpy(in->inputBuffer, in->inputBuffer + kRefillRead, kRefillKeep);
  in->bytePos -= kRefillRead; /* callers refill only at 8163 ... 8190 */
  int32_t r = readPayload(in->inputBuffer + kRefillKeep, kRefillRead);
  /* An exhausted payload leaves inputBuffer[32 ... 8191] as they were; the
     decoder reads them again as stream data. */
  in->filled = r > 0 ? r + kRefillKeep : (int32_t)in->bytePos;
}
