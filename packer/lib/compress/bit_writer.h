/*
 * bit_writer.h - appends bits to a byte vector, most significant bit of each
 * byte first, as the engine's bit input reads them.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

inline uint64_t loadBe64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
#else
  uint64_t v = 0;
  for (int k = 0; k < 8; k++) v = v << 8 | p[k];
  return v;
#endif
}

inline void storeBe64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
#else
  for (int k = 7; k >= 0; k--, v >>= 8) p[k] = (uint8_t)v;
#endif
}

struct BitWriter {
  std::vector<uint8_t>* out;
  uint64_t acc = 0;   /* pending bits, right-aligned */
  uint32_t count = 0; /* how many bits acc holds, < 8 between calls */

  explicit BitWriter(std::vector<uint8_t>* o) : out(o) {}

  /* Appends the low n bits of value (n = 0..32), highest first. */
  void put(uint32_t value, uint32_t n) {
    if (n == 0) return;
    acc = (acc << n) | (value & (uint32_t)((1ull << n) - 1));
    count += n;
    while (count >= 8) {
      count -= 8;
      out->push_back((uint8_t)(acc >> count));
    }
    acc &= (1ull << count) - 1;
  }

  /* Appends bits of another writer's output: whole bytes, then the top
     `bits % 8` bits of the byte after them. Behind pending bits each byte
     is split across two; eight of them are formed at once from a
     big-endian word of the bytes before. */
  void append(const uint8_t* bytes, uint64_t bits) {
    uint64_t whole = bits / 8;
    if (count == 0) {
      out->insert(out->end(), bytes, bytes + whole);
    } else if (whole) {
      size_t at = out->size();
      out->resize(at + whole);
      uint8_t* o = out->data() + at;
      const uint32_t keep = count, shift = 8 - count;
      o[0] = (uint8_t)((acc << shift) | (bytes[0] >> keep));
      uint64_t i = 1;
      for (; i + 8 <= whole; i += 8) storeBe64(o + i, (loadBe64(bytes + i - 1) << shift) | (bytes[i + 7] >> keep));
      for (; i < whole; i++) o[i] = (uint8_t)((bytes[i - 1] << shift) | (bytes[i] >> keep));
      acc = bytes[whole - 1] & ((1u << keep) - 1);
    }
    uint32_t rest = (uint32_t)(bits % 8);
    if (rest) put(bytes[whole] >> (8 - rest), rest);
  }

  uint64_t bitsWritten() const { return (uint64_t)out->size() * 8 + count; }

  /* Completes the last byte with zero bits. */
  void flush() {
    if (count) put(0, 8 - count);
  }
};
