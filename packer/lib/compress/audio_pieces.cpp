/*
 * audio_pieces.cpp - one file's sample data planned as audio and normal
 * pieces: the channel count ranked on samples, rough normal prices from a
 * greedy match scan of the data on its own, then planAudioPieces.
 *
 * The scan only prices the pieces; the stream writer parses the pieces that
 * stay normal at its own level.
 */
#include <string.h>

#include "packer/lib/compress/audio_encoder.h"
#include "packer/lib/compress/prefix_code.h"
#include "packer/lib/compress/stream_format.h"

namespace {

/* Rough bit prices of a match: the length code and its extra bits, the
   distance code and its extra bits, with code lengths typical of the normal
   tables. */
uint32_t matchPrice(uint32_t length, uint32_t distance) {
  uint32_t v = length - 3, lengthExtra = v < 8 ? 0 : floorLog2(v) - 2;
  uint32_t d = distance - 1, distanceExtra = d < 4 ? 0 : floorLog2(d) - 1;
  if (distanceExtra > 16) distanceExtra = 16;
  return 6 + lengthExtra + 5 + distanceExtra;
}

constexpr uint32_t kHashBits = 16;
constexpr uint32_t kWays = 4;
constexpr uint32_t kMinMatch = 4;
/* a match at the most recent distance: the history symbol and a length */
constexpr uint32_t kRepeatPrice = 8;

uint32_t hash4(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return (v * 2654435761u) >> (32 - kHashBits);
}

/* Inside a run of one byte value every position has the same hash and
   would push the useful candidates (the same place a row or a period
   earlier) out of the ways; only a run's first position goes in. p has at
   least kMinMatch bytes. */
bool insideRun(const uint8_t* data, uint32_t i) {
  const uint8_t* p = data + i;
  return i > 0 && p[-1] == p[0] && p[0] == p[1] && p[1] == p[2] && p[2] == p[3];
}

}  // namespace

void priceNormalChunks(const uint8_t* data, uint32_t length, std::vector<uint64_t>* bits) {
  uint32_t chunks = (length + kAudioPieceBytes - 1) / kAudioPieceBytes;
  bits->assign(chunks, 0);
  if (length == 0) return;
  /* Literal counts per chunk, priced at the end with a code fitted to each
     chunk's own literals (normal blocks adapt to them as well). */
  std::vector<uint32_t> literals(size_t(chunks) * 256, 0);
  /* Greedy matching over the last kWays positions per hash and the most
     recent distance: enough to tell silence and repeated passages, which
     matches code almost for free, from sound. */
  std::vector<uint32_t> heads(size_t(kWays) << kHashBits, ~0u);
  uint32_t lastDistance = 0;
  uint32_t i = 0;
  while (i < length) {
    uint32_t matched = 0, distance = 0, price = 0;
    if (length - i >= kMinMatch) {
      uint32_t limit = length - i < kMaxMatch ? length - i : uint32_t(kMaxMatch);
      uint32_t* ways = &heads[size_t(hash4(data + i)) * kWays];
      uint32_t candidates[kWays + 1];
      candidates[0] = lastDistance != 0 && lastDistance <= i ? i - lastDistance : ~0u;
      for (uint32_t w = 0; w < kWays; ++w) candidates[w + 1] = ways[w];
      for (uint32_t w = 0; w <= kWays; ++w) {
        uint32_t candidate = candidates[w];
        if (candidate == ~0u || i - candidate > kWindowSize) continue;
        uint32_t n = 0;
        while (n < limit && data[candidate + n] == data[i + n]) ++n;
        if (n < kMinMatch) continue;
        uint32_t p = w == 0 ? kRepeatPrice : matchPrice(n, i - candidate);
        /* longer wins; at equal length the cheaper */
        if (n > matched || (n == matched && p < price)) {
          matched = n;
          distance = i - candidate;
          price = p;
        }
      }
      if (!insideRun(data, i)) {
        memmove(ways + 1, ways, (kWays - 1) * sizeof *ways);
        ways[0] = i;
      }
    }
    if (matched >= kMinMatch) {
      (*bits)[i / kAudioPieceBytes] += price;
      lastDistance = distance;
      for (uint32_t j = i + 1; j < i + matched && length - j >= kMinMatch; ++j) {
        if (insideRun(data, j)) continue;
        uint32_t* ways = &heads[size_t(hash4(data + j)) * kWays];
        memmove(ways + 1, ways, (kWays - 1) * sizeof *ways);
        ways[0] = j;
      }
      i += matched;
    } else {
      ++literals[size_t(i / kAudioPieceBytes) * 256 + data[i]];
      ++i;
    }
  }
  uint8_t lengths[256];
  for (uint32_t c = 0; c < chunks; ++c) {
    buildCodeLengths(&literals[size_t(c) * 256], 256, kMaxCodeBits, lengths);
    (*bits)[c] += codedBits(&literals[size_t(c) * 256], lengths, 256);
  }
}

uint32_t audioCountsToPrice(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                            uint32_t preferredChannels, uint32_t counts[4]) {
  /* Without a layout to go by, each stretch takes the channel count that
     suits it (programs hold tables and pictures of every kind). */
  if (preferredChannels == 0) {
    for (uint32_t k = 0; k < 4; ++k) counts[k] = k + 1;
    return 4;
  }
  counts[0] = rankAudioChannels(state, data, length, preferredChannels);
  return 1;
}

uint32_t largestAudioChannels(const std::vector<AudioPiece>& pieces) {
  uint32_t most = 0;
  for (const AudioPiece& p : pieces)
    if (p.channels > most) most = p.channels;
  return most;
}

uint32_t planAudioFile(const AudioEncoderState* state, const uint8_t* data, uint32_t length,
                       uint32_t preferredChannels, std::vector<AudioPiece>* pieces) {
  pieces->clear();
  if (length == 0) return 0;
  std::vector<uint64_t> normalBits;
  priceNormalChunks(data, length, &normalBits);
  uint32_t counts[4];
  uint32_t n = audioCountsToPrice(state, data, length, preferredChannels, counts);
  AudioKindPrices prices[4];
  for (uint32_t k = 0; k < n; ++k) priceAudioKind(state, data, length, counts[k], &prices[k]);
  choosePieces(length, prices, n, normalBits.data(), pieces);
  return largestAudioChannels(*pieces);
}
