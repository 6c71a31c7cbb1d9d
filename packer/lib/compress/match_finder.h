/*
 * match_finder.h - finds earlier occurrences of the bytes at a position
 * within the 1 MiB window: hash chains for the fast levels, a binary tree
 * for the thorough ones. Both index every position of the image in order,
 * also the bytes that audio blocks code, since later matches may use them.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "packer/lib/compress/stream_format.h"

/* Bytes shared by a and b, at most limit. */
static inline uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    memcpy(&x, a + n, 8);
    memcpy(&y, b + n, 8);
    if (x != y) return n + (uint32_t)(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

struct MatchCandidate {
  uint32_t length;
  uint32_t distance;
};

/* Hash chains over 4-byte prefixes, plus the latest position of each 3- and
   2-byte prefix for the short lengths. */
struct HashChainFinder {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t maxChain = 16;
  uint32_t niceLength = 64;
  std::vector<uint32_t> head, prev, head3, head2; /* positions + 1; 0 = none */
  uint32_t mask = 0, hashBits = 0; /* prev has mask + 1 slots */

  void init(const uint8_t* d, uint32_t n, uint32_t chain, uint32_t nice);
  /* Indexes position p; positions must be inserted in increasing order. */
  void insert(uint32_t p);
  /* Indexes [from, to) in order, loading the entries of the positions a
     few steps ahead on the way. */
  void insertRange(uint32_t from, uint32_t to);
  /* Matches at p (before p is inserted) of at most limit bytes and at
     least 3, in increasing length, each the nearest of its length that the
     chain shows; returns how many (at most kMaxCandidates). */
  static const uint32_t kMaxCandidates = 16;
  uint32_t candidates(uint32_t p, uint32_t limit, MatchCandidate* out) const;
  /* Nearest 2-byte match at p within 256 bytes; distance 0 if none. */
  uint32_t shortDistance(uint32_t p) const;
  /* Starts loading the table entries that p will touch. */
  void prefetch(uint32_t p) const;
};

/* Binary trees over the window (one per 4-byte hash bucket), giving at each
   position the nearest match of every length that improves on the shorter
   ones. */
struct BinaryTreeFinder {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t cutValue = 32;
  uint32_t niceLength = 128;
  std::vector<uint32_t> head, tree, head3, head2; /* tree: two children per window slot */
  uint32_t mask = 0, hashBits = 0;

  void init(const uint8_t* d, uint32_t n, uint32_t cut, uint32_t nice);
  /* Indexes p and appends to *out the matches of increasing length (3 and
     up, at most limit bytes) found on the way; returns how many, and the
     nearest 2-byte match within 256 bytes in *shortDistance (0 if none).
     Positions must be visited in increasing order, each exactly once
     (skip() for the ones not searched). */
  uint32_t findAndInsert(uint32_t p, uint32_t limit, MatchCandidate* out, uint32_t* shortDistance);
  void skip(uint32_t p);

 private:
  uint32_t walk(uint32_t p, uint32_t limit, MatchCandidate* out, bool collect);
};
