/*
 * block_coder.cpp - symbol statistics, block boundaries and the coding of
 * tokens in normal blocks.
 */
#include "packer/lib/compress/block_coder.h"

#include <string.h>

#include <algorithm>

#include "packer/lib/compress/prefix_code.h"

void tokenSymbols(const Token& t, uint32_t* literalSymbol, uint32_t* secondSymbol,
                  uint32_t* extraValue, uint32_t* extraCount) {
  *secondSymbol = ~0u;
  *extraValue = 0;
  *extraCount = 0;
  switch (t.kind) {
    case kTokLiteral:
      *literalSymbol = t.value;
      break;
    case kTokLast:
      *literalSymbol = kSymLastMatch;
      break;
    case kTokShort: {
      uint32_t v = t.distance - 1, c = shortCode(v);
      *literalSymbol = kSymShort + c;
      *extraValue = v - shortBases[c];
      *extraCount = shortBits[c];
      break;
    }
    case kTokHistory: {
      uint32_t v = t.length - historyBonus(t.distance) - 2, c = lengthCode(v);
      *literalSymbol = kSymHistory + t.value;
      *secondSymbol = kRepeatLengthsAt + c;
      *extraValue = v - lengthBases[c];
      *extraCount = lengthBits[c];
      break;
    }
    default: { /* kTokMatch: the length part; the distance follows */
      uint32_t v = t.length - matchBonus(t.distance) - 3, c = lengthCode(v);
      *literalSymbol = kSymMatch + c;
      *extraValue = v - lengthBases[c];
      *extraCount = lengthBits[c];
      break;
    }
  }
}

/* step 1 adds a token, step -1 (as unsigned) takes it away again */
inline void countToken(SymbolCounts* counts, const Token& t, uint32_t step) {
  uint32_t sym, second, extra, count;
  tokenSymbols(t, &sym, &second, &extra, &count);
  counts->c[sym] += step;
  if (second != ~0u) counts->c[second] += step;
  counts->extraBits += (uint64_t)(int64_t)(int32_t)step * count;
  if (t.kind == kTokMatch) {
    uint32_t dc = distanceCode(t.distance - 1);
    counts->c[kDistanceLengthsAt + dc] += step;
    counts->extraBits += (uint64_t)(int64_t)(int32_t)step * distanceBits[dc];
  }
}

void SymbolCounts::add(const Token& t) { countToken(this, t, 1); }

void SymbolCounts::addAll(const Token* t, size_t n) {
  for (size_t i = 0; i < n; i++) countToken(this, t[i], 1);
}

void SymbolCounts::removeAll(const Token* t, size_t n) {
  for (size_t i = 0; i < n; i++) countToken(this, t[i], ~0u);
}

void SymbolCounts::merge(const SymbolCounts& o) {
  for (uint32_t i = 0; i < kNormalTableSize; i++) c[i] += o.c[i];
  extraBits += o.extraBits;
}

void buildNormalLengths(const SymbolCounts& counts, uint8_t* lengths) {
  buildCodeLengths(counts.c, kLiteralSymbols, kMaxCodeBits, lengths);
  buildCodeLengths(counts.c + kDistanceLengthsAt, kDistanceSymbols, kMaxCodeBits,
                   lengths + kDistanceLengthsAt);
  buildCodeLengths(counts.c + kRepeatLengthsAt, kRepeatSymbols, kMaxCodeBits,
                   lengths + kRepeatLengthsAt);
}

namespace {

/* A quick stand-in for the header's size while comparing splits at the
   fast levels: the 80 fixed bits plus a few bits per used length and per
   run of unused ones. */
uint64_t headerEstimate(const uint8_t* lengths, uint32_t n) {
  uint64_t bits = 80;
  for (uint32_t i = 0; i < n; i++) {
    if (lengths[i])
      bits += 4;
    else if (i == 0 || lengths[i - 1])
      bits += 7;
  }
  return bits;
}

uint64_t estimateBlock(const SymbolCounts& counts, bool exactHeader) {
  uint8_t lengths[kNormalTableSize];
  buildNormalLengths(counts, lengths);
  static const LengthHistory fresh;
  return codedBits(counts.c, lengths, kNormalTableSize) + counts.extraBits +
         (exactHeader ? blockHeaderBits(fresh, false, lengths, kNormalTableSize)
                      : headerEstimate(lengths, kNormalTableSize));
}

}  // namespace

uint64_t normalBlockBits(const SymbolCounts& counts, const LengthHistory& history) {
  uint8_t lengths[kNormalTableSize];
  buildNormalLengths(counts, lengths);
  return codedBits(counts.c, lengths, kNormalTableSize) + counts.extraBits +
         blockHeaderBits(history, false, lengths, kNormalTableSize);
}

namespace {

/* Moves each boundary by part of a fragment either way while the two blocks
   beside it get cheaper: the fragments fix where a change can be seen, not
   where it is. The counts of the two blocks follow each move by the tokens
   it passes, and the block right of a boundary is the left one of the next
   (the same counts as counting each block afresh). */
void refineBoundaries(const std::vector<Token>& tokens, size_t fragment, std::vector<size_t>* starts) {
  std::vector<size_t>& st = *starts;
  const Token* t = tokens.data();
  SymbolCounts left, right;
  if (st.size() > 1) left.addAll(t, st[1]);
  for (size_t b = 1; b < st.size(); b++) {
    size_t from = st[b - 1], to = b + 1 < st.size() ? st[b + 1] : tokens.size();
    right = SymbolCounts();
    right.addAll(t + st[b], to - st[b]);
    uint64_t best = estimateBlock(left, true) + estimateBlock(right, true);
    for (size_t shift = fragment / 2; shift >= fragment / 8; shift /= 2) {
      for (int dir = -1; dir <= 1; dir += 2) {
        size_t at = st[b];
        if (dir < 0 ? at < from + shift + fragment / 8 : at + shift + fragment / 8 > to) continue;
        size_t moved = dir < 0 ? at - shift : at + shift;
        SymbolCounts l2 = left, r2 = right;
        if (dir < 0) {
          l2.removeAll(t + moved, shift);
          r2.addAll(t + moved, shift);
        } else {
          l2.addAll(t + at, shift);
          r2.removeAll(t + at, shift);
        }
        uint64_t cost = estimateBlock(l2, true) + estimateBlock(r2, true);
        if (cost < best) {
          best = cost;
          st[b] = moved;
          left = l2;
          right = r2;
        }
      }
    }
    left = right;
  }
}

}  // namespace

namespace {

/* log2(x) in 1/65536 bits for x >= 1, in integers only, so every platform
   splits alike: the exponent, then 12 bits of mantissa through a table made
   by repeated squaring. */
const uint32_t kMantissaBits = 12;

struct Log2Table {
  uint32_t frac[1u << kMantissaBits];
  Log2Table() {
    for (uint32_t i = 0; i < (1u << kMantissaBits); i++) {
      uint64_t y = (1ull << 30) + ((uint64_t)i << (30 - kMantissaBits)); /* 1.i in Q30 */
      uint32_t f = 0;
      for (int bit = 15; bit >= 0; bit--) {
        y = (y * y) >> 30;
        if (y >= (2ull << 30)) {
          f |= 1u << bit;
          y >>= 1;
        }
      }
      frac[i] = f;
    }
  }
};

const Log2Table kLog2; /* made before main: no thread meets it half-built */

uint64_t log2Fixed(uint64_t x) {
  const Log2Table& table = kLog2;
  uint32_t k = 63 - (uint32_t)__builtin_clzll(x);
  uint64_t mantissa = k >= kMantissaBits ? (x >> (k - kMantissaBits)) : (x << (kMantissaBits - k));
  return ((uint64_t)k << 16) + table.frac[mantissa & ((1u << kMantissaBits) - 1)];
}

/* Bits of a block from the entropy of each table plus a rough header:
   close to the coded size, and far cheaper than building code lengths. */
uint64_t entropyBits(const SymbolCounts& counts) {
  uint64_t bits = counts.extraBits << 16; /* in 1/65536 bits */
  uint32_t used = 0;
  auto table = [&](uint32_t from, uint32_t n) {
    uint64_t total = 0;
    for (uint32_t i = from; i < from + n; i++) total += counts.c[i];
    if (!total) return;
    uint64_t whole = log2Fixed(total);
    for (uint32_t i = from; i < from + n; i++)
      if (counts.c[i]) {
        bits += counts.c[i] * (whole - log2Fixed(counts.c[i]));
        used++;
      }
  };
  table(0, kLiteralSymbols);
  table(kDistanceLengthsAt, kDistanceSymbols);
  table(kRepeatLengthsAt, kRepeatSymbols);
  return (bits >> 16) + 80 + 4 * used;
}

/* Counts of the tokens before each fragment, so that any run of fragments
   is priced from one difference. */
struct FragmentCounts {
  size_t fragment;
  std::vector<SymbolCounts> before;
  FragmentCounts(const std::vector<Token>& tokens, size_t f) : fragment(f) {
    size_t n = (tokens.size() + f - 1) / f;
    before.resize(n + 1);
    for (size_t i = 0; i < n; i++) {
      before[i + 1] = before[i];
      size_t to = std::min(tokens.size(), (i + 1) * f);
      before[i + 1].addAll(tokens.data() + i * f, to - i * f);
    }
  }
  size_t count() const { return before.size() - 1; }
  uint64_t cost(size_t a, size_t b) const { /* fragments [a, b) */
    SymbolCounts c = before[b];
    for (uint32_t i = 0; i < kNormalTableSize; i++) c.c[i] -= before[a].c[i];
    c.extraBits -= before[a].extraBits;
    return entropyBits(c);
  }
};

/* Cuts fragments [a, b) where one cut makes the two sides cheaper than the
   whole, at the cheapest such place, then each side again. Every place is
   weighed against the whole range, so a boundary is found where the
   statistics change, however long the blocks around it. */
void bisect(const FragmentCounts& fc, size_t a, size_t b, uint64_t whole, std::vector<size_t>* starts) {
  if (b - a < 2) return;
  uint64_t best = whole, left = 0, right = 0;
  size_t at = 0;
  for (size_t k = a + 1; k < b; k++) {
    uint64_t l = fc.cost(a, k), r = fc.cost(k, b);
    if (l + r < best) {
      best = l + r;
      at = k;
      left = l;
      right = r;
    }
  }
  if (!at) return;
  bisect(fc, a, at, left, starts);
  starts->push_back(at * fc.fragment);
  bisect(fc, at, b, right, starts);
}

}  // namespace

std::vector<size_t> splitBlocks(const std::vector<Token>& tokens, int effort) {
  std::vector<size_t> starts{0};
  if (tokens.empty()) return starts;
  /* finer fragments at the top level; from level 5 on boundaries are then
     moved by exact costs */
  size_t fragment = effort >= 9 ? 256 : 512;
  FragmentCounts fc(tokens, fragment);
  bisect(fc, 0, fc.count(), fc.cost(0, fc.count()), &starts);
  if (effort >= 5) refineBoundaries(tokens, 2 * fragment, &starts);
  return starts;
}

namespace {

void buildAllCodes(const uint8_t* lengths, uint32_t* codes) {
  buildCanonicalCodes(lengths, kLiteralSymbols, codes);
  buildCanonicalCodes(lengths + kDistanceLengthsAt, kDistanceSymbols, codes + kDistanceLengthsAt);
  buildCanonicalCodes(lengths + kRepeatLengthsAt, kRepeatSymbols, codes + kRepeatLengthsAt);
}

}  // namespace

void evenForRuns(uint32_t* c, uint32_t n) {
  while (n > 0 && c[n - 1] == 0) n--;
  std::vector<bool> keep(n, false); /* runs that already repeat well */
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i;
    while (j < n && c[j] == c[i]) j++;
    if ((c[i] == 0 && j - i >= 5) || (c[i] != 0 && j - i >= 7))
      for (uint32_t k = i; k < j; k++) keep[k] = true;
    i = j;
  }
  uint32_t start = 0;
  uint64_t sum = 0;
  auto level = [&](uint32_t i) -> uint64_t {
    if (i + 4 <= n) return ((uint64_t)c[i] + c[i + 1] + c[i + 2] + c[i + 3] + 2) / 4;
    return i < n ? c[i] : 0;
  };
  uint64_t ref = level(0);
  for (uint32_t i = 0; i <= n; i++) {
    bool close = i == n || keep[i] || (c[i] > ref ? c[i] - ref : ref - c[i]) >= 4;
    if (close) {
      uint32_t stride = i - start;
      if (stride >= 4 || (stride >= 3 && sum == 0)) {
        uint32_t v = sum == 0 ? 0 : (uint32_t)std::max<uint64_t>(1, (sum + stride / 2) / stride);
        for (uint32_t k = start; k < i; k++) c[k] = v;
      }
      start = i;
      sum = 0;
      ref = level(i);
    }
    if (i < n) sum += c[i];
  }
}

namespace {

/* A block's code lengths: from its counts, or from the counts evened out
   where that costs less with the header (against a fresh base: the block
   before is not known here). */
void fitBlockLengths(const SymbolCounts& counts, uint8_t* lengths) {
  static const LengthHistory fresh;
  buildNormalLengths(counts, lengths);
  SymbolCounts even = counts;
  evenForRuns(even.c, kLiteralSymbols);
  evenForRuns(even.c + kDistanceLengthsAt, kDistanceSymbols);
  evenForRuns(even.c + kRepeatLengthsAt, kRepeatSymbols);
  uint8_t evened[kNormalTableSize];
  buildNormalLengths(even, evened);
  auto cost = [&](const uint8_t* l) {
    return codedBits(counts.c, l, kNormalTableSize) + blockHeaderBits(fresh, false, l, kNormalTableSize);
  };
  if (cost(evened) < cost(lengths)) memcpy(lengths, evened, kNormalTableSize);
}

}  // namespace

void codeNormalBlockBody(const Token* tokens, size_t n, bool closing, uint8_t* lengths,
                         BitWriter* out) {
  SymbolCounts counts;
  counts.addAll(tokens, n);
  if (closing) counts.c[kSymNewBlock]++;
  fitBlockLengths(counts, lengths);
  uint32_t codes[kNormalTableSize];
  buildAllCodes(lengths, codes);
  for (size_t i = 0; i < n; i++) {
    const Token& t = tokens[i];
    uint32_t sym, second, extra, count;
    tokenSymbols(t, &sym, &second, &extra, &count);
    out->put(codes[sym], lengths[sym]);
    if (second != ~0u) out->put(codes[second], lengths[second]);
    out->put(extra, count);
    if (t.kind == kTokMatch) {
      uint32_t v = t.distance - 1, dc = distanceCode(v);
      uint32_t ds = kDistanceLengthsAt + dc;
      out->put(codes[ds], lengths[ds]);
      out->put(v - distanceBases[dc], distanceBits[dc]);
    }
  }
  if (closing) out->put(codes[kSymNewBlock], lengths[kSymNewBlock]);
}

void writeLiteralBlock(BitWriter* out, LengthHistory* history, const uint8_t* data, size_t n,
                       bool closing, const std::function<void(size_t)>& passed) {
  SymbolCounts counts;
  for (size_t i = 0; i < n; i++) counts.c[data[i]]++;
  if (closing) counts.c[kSymNewBlock]++;
  uint8_t lengths[kNormalTableSize];
  buildNormalLengths(counts, lengths);
  writeBlockHeader(out, history, false, lengths, kNormalTableSize);
  uint32_t codes[kNormalTableSize];
  buildAllCodes(lengths, codes);
  for (size_t at = 0; at < n;) {
    size_t end = n - at > kLiteralPiece ? at + kLiteralPiece : n;
    for (; at < end; at++) out->put(codes[data[at]], lengths[data[at]]);
    if (passed) passed(at);
  }
  if (closing) out->put(codes[kSymNewBlock], lengths[kSymNewBlock]);
}

void writeNormalBlock(BitWriter* out, LengthHistory* history, const Token* tokens, size_t n,
                      bool closing) {
  std::vector<uint8_t> bytes;
  BitWriter body(&bytes);
  uint8_t lengths[kNormalTableSize];
  codeNormalBlockBody(tokens, n, closing, lengths, &body);
  uint64_t bits = body.bitsWritten();
  body.flush();
  writeBlockHeader(out, history, false, lengths, kNormalTableSize);
  out->append(bytes.data(), bits);
}
