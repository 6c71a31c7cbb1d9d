/*
 * audio_encoder.cpp - residuals through the engine's predictor, size
 * estimates, block splitting and the writing of audio blocks.
 *
 * Sizes are estimated with the real prefix codes (the encoder's own
 * length-limited builder) over the residual counts of each channel, plus a
 * rough header cost; all in integers, so every platform makes the same
 * choices and so writes the same stream.
 */
#include "packer/lib/compress/audio_encoder.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "packer/lib/compress/bit_writer.h"
#include "packer/lib/compress/block_coder.h"
#include "packer/lib/compress/block_header.h"
#include "packer/lib/compress/prefix_code.h"
#include "packer/lib/compress/stream_format.h"
#include "unpack/audio_step.h"

namespace {

struct Histograms {
  uint32_t counts[4][257];
};

/* Code lengths of one channel's table; `closing` adds the symbol 256 that
   ends the block. */
void channelLengths(const uint32_t* counts, bool closing, uint8_t* lengths) {
  uint32_t withEnd[kAudioSymbols];
  memcpy(withEnd, counts, sizeof withEnd);
  if (closing) withEnd[kSymAudioNewBlock] += 1;
  buildCodeLengths(withEnd, kAudioSymbols, kMaxCodeBits, lengths);
}

/* Rough header cost for the lengths: the fixed fields and the pre-code
   lengths, then about 2.5 bits per used symbol and 7 per run of zeros (as
   measured on the writer's headers for sound). Cheap enough to run at every
   split decision; the writer prices headers exactly. */
uint64_t roughHeaderBits(const uint8_t* lengths, uint32_t n) {
  uint64_t halfBits = 2 * (4 + 4 * kPreSymbols);
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] != 0)
      halfBits += 5;
    else if (i == 0 || lengths[i - 1] != 0)
      halfBits += 14;
  }
  return halfBits / 2;
}

/* Bits of a block with tables built from its own counts, header included. */
uint64_t blockBits(const Histograms& h, uint32_t channels) {
  uint8_t lengths[4 * kAudioSymbols];
  uint64_t bits = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t* own = lengths + c * kAudioSymbols;
    channelLengths(h.counts[c], false, own);
    bits += codedBits(h.counts[c], own, kAudioSymbols);
  }
  return bits + roughHeaderBits(lengths, channels * kAudioSymbols);
}

void countResiduals(Histograms* h, const uint8_t* residuals, uint32_t length, uint32_t channels,
                    uint32_t firstChannel) {
  uint32_t c = firstChannel;
  for (uint32_t i = 0; i < length; ++i) {
    ++h->counts[c][residuals[i]];
    if (++c == channels) c = 0;
  }
}

void addHistograms(Histograms* into, const Histograms& from, uint32_t channels) {
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t s = 0; s < kAudioSymbols; ++s) into->counts[c][s] += from.counts[c][s];
}

/* How densely an estimate looks at a range: in full up to fullUpTo bytes,
   beyond that one sample of kSampleBytes per `every` bytes (at least two),
   each run after a warm-up that lets the weights settle. The precise
   density (a quarter of the range) decides against normal coding; the quick
   one only ranks channel counts against each other. */
struct Sampling {
  uint32_t fullUpTo;
  uint32_t every;
};
constexpr Sampling kPrecise = {256 * 1024, 64 * 1024};
constexpr Sampling kQuick = {64 * 1024, 256 * 1024};
constexpr uint32_t kSampleBytes = 16 * 1024;
constexpr uint32_t kWarmupBytes = 4 * 1024;

/* Ranges shorter than this only try the preferred channel count. */
constexpr uint32_t kTrialMinimum = 4096;

}  // namespace

void resetAudioEncoder(AudioEncoderState* state) { memset(state, 0, sizeof *state); }

void startAudioBlock(AudioEncoderState* state, uint32_t channels) {
  if (state->currentChannel >= channels) state->currentChannel = 0;
}

void encodeAudioBytes(AudioEncoderState* state, uint32_t channels, const uint8_t* data,
                      uint32_t length, uint8_t* residuals) {
  uint32_t current = state->currentChannel;
  int32_t cross = state->crossDelta;
  for (uint32_t i = 0; i < length; ++i) {
    AudioChannel* channel = &state->channels[current];
    /* The residual that makes the step give the byte, then the step itself
       (the engine's own) on it. */
    uint8_t symbol = uint8_t(audioPrediction(channel, cross) - data[i]);
    audioStep(channel, &cross, symbol);
    residuals[i] = symbol;
    if (++current == channels) current = 0;
  }
  state->crossDelta = cross;
  state->currentChannel = current;
}

namespace {

uint64_t estimateBits(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                      uint32_t channels, const Sampling& sampling) {
  if (length == 0) return 0;
  /* Pieces of kSampleBytes, priced both with one table set for all and with
   * a table set (and header) each; the cheaper of the two stands for what
   * the block split will find. */
  std::vector<Histograms> pieces;
  uint64_t sampled = 0;
  AudioEncoderState start = *state;
  startAudioBlock(&start, channels);
  uint32_t first = start.currentChannel;
  if (length <= sampling.fullUpTo) {
    std::vector<uint8_t> residuals(length);
    encodeAudioBytes(&start, channels, data, length, residuals.data());
    for (uint32_t offset = 0; offset < length; offset += kSampleBytes) {
      uint32_t n = length - offset < kSampleBytes ? length - offset : kSampleBytes;
      pieces.emplace_back();
      countResiduals(&pieces.back(), residuals.data() + offset, n, channels,
                     (first + offset) % channels);
    }
    sampled = length;
  } else {
    uint32_t samples = length / sampling.every;
    if (samples < 2) samples = 2;
    uint32_t span = kSampleBytes + kWarmupBytes;
    uint32_t step = (length - span) / (samples - 1);
    std::vector<uint8_t> residuals(span);
    pieces.resize(samples);
    for (uint32_t k = 0; k < samples; ++k) {
      uint32_t offset = k * step;
      /* Each sample starts on the channel its first byte has in the real
         coding, so every channel sees the same bytes of each frame. */
      AudioEncoderState trial = start;
      trial.currentChannel = (first + offset) % channels;
      uint32_t counted = (first + offset + kWarmupBytes) % channels;
      encodeAudioBytes(&trial, channels, data + offset, span, residuals.data());
      countResiduals(&pieces[k], residuals.data() + kWarmupBytes, kSampleBytes, channels, counted);
      sampled += kSampleBytes;
    }
  }
  std::vector<Histograms> all(1);
  uint64_t separate = 0;
  for (const Histograms& piece : pieces) {
    addHistograms(&all[0], piece, channels);
    separate += blockBits(piece, channels);
  }
  uint64_t together = blockBits(all[0], channels);
  uint64_t coded = together < separate ? together : separate;
  if (sampled == length) return coded;
  /* Scale the samples' code size (below 2^23 bits) to the whole range. */
  return coded * length / sampled;
}

}  // namespace

uint64_t estimateAudioBits(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                           uint32_t channels) {
  return estimateBits(state, data, length, channels, kPrecise);
}

uint64_t estimateLiteralBits(const uint8_t* data, uint32_t length) {
  uint32_t counts[256] = {};
  for (uint32_t i = 0; i < length; ++i) ++counts[data[i]];
  uint8_t lengths[kNormalTableSize] = {};
  buildCodeLengths(counts, 256, kMaxCodeBits, lengths);
  return codedBits(counts, lengths, 256) + roughHeaderBits(lengths, kNormalTableSize);
}

AudioChoice chooseAudioChannels(const AudioEncoderState* state, const uint8_t* data,
                                uint32_t length, uint64_t normalBits, uint32_t preferredChannels) {
  AudioChoice best = {0, 0, normalBits};
  if (preferredChannels > 4) preferredChannels = 0;
  /* The preferred count first, so that a tie keeps it. */
  uint32_t candidates[4];
  uint32_t count = 0;
  if (preferredChannels != 0) candidates[count++] = preferredChannels;
  if (length >= kTrialMinimum)
    for (uint32_t channels = 1; channels <= 4; ++channels)
      if (channels != preferredChannels) candidates[count++] = channels;
  /* The tail cut off to whole frames goes in a normal block at about a byte
     each. */
  uint64_t tail[4];
  for (uint32_t k = 0; k < count; ++k) tail[k] = uint64_t(length % candidates[k]) * 8;

  /* Long ranges: rank the counts on sparse samples first and estimate
     precisely only those within 5 % of the best. */
  bool keep[4] = {true, true, true, true};
  if (count > 1 && length > kQuick.fullUpTo) {
    uint64_t quick[4];
    uint64_t lowest = ~uint64_t(0);
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t channels = candidates[k];
      quick[k] = estimateBits(state, data, length - length % channels, channels, kQuick) + tail[k];
      if (quick[k] < lowest) lowest = quick[k];
    }
    for (uint32_t k = 0; k < count; ++k) keep[k] = quick[k] * 20 <= lowest * 21;
  }
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t channels = candidates[k];
    uint32_t audioLength = length - length % channels;
    if (!keep[k] || audioLength == 0) continue;
    uint64_t bits = estimateBits(state, data, audioLength, channels, kPrecise) + tail[k];
    if (bits < best.bits) best = {channels, audioLength, bits};
  }
  return best;
}

uint32_t rankAudioChannels(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                           uint32_t preferredChannels) {
  if (preferredChannels > 4) preferredChannels = 0;
  uint32_t best = preferredChannels != 0 ? preferredChannels : 1;
  if (length < kTrialMinimum) return best;
  uint64_t lowest = ~uint64_t(0);
  /* The preferred count first, so that a tie keeps it. */
  uint32_t order[5] = {preferredChannels, 1, 2, 3, 4};
  for (uint32_t k = 0; k < 5; ++k) {
    uint32_t channels = order[k];
    if (channels == 0 || (k > 0 && channels == preferredChannels)) continue;
    uint64_t bits = estimateBits(state, data, length - length % channels, channels, kQuick) +
                    uint64_t(length % channels) * 8;
    if (bits < lowest) {
      lowest = bits;
      best = channels;
    }
  }
  return best;
}

namespace {

/* log2(x) in 1/256 bits, rounded down, for x >= 1: integer squaring only,
   so every platform gets the same prices. */
uint32_t log2Q8(uint32_t x) {
  uint32_t k = floorLog2(x);
  uint64_t v = k >= 31 ? uint64_t(x) : uint64_t(x) << (31 - k); /* [2^31, 2^32) */
  uint32_t frac = 0;
  for (int bit = 0; bit < 8; ++bit) {
    v = (v * v) >> 31;
    frac <<= 1;
    if (v >= (uint64_t(1) << 32)) {
      frac |= 1;
      v >>= 1;
    }
  }
  return k << 8 | frac;
}

/* Bytes either side of a chunk whose residuals make its price. */
constexpr uint32_t kLocalReach = 16 * 1024;

void priceAudioChunks(const uint8_t* residuals, uint32_t length, uint32_t channels, uint32_t first,
                      std::vector<uint64_t>* bits) {
  /* no count in the window exceeds its size */
  uint32_t most = length < 2 * kLocalReach + kAudioPieceBytes ? length : 2 * kLocalReach + kAudioPieceBytes;
  std::vector<uint32_t> lg(most + 1, 0);
  for (uint32_t i = 1; i <= most; ++i) lg[i] = log2Q8(i);
  uint32_t chunks = (length + kAudioPieceBytes - 1) / kAudioPieceBytes;
  bits->assign(chunks, 0);
  Histograms window = {};
  uint32_t totals[4] = {};
  uint32_t from = 0, to = 0; /* the window [from, to) */
  auto channelOf = [&](uint32_t j) { return (first + j) % channels; };
  for (uint32_t i = 0; i < chunks; ++i) {
    uint32_t begin = i * kAudioPieceBytes;
    uint32_t end = length - begin < kAudioPieceBytes ? length : begin + kAudioPieceBytes;
    uint32_t wantFrom = begin > kLocalReach ? begin - kLocalReach : 0;
    uint32_t wantTo = length - end > kLocalReach ? end + kLocalReach : length;
    for (; to < wantTo; ++to) {
      uint32_t c = channelOf(to);
      ++window.counts[c][residuals[to]];
      ++totals[c];
    }
    for (; from < wantFrom; ++from) {
      uint32_t c = channelOf(from);
      --window.counts[c][residuals[from]];
      --totals[c];
    }
    uint64_t q8 = 0;
    for (uint32_t j = begin; j < end; ++j) {
      uint32_t c = channelOf(j);
      uint32_t cost = lg[totals[c]] - lg[window.counts[c][residuals[j]]];
      q8 += cost < 256 ? 256 : cost;
    }
    (*bits)[i] = q8 >> 8;
  }
}

/* What a switch to normal blocks costs besides the bits of the bytes: a
   normal header (measured on the writer's, a few hundred bits) and the
   closing symbol of the audio block before it. */
constexpr uint64_t kNormalSwitchBits = 600;

}  // namespace

void priceAudioKind(const AudioEncoderState* state, const uint8_t* data, uint32_t length, uint32_t channels,
                    AudioKindPrices* prices) {
  /* Residuals as if the whole range were audio (a normal stretch in
     between leaves the predictor a little behind, which the weights make
     up within a few bytes), and each chunk priced at the entropy of the
     residuals around it, so quiet stretches are weighed at the tables the
     block split will fit to them. Entering audio costs a header for the
     range's tables. */
  prices->channels = channels;
  prices->switchBits = 0;
  prices->bits.clear();
  if (length == 0) return;
  std::vector<uint8_t> residuals(length);
  AudioEncoderState trial = *state;
  startAudioBlock(&trial, channels);
  uint32_t first = trial.currentChannel;
  encodeAudioBytes(&trial, channels, data, length, residuals.data());
  std::vector<Histograms> all(1);
  countResiduals(&all[0], residuals.data(), length, channels, first);
  uint8_t lengths[4 * kAudioSymbols];
  for (uint32_t c = 0; c < channels; ++c) channelLengths(all[0].counts[c], true, lengths + c * kAudioSymbols);
  prices->switchBits = roughHeaderBits(lengths, channels * kAudioSymbols) + kMaxCodeBits;
  priceAudioChunks(residuals.data(), length, channels, first, &prices->bits);
}

uint64_t planAudioPieces(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                         uint32_t channels, const uint64_t* normalBits,
                         std::vector<AudioPiece>* pieces) {
  /* The channel counts on trial: one, or every one. */
  AudioKindPrices kinds[4];
  uint32_t count = channels == 0 ? 4 : 1;
  for (uint32_t k = 0; k < count; ++k) priceAudioKind(state, data, length, channels == 0 ? k + 1 : channels, &kinds[k]);
  return choosePieces(length, kinds, count, normalBits, pieces);
}

uint64_t choosePieces(uint32_t length, const AudioKindPrices* prices, uint32_t priced, const uint64_t* normalBits,
                      std::vector<AudioPiece>* pieces) {
  pieces->clear();
  if (length == 0) return 0;
  uint32_t chunks = (length + kAudioPieceBytes - 1) / kAudioPieceBytes;
  /* Kinds 1 .. kinds - 1 of the plan are the priced channel counts (kind 0
     is normal). */
  uint32_t counts[5] = {0, 0, 0, 0, 0};
  const uint64_t* chunkBits[5] = {normalBits, nullptr, nullptr, nullptr, nullptr};
  uint64_t audioSwitch[5] = {};
  uint32_t kinds = 1 + (priced < 4 ? priced : 4);
  for (uint32_t k = 1; k < kinds; ++k) {
    counts[k] = prices[k - 1].channels;
    chunkBits[k] = prices[k - 1].bits.data();
    audioSwitch[k] = prices[k - 1].switchBits;
  }

  /* Cheapest kind for each chunk, with a header at every change of kind;
     the range starts and ends next to normal data (the file's own header
     and whatever follows). cost[k] is the best total up to here ending in
     kind k; from[i * 5 + k] the kind of chunk i - 1 on that path. Between
     two channel counts the stream goes straight on only where chunk
     boundaries are whole frames of both (counts 1, 2 and 4); 3 goes
     through normal data, which takes the bytes up to whole frames. */
  std::vector<uint8_t> from(5 * (size_t)chunks, 0);
  uint64_t cost[5];
  const uint64_t none = ~uint64_t(0) / 2;
  for (uint32_t k = 0; k < kinds; ++k) cost[k] = k == 0 ? 0 : audioSwitch[k];
  auto direct = [&](uint32_t a, uint32_t b) { return a == b || (counts[a] != 3 && counts[b] != 3); };
  for (uint32_t i = 0; i < chunks; ++i) {
    uint64_t next[5];
    for (uint32_t k = 0; k < kinds; ++k) {
      uint64_t bestCost = none;
      uint8_t bestFrom = 0;
      if (i == 0) {
        bestCost = cost[k];
        bestFrom = (uint8_t)k;
      } else {
        /* the same kind first: ties keep a run going */
        for (uint32_t step = 0; step < kinds; ++step) {
          uint32_t p = (k + step) % kinds;
          uint64_t c;
          if (p == k)
            c = cost[p];
          else if (k == 0)
            c = cost[p] + kNormalSwitchBits;
          else if (p == 0 || direct(p, k))
            c = cost[p] + audioSwitch[k];
          else
            continue;
          if (c < bestCost) {
            bestCost = c;
            bestFrom = (uint8_t)p;
          }
        }
      }
      from[5 * (size_t)i + k] = bestFrom;
      next[k] = bestCost + chunkBits[k][i];
    }
    for (uint32_t k = 0; k < kinds; ++k) cost[k] = next[k];
  }
  uint8_t k = 0;
  uint64_t total = cost[0];
  for (uint32_t a = 1; a < kinds; ++a)
    if (cost[a] + kNormalSwitchBits < total) {
      total = cost[a] + kNormalSwitchBits;
      k = (uint8_t)a;
    }
  std::vector<uint8_t> kind(chunks);
  for (uint32_t i = chunks; i-- > 0;) {
    kind[i] = k;
    k = from[5 * (size_t)i + k];
  }

  /* Runs of one kind become pieces. Audio pieces begin and end on whole
     frames from the range's start, so the channel cycle meets each piece as
     it met the trial; normal pieces take the bytes in between. */
  auto add = [&](uint32_t begin, uint32_t end, uint32_t count) {
    if (end <= begin) return;
    if (!pieces->empty() && pieces->back().channels == count)
      pieces->back().length += end - begin;
    else
      pieces->push_back({begin, end - begin, count});
  };
  uint32_t begin = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    if (i + 1 < chunks && kind[i + 1] == kind[i]) continue;
    uint32_t end = i + 1 == chunks ? length : (i + 1) * kAudioPieceBytes;
    uint32_t count = counts[kind[i]];
    if (count != 0) {
      uint32_t start = begin + (count - begin % count) % count;
      add(begin, start, 0);
      begin = start;
      end -= end % count;
    }
    if (end > begin) {
      add(begin, end, count);
      begin = end;
    }
  }
  add(begin, length, 0);
  return total;
}

namespace {

/* The block split looks at the residuals in units of 4 KiB, or 1 KiB when
   fine (about four times the work), and makes no block longer than 64 KiB
   (longer ones were not found to pay on sound). */
constexpr uint32_t kSplitUnit = 4 * 1024;
constexpr uint32_t kFineSplitUnit = 1024;
constexpr uint32_t kSplitMostBytes = 64 * 1024;

/* Counts of a candidate block over the channels' tables laid end to end,
   with what its price needs kept up as counts are added. */
struct SplitCounts {
  uint32_t counts[4 * kAudioSymbols];
  uint32_t totals[4];
  uint64_t sums[4]; /* sum of c * log2(c) over the channel's counts, 1/256 bits */
  uint32_t used;    /* symbols with a nonzero count */
  uint32_t runs;    /* runs of such symbols along the tables */
};

/* Cheapest split of a range's residuals into blocks, each priced at the
   entropy of its own counts (at least a bit a byte) plus a rough header;
   the starts (in bytes) go to *starts, the first being 0. Exhaustive over
   unit boundaries, blocks up to kSplitMostBytes long. */
void splitAudioBlocks(const uint8_t* residuals, uint32_t length, uint32_t channels, uint32_t first,
                      uint32_t unit, uint32_t headerWeight, std::vector<uint32_t>* starts) {
  starts->assign(1, 0);
  uint32_t units = (length + unit - 1) / unit;
  const uint32_t mostUnits = kSplitMostBytes / unit;
  if (units <= 1) return;
  const uint32_t tableSize = channels * kAudioSymbols;
  /* Each unit's counts as (entry, count) pairs. */
  std::vector<uint32_t> entryOf, countOf, unitFrom(units + 1, 0);
  {
    std::vector<uint32_t> dense(tableSize);
    for (uint32_t u = 0; u < units; ++u) {
      uint32_t begin = u * unit, end = length - begin < unit ? length : begin + unit;
      std::fill(dense.begin(), dense.end(), 0);
      uint32_t c = (first + begin) % channels;
      for (uint32_t j = begin; j < end; ++j) {
        ++dense[c * kAudioSymbols + residuals[j]];
        if (++c == channels) c = 0;
      }
      for (uint32_t e = 0; e < tableSize; ++e)
        if (dense[e] != 0) {
          entryOf.push_back(e);
          countOf.push_back(dense[e]);
        }
      unitFrom[u + 1] = (uint32_t)entryOf.size();
    }
  }
  uint32_t most = length < kSplitMostBytes ? length : kSplitMostBytes;
  std::vector<uint64_t> cLogC(most + 1, 0); /* c * log2(c), 1/256 bits */
  std::vector<uint32_t> lg(most + 1, 0);
  for (uint32_t c = 1; c <= most; ++c) {
    lg[c] = log2Q8(c);
    cLogC[c] = uint64_t(c) * lg[c];
  }
  const uint64_t none = ~uint64_t(0);
  std::vector<uint64_t> best(units + 1, none);
  std::vector<uint32_t> from(units + 1, 0);
  best[0] = 0;
  std::unique_ptr<SplitCounts> run(new SplitCounts);
  for (uint32_t i = 0; i < units; ++i) {
    memset(run.get(), 0, sizeof *run);
    uint32_t last = units - i < mostUnits ? units : i + mostUnits;
    for (uint32_t j = i + 1; j <= last; ++j) {
      for (uint32_t k = unitFrom[j - 1]; k < unitFrom[j]; ++k) {
        uint32_t e = entryOf[k], old = run->counts[e], now = old + countOf[k];
        uint32_t c = e / kAudioSymbols;
        run->counts[e] = now;
        run->totals[c] += countOf[k];
        run->sums[c] += cLogC[now] - cLogC[old];
        if (old == 0) {
          bool left = e > 0 && run->counts[e - 1] != 0;
          bool right = e + 1 < tableSize && run->counts[e + 1] != 0;
          run->used += 1;
          run->runs = run->runs + 1 - left - right;
        }
      }
      uint64_t q8 = 0;
      for (uint32_t c = 0; c < channels; ++c) {
        uint64_t n = run->totals[c];
        uint64_t entropy = n * lg[n] - run->sums[c];
        q8 += entropy < n * 256 ? n * 256 : entropy;
      }
      /* as roughHeaderBits (fixed fields, 2.5 bits a used length, 7 a run
         of zeros), times headerWeight / 128 */
      q8 += uint64_t(2 * (4 + 4 * kPreSymbols) + 5 * run->used + 14 * (run->runs + 1)) * headerWeight;
      if (best[i] + q8 < best[j]) {
        best[j] = best[i] + q8;
        from[j] = i;
      }
    }
  }
  std::vector<uint32_t> cuts;
  for (uint32_t j = units; j > 0; j = from[j]) cuts.push_back(from[j]);
  starts->clear();
  for (size_t k = cuts.size(); k-- > 0;) starts->push_back(cuts[k] * unit);
}

}  // namespace

/* ---- coding ---- */

void encodeAudioRange(AudioEncoderState* state, const uint8_t* data, uint32_t length,
                      uint32_t channels, std::vector<uint8_t>* residuals,
                      std::vector<AudioBlock>* blocks, bool fineSplit) {
  residuals->assign(length, 0);
  blocks->clear();
  if (length == 0) return;
  startAudioBlock(state, channels);
  uint32_t first = state->currentChannel;
  encodeAudioBytes(state, channels, data, length, residuals->data());

  /* The residuals do not depend on where the headers go (the state carries
     over them and, with an unchanged channel count, so does the channel
     cycle), so the split can be chosen after coding. */
  std::vector<uint32_t> starts;
  /* The fine split goes with evened code lengths in the writer, whose
     headers cost less than the rough estimate (100 / 128 measured best). */
  splitAudioBlocks(residuals->data(), length, channels, first, fineSplit ? kFineSplitUnit : kSplitUnit,
                   fineSplit ? 100 : 128, &starts);
  for (size_t k = 0; k < starts.size(); ++k) {
    blocks->emplace_back();
    AudioBlock& block = blocks->back();
    block.offset = starts[k];
    block.length = (k + 1 < starts.size() ? starts[k + 1] : length) - starts[k];
    block.channels = channels;
    block.firstChannel = (first + block.offset) % channels;
    block.endChannel = (block.firstChannel + block.length) % channels;
    Histograms h = {};
    countResiduals(&h, residuals->data() + block.offset, block.length, channels, block.firstChannel);
    memcpy(block.counts, h.counts, sizeof block.counts);
  }
}

void writeAudioBlock(BitWriter* out, LengthHistory* history, const uint8_t* residuals,
                     const AudioBlock& block, bool closing, bool evenLengths) {
  const uint32_t channels = block.channels < 4 ? block.channels : 4; /* 1..4 */
  const uint32_t tableSize = channels * kAudioSymbols;
  /* The lengths from the counts, or (evenLengths) from the counts evened
     out, whose lengths come in runs that cost less in the header: the
     cheaper with the header, exactly. */
  uint32_t counts[4][kAudioSymbols];
  uint8_t fitted[4 * kAudioSymbols], evened[4 * kAudioSymbols] = {};
  for (uint32_t c = 0; c < channels; ++c) {
    memcpy(counts[c], block.counts[c], sizeof counts[c]);
    if (closing && c == block.endChannel) counts[c][kSymAudioNewBlock] += 1;
    buildCodeLengths(counts[c], kAudioSymbols, kMaxCodeBits, fitted + c * kAudioSymbols);
    if (!evenLengths) continue;
    uint32_t even[kAudioSymbols];
    memcpy(even, counts[c], sizeof even);
    evenForRuns(even, kAudioSymbols);
    buildCodeLengths(even, kAudioSymbols, kMaxCodeBits, evened + c * kAudioSymbols);
  }
  uint8_t lengths[4 * kAudioSymbols];
  memcpy(lengths, fitted, tableSize);
  if (evenLengths) {
    auto cost = [&](const uint8_t* l) {
      uint64_t bits = blockHeaderBits(*history, true, l, tableSize);
      for (uint32_t c = 0; c < channels; ++c)
        bits += codedBits(counts[c], l + c * kAudioSymbols, kAudioSymbols);
      return bits;
    };
    if (cost(evened) < cost(fitted)) memcpy(lengths, evened, tableSize);
  }
  uint32_t codes[4][kAudioSymbols];
  for (uint32_t c = 0; c < channels; ++c)
    buildCanonicalCodes(lengths + c * kAudioSymbols, kAudioSymbols, codes[c]);
  writeBlockHeader(out, history, true, lengths, tableSize);
  const uint8_t* symbols = residuals + block.offset;
  uint32_t c = block.firstChannel;
  for (uint32_t i = 0; i < block.length; ++i) {
    uint32_t s = symbols[i];
    out->put(codes[c][s], lengths[c * kAudioSymbols + s]);
    if (++c == channels) c = 0;
  }
  if (closing)
    out->put(codes[block.endChannel][kSymAudioNewBlock],
             lengths[block.endChannel * kAudioSymbols + kSymAudioNewBlock]);
}
