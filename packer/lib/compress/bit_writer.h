/*
 * bit_writer.h - appends bits to a byte vector, most significant bit of each
 * byte first, as the engine's bit input reads them.
 */
#pragma once

#include <stddef.h>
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

  /* Appends bits of another writer's output: whole bytes, then the top
     `bits % 8` bits of the byte after them. */
  void append(const uint8_t* bytes, uint64_t bits) {
    uint64_t whole = bits / 8;
    if (count == 0) {
      out->insert(out->end(), bytes, bytes + whole);
    } else {
      size_t at = out->size();
      out->resize(at + whole);
      uint8_t* o = out->data() + at;
      uint32_t keep = count, shift = 8 - count;
      uint32_t carry = (uint32_t)acc;
      for (uint64_t i = 0; i < whole; i++) {
        o[i] = (uint8_t)((carry << shift) | (bytes[i] >> keep));
        carry = bytes[i] & ((1u << keep) - 1);
      }
      acc = carry;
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
