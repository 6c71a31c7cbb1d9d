/*
 * bit_writer.h - appends bits to a byte vector, most significant bit of each
 * byte first, as the engine's bit input reads them.
 */
#pragma once

#include <stdint.h>

#include <vector>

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

  uint64_t bitsWritten() const { return (uint64_t)out->size() * 8 + count; }

  /* Completes the last byte with zero bits. */
  void flush() {
    if (count) put(0, 8 - count);
  }
};
