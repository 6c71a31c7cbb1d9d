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
  /* two words a step: the second one's key comes from the first stored word,
     not from the first key, so the two do not wait for each other */
  uint32_t i = 0;
  for (; i + 2 <= words; i += 2) {
    uint32_t first = readLe32(src), second = readLe32(src + 4);
    writeLe32(destination, first ^ key);
    writeLe32(destination + 4, second ^ (first + KeyAddend));
    key = second + KeyAddend;
    src += 8;
    destination += 8;
  }
  if (i < words) {
    uint32_t stored = readLe32(src);
    writeLe32(destination, stored ^ key);
    key = stored + KeyAddend;
    src += 4;
    destination += 4;
  }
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
