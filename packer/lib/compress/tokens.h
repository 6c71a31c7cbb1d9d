/*
 * tokens.h - the parse of a normal-block range: literals and matches in one
 * of the stream's forms, and the match history both sides keep.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "packer/lib/compress/stream_format.h"

enum TokenKind : uint8_t {
  kTokLiteral,  /* value: the byte */
  kTokMatch,    /* 270..297 with an explicit distance */
  kTokHistory,  /* 257..260; value: 0 for the newest slot .. 3 */
  kTokLast,     /* 256: lastLength at lastDistance */
  kTokShort,    /* 261..268: length 2, distance 1..256 */
};

struct Token {
  uint32_t distance;
  uint16_t length; /* bytes produced (1 for a literal) */
  uint8_t kind;
  uint8_t value;
};

/* distanceHistory, historyIndex, lastLength and lastDistance as the engine
   keeps them: every match enters the ring, whatever its form. */
struct MatchHistory {
  uint32_t ring[4] = {0, 0, 0, 0};
  uint32_t index = 0;
  uint32_t lastLength = 0;
  uint32_t lastDistance = 0;

  /* Distance of 257 + k: the slot filled k + 1 matches ago. */
  uint32_t slot(uint32_t k) const { return ring[(index - 1 - k) & 3]; }
  void push(uint32_t length, uint32_t distance) {
    ring[index & 3] = distance;
    index++;
    lastLength = length;
    lastDistance = distance;
  }
};

/* Whether a (length, distance) pair can be sent in each form. */
static inline bool matchEncodable(uint32_t length, uint32_t distance) {
  uint32_t b = matchBonus(distance);
  return length >= 3 + b && length <= 258 + b;
}
static inline bool historyEncodable(uint32_t length, uint32_t distance) {
  uint32_t b = historyBonus(distance);
  return length >= 2 + b && length <= 257 + b;
}
/* Longest and shortest lengths a 270..297 match may have at a distance. */
static inline uint32_t maxMatchLength(uint32_t distance) { return 258 + matchBonus(distance); }
static inline uint32_t minMatchLength(uint32_t distance) { return 3 + matchBonus(distance); }
static inline uint32_t maxHistoryLength(uint32_t distance) { return 257 + historyBonus(distance); }
static inline uint32_t minHistoryLength(uint32_t distance) { return 2 + historyBonus(distance); }
