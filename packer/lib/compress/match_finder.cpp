/*
 * match_finder.cpp - hash chains and binary trees over the 1 MiB window.
 * Positions are stored plus one so that 0 means "none"; every hash is a
 * multiplication of the bytes themselves, so the result never depends on
 * addresses or the platform.
 */
#include "packer/lib/compress/match_finder.h"

namespace {

const uint32_t kHash3Bits = 16;

inline uint32_t read32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint32_t hash4Of(uint32_t bytes, uint32_t bits) { return (bytes * 2654435761u) >> (32 - bits); }
inline uint32_t hash4(const uint8_t* p, uint32_t bits) { return hash4Of(read32(p), bits); }

/* Tables no larger than the data needs: small inputs (and the slices that
   estimates parse) do not pay for clearing a whole window. */
uint32_t slotsFor(uint32_t size) {
  uint32_t slots = 1024;
  while (slots < size && slots < (uint32_t)kWindowSize) slots <<= 1;
  return slots;
}
uint32_t hashBitsFor(uint32_t size) {
  uint32_t bits = 12;
  while (bits < 18 && (1u << bits) < size) bits++;
  return bits;
}
inline uint32_t hash3(const uint8_t* p) {
  return ((((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2]) * 2654435761u) >> (32 - kHash3Bits);
}
inline uint32_t key2(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
/* hash3 and key2 of the bytes whose first four read32 gave: one load for
   all three tables, the same values */
inline uint32_t hash3Of(uint32_t bytes) {
  return ((__builtin_bswap32(bytes) >> 8) * 2654435761u) >> (32 - kHash3Bits);
}
inline uint32_t key2Of(uint32_t bytes) { return bytes & 0xFFFF; }

/* Nearest 2-byte match within 256 bytes, from the latest-position table. */
inline uint32_t shortFrom(const std::vector<uint32_t>& head2, const uint8_t* data, uint32_t size,
                          uint32_t p) {
  if (p + 2 > size) return 0;
  uint32_t c = head2[key2(data + p)];
  if (c == 0) return 0;
  uint32_t d = p - (c - 1);
  return d <= 256 ? d : 0;
}

/* The latest position with the same 3-byte hash, if it really matches 3
   bytes within the window. */
inline MatchCandidate match3(const std::vector<uint32_t>& head3, const uint8_t* data, uint32_t p,
                             uint32_t limit) {
  MatchCandidate m{0, 0};
  if (limit < 3) return m;
  uint32_t c = head3[hash3(data + p)];
  if (c == 0) return m;
  uint32_t d = p - (c - 1);
  if (d > kWindowSize) return m;
  uint32_t len = commonLength(data + p, data + p - d, limit);
  if (len >= 3) m = {len, d};
  return m;
}

inline void insertShort(std::vector<uint32_t>& head3, std::vector<uint32_t>& head2,
                        const uint8_t* data, uint32_t size, uint32_t p) {
  if (p + 3 <= size) head3[hash3(data + p)] = p + 1;
  if (p + 2 <= size) head2[key2(data + p)] = p + 1;
}

}  // namespace

void HashChainFinder::init(const uint8_t* d, uint32_t n, uint32_t chain, uint32_t nice) {
  data = d;
  size = n;
  maxChain = chain;
  niceLength = nice;
  hashBits = hashBitsFor(n);
  mask = slotsFor(n) - 1;
  head.assign(1u << hashBits, 0);
  prev.assign(mask + 1, 0);
  head3.assign(1u << kHash3Bits, 0);
  head2.assign(1u << 16, 0);
}

void HashChainFinder::insert(uint32_t p) {
  if (p + 4 <= size) {
    uint32_t h = hash4(data + p, hashBits);
    prev[p & mask] = head[h];
    head[h] = p + 1;
  }
  insertShort(head3, head2, data, size, p);
}

void HashChainFinder::insertRange(uint32_t from, uint32_t to) {
  /* Where the four bytes at p + 8 lie inside the data, the tables are
     written through locals: stores into them cannot then make the
     compiler reload the finder's fields at every position. Only the 4-byte
     table is prefetched ahead: prefetching the 2- and 3-byte ones (256 KiB
     each) as well cost more instructions than it saved waiting. */
  const uint32_t kAhead = 8;
  uint32_t fast = size >= kAhead + 4 ? size - (kAhead + 4) + 1 : 0;
  if (fast > to) fast = to;
  uint32_t p = from;
  if (p < fast) {
    const uint8_t* d = data;
    uint32_t* h4 = head.data();
    uint32_t* h3 = head3.data();
    uint32_t* h2 = head2.data();
    uint32_t* pv = prev.data();
    const uint32_t m = mask, bits = hashBits;
    for (; p < fast; p++) {
      uint32_t a = read32(d + p + kAhead);
      __builtin_prefetch(&h4[hash4Of(a, bits)]);
      uint32_t q = read32(d + p);
      uint32_t h = hash4Of(q, bits);
      pv[p & m] = h4[h];
      h4[h] = p + 1;
      h3[hash3Of(q)] = p + 1;
      h2[key2Of(q)] = p + 1;
    }
  }
  for (; p < to; p++) {
    prefetch(p + kAhead);
    insert(p);
  }
}

uint32_t HashChainFinder::candidates(uint32_t p, uint32_t limit, MatchCandidate* out) const {
  if (limit > size - p) limit = size - p;
  uint32_t n = 0;
  MatchCandidate best = match3(head3, data, p, limit);
  if (best.length) out[n++] = best;
  if (limit < 4) return n;
  const uint8_t* cur = data + p;
  uint32_t c = head[hash4(cur, hashBits)];
  for (uint32_t chain = maxChain; c != 0 && chain > 0; chain--) {
    uint32_t cand = c - 1, d = p - cand;
    if (d > kWindowSize) break;
    const uint8_t* m = data + cand;
    if (best.length >= limit || m[best.length] == cur[best.length]) {
      uint32_t len = commonLength(cur, m, limit);
      if (len > best.length) {
        best = {len, d};
        out[n++] = best;
        if (len >= niceLength || len >= limit || n == kMaxCandidates) break;
      }
    }
    uint32_t next = prev[cand & mask];
    if (next == 0 || next - 1 >= cand) break;
    c = next;
  }
  return n;
}

void HashChainFinder::prefetch(uint32_t p) const {
  if (p + 4 > size) return;
  __builtin_prefetch(&head[hash4(data + p, hashBits)]);
  __builtin_prefetch(&head3[hash3(data + p)]);
  __builtin_prefetch(&head2[key2(data + p)]);
}

uint32_t HashChainFinder::shortDistance(uint32_t p) const { return shortFrom(head2, data, size, p); }

void BinaryTreeFinder::init(const uint8_t* d, uint32_t n, uint32_t cut, uint32_t nice) {
  data = d;
  size = n;
  cutValue = cut;
  niceLength = nice;
  hashBits = hashBitsFor(n);
  mask = slotsFor(n) - 1;
  head.assign(1u << hashBits, 0);
  tree.assign(2 * ((size_t)mask + 1), 0);
  head3.assign(1u << kHash3Bits, 0);
  head2.assign(1u << 16, 0);
}

/* The tree of a bucket is ordered by the bytes that follow each position;
   walking down from the newest position both finds the matches and splits
   the tree around p, which becomes the new root. Distances stay below the
   window size, so a slot is never reused while still linked.
   The order is kept over treeLimit bytes, which depends only on p (the
   nice length, or less at the end of the data): a caller's shorter limit,
   such as the end of a range, only clips what is reported. A tree limit
   that shrank with the caller's range would leave nodes ordered on too few
   bytes, and the common prefix the walk takes for granted would be wrong. */
uint32_t BinaryTreeFinder::walk(uint32_t p, uint32_t limit, MatchCandidate* out, bool collect) {
  uint32_t found = 0, reported = 0;
  if (collect) {
    MatchCandidate m3 = match3(head3, data, p, limit);
    if (m3.length) {
      out[found++] = m3;
      reported = m3.length;
    }
  }
  if (p + 4 > size) {
    insertShort(head3, head2, data, size, p);
    return found;
  }
  const uint8_t* cur = data + p;
  uint32_t h = hash4(cur, hashBits);
  uint32_t c = head[h];
  head[h] = p + 1;
  insertShort(head3, head2, data, size, p);
  uint32_t* left = &tree[2 * (size_t)(p & mask)];  /* gets positions whose bytes sort lower */
  uint32_t* right = left + 1;
  uint32_t lenLeft = 0, lenRight = 0, bestLen = 0;
  uint32_t treeLimit = size - p < niceLength ? size - p : niceLength;
  for (uint32_t depth = cutValue; c != 0; depth--) {
    uint32_t cand = c - 1, d = p - cand;
    if (depth == 0 || d > mask) break;
    uint32_t* pair = &tree[2 * (size_t)(cand & mask)];
    const uint8_t* m = data + cand;
    /* the walk goes on to one of the children: fetch both while this
       candidate is compared */
    uint32_t lower = pair[0], higher = pair[1];
    __builtin_prefetch(&tree[2 * (size_t)((lower - 1) & mask)]);
    __builtin_prefetch(&tree[2 * (size_t)((higher - 1) & mask)]);
    __builtin_prefetch(data + (lower - 1));
    __builtin_prefetch(data + (higher - 1));
    uint32_t len = lenLeft < lenRight ? lenLeft : lenRight;
    len += commonLength(cur + len, m + len, treeLimit - len);
    if (len > bestLen) {
      bestLen = len;
      uint32_t clipped = len < limit ? len : limit;
      if (collect && clipped > reported) {
        out[found++] = {clipped, d};
        reported = clipped;
      }
    }
    if (len >= treeLimit) {
      /* equal as far as the tree looks: p takes over cand's children */
      *left = pair[0];
      *right = pair[1];
      return found;
    }
    if (m[len] < cur[len]) {
      *left = c;
      left = &pair[1];
      c = *left;
      lenLeft = len;
    } else {
      *right = c;
      right = &pair[0];
      c = *right;
      lenRight = len;
    }
  }
  *left = 0;
  *right = 0;
  return found;
}

uint32_t BinaryTreeFinder::findAndInsert(uint32_t p, uint32_t limit, MatchCandidate* out,
                                         uint32_t* shortDistance) {
  if (limit > size - p) limit = size - p;
  *shortDistance = shortFrom(head2, data, size, p); /* before p itself is indexed */
  uint32_t n = walk(p, limit, out, true);
  /* a match as long as the tree looks may go on further */
  if (n && out[n - 1].length == niceLength && limit > niceLength) {
    MatchCandidate& m = out[n - 1];
    m.length = commonLength(data + p, data + p - m.distance, limit);
  }
  return n;
}

void BinaryTreeFinder::skip(uint32_t p) { walk(p, 0, nullptr, false); }
