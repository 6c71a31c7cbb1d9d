/*
 * block_header.cpp - code-length coding for block headers.
 *
 * Each entry is sent as a change (0..15, modulo 16) against the base, the
 * previous lengths when the keep bit is 1 or zeros when it is 0, or as part
 * of a run: 16 repeats the entry before 3..6 times, 17 and 18 set 3..10 and
 * 11..138 entries to 0. The choice per entry is a shortest path over the
 * entries under the pre-code's bit costs; a few rounds of re-estimating the
 * pre-code from the chosen path settle it.
 */
#include "packer/lib/compress/block_header.h"

#include <string.h>

#include <vector>

#include "packer/lib/compress/prefix_code.h"

namespace {

struct PreOp {
  uint8_t symbol;
  uint8_t extra; /* value of the extra bits */
};

const uint8_t kPreExtraBits[kPreSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

/* Cheapest op sequence under cost[] (bits per pre-code symbol, extra bits
   included by the caller here). */
std::vector<PreOp> planOps(const uint8_t* base, const uint8_t* lengths, uint32_t n,
                           const uint32_t* cost) {
  const uint32_t kInf = 0xFFFFFFFFu;
  /* on the stack: this runs for every header that block planning prices.
     how and from are read only where best was set. */
  uint32_t best[kMaxTableSize + 1], from[kMaxTableSize + 1];
  PreOp how[kMaxTableSize + 1];
  for (uint32_t j = 0; j <= n; j++) best[j] = kInf;
  best[0] = 0;
  /* zeroRun[j]: zeros starting at j; sameRun[j]: entries from j equal to lengths[j-1] */
  uint32_t zeroRun[kMaxTableSize + 1], sameRun[kMaxTableSize + 1];
  zeroRun[n] = 0;
  sameRun[0] = sameRun[n] = 0;
  for (uint32_t j = n; j-- > 0;) {
    zeroRun[j] = lengths[j] == 0 ? zeroRun[j + 1] + 1 : 0;
    if (j > 0) sameRun[j] = lengths[j] == lengths[j - 1] ? (j + 1 < n && lengths[j + 1] == lengths[j] ? sameRun[j + 1] + 1 : 1) : 0;
  }
  for (uint32_t j = 0; j < n; j++) {
    if (best[j] == kInf) continue;
    auto relax = [&](uint32_t to, uint32_t c, uint8_t sym, uint8_t extra) {
      if (to > n) to = n;
      if (best[j] + c < best[to]) {
        best[to] = best[j] + c;
        how[to] = {sym, extra};
        from[to] = j;
      }
    };
    uint8_t delta = (uint8_t)((lengths[j] - base[j]) & 15);
    relax(j + 1, cost[delta], delta, 0);
    if (j > 0) {
      uint32_t r = sameRun[j] < 6 ? sameRun[j] : 6;
      for (uint32_t k = 3; k <= r; k++) relax(j + k, cost[16], 16, (uint8_t)(k - 3));
    }
    uint32_t z = zeroRun[j];
    for (uint32_t k = 3; k <= z && k <= 10; k++) relax(j + k, cost[17], 17, (uint8_t)(k - 3));
    /* a long zero run: the longest one, or a little shorter to leave a
       short run's worth; all the others cost the same and cover less */
    if (z >= 11) {
      uint32_t longest = z < 138 ? z : 138;
      for (uint32_t k = longest; k + 3 > longest && k >= 11; k--)
        relax(j + k, cost[18], 18, (uint8_t)(k - 11));
      relax(j + 11, cost[18], 18, 0);
    }
  }
  std::vector<PreOp> ops;
  for (uint32_t j = n; j > 0; j = from[j]) ops.push_back(how[j]);
  return std::vector<PreOp>(ops.rbegin(), ops.rend());
}

struct HeaderPlan {
  std::vector<PreOp> ops;
  uint8_t preLengths[kPreSymbols];
  uint64_t bits; /* everything after the kind, keep and channel bits */
};

HeaderPlan planHeader(const uint8_t* base, const uint8_t* lengths, uint32_t n) {
  HeaderPlan best;
  best.bits = ~0ull;
  uint32_t cost[kPreSymbols];
  for (uint32_t s = 0; s < kPreSymbols; s++) cost[s] = 5 + kPreExtraBits[s];
  for (int round = 0; round < 4; round++) {
    HeaderPlan p;
    p.ops = planOps(base, lengths, n, cost);
    uint32_t counts[kPreSymbols] = {0};
    for (const PreOp& op : p.ops) counts[op.symbol]++;
    buildCodeLengths(counts, kPreSymbols, kMaxCodeBits, p.preLengths);
    p.bits = 4 * kPreSymbols;
    for (const PreOp& op : p.ops) p.bits += p.preLengths[op.symbol] + kPreExtraBits[op.symbol];
    if (p.bits < best.bits) best = p;
    /* unused symbols are priced as if they got a long code; prices that
       come out as they went in would make the same plan again */
    bool same = true;
    for (uint32_t s = 0; s < kPreSymbols; s++) {
      uint32_t c = (p.preLengths[s] ? p.preLengths[s] : 9) + kPreExtraBits[s];
      same = same && c == cost[s];
      cost[s] = c;
    }
    if (same) break;
  }
  return best;
}

bool canKeep(const LengthHistory& history, uint32_t tableSize) {
  return tableSize <= history.knownSize;
}

}  // namespace

static uint64_t chooseHeader(const LengthHistory& history, const uint8_t* lengths, uint32_t tableSize,
                             HeaderPlan* plan, bool* keep) {
  static const uint8_t kZeros[kMaxTableSize] = {0};
  *plan = planHeader(kZeros, lengths, tableSize);
  *keep = false;
  /* a kept base of zeros is the same base: the same plan, never cheaper */
  if (canKeep(history, tableSize) && memcmp(history.lengths, kZeros, tableSize) != 0) {
    HeaderPlan kept = planHeader(history.lengths, lengths, tableSize);
    if (kept.bits < plan->bits) {
      *plan = kept;
      *keep = true;
    }
  }
  return plan->bits;
}

uint64_t blockHeaderBits(const LengthHistory& history, bool audio, const uint8_t* lengths,
                         uint32_t tableSize) {
  HeaderPlan plan;
  bool keep;
  return (audio ? 4 : 2) + chooseHeader(history, lengths, tableSize, &plan, &keep);
}

uint64_t writeBlockHeader(BitWriter* out, LengthHistory* history, bool audio, const uint8_t* lengths,
                          uint32_t tableSize) {
  HeaderPlan plan;
  bool keep;
  chooseHeader(*history, lengths, tableSize, &plan, &keep);
  uint64_t start = out->bitsWritten();
  out->put(audio ? 1 : 0, 1);
  out->put(keep ? 1 : 0, 1);
  if (audio) out->put(tableSize / kAudioSymbols - 1, 2);
  for (uint32_t s = 0; s < kPreSymbols; s++) out->put(plan.preLengths[s], 4);
  uint32_t codes[kPreSymbols];
  buildCanonicalCodes(plan.preLengths, kPreSymbols, codes);
  for (const PreOp& op : plan.ops) {
    out->put(codes[op.symbol], plan.preLengths[op.symbol]);
    out->put(op.extra, kPreExtraBits[op.symbol]);
  }
  memcpy(history->lengths, lengths, tableSize);
  history->knownSize = tableSize;
  return out->bitsWritten() - start;
}
