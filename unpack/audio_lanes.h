/*
 * audio_lanes.h - the audio predictor as the fast decoding loop runs it.
 * For every byte it gives the byte, and in the end the AudioChannel record,
 * that audioStep (audio_step.h) gives; it gets there with less work per byte.
 *
 * Each channel has an AudioLane, made from its record when the loop starts
 * and written back when it ends. Between the two the record holds only the
 * weights, the error sums of bytes before the lane began, and a sampleCount
 * that moves on at each adaptation; the rest lives in the lane:
 *
 *  - Deltas instead of inputs. The inputs of a byte are its channel's last
 *    delta d1 and the differences d1 - d2, d2 - d3, d3 - d4 of the last four
 *    deltas, so with m = (w0 + w1, w2 - w1, w3 - w2, -w3, w4), fixed between
 *    adaptations,
 *        P - 8 x previousValue = m0 d1 + m1 d2 + m2 d3 + m3 d4 + m4 crossDelta = R.
 *    The lane keeps the deltas of the period's bytes in a row (delta[k + 5]
 *    for byte k, the five before byte 0 in front), so a byte stores one
 *    number where the step shifts four.
 *  - No previousValue on the way. (8 p + R) >> 3 = p + (R >> 3) exactly, so
 *    the new delta is (R >> 3) - symbol reduced to a signed byte, whatever p
 *    is, and the output byte is the channel's last output byte plus that
 *    delta, modulo 256. The full-width value (predicted - symbol) is formed
 *    only for the record at the end, from the last output byte and symbol:
 *    predicted = (output + symbol) AND 0xFF.
 *  - Error sums once per period. The eleven terms of a byte are formed from
 *    the rows (the symbol, the cross delta and the deltas) where the sums
 *    are read: at the adaptation, and for the record at the end. The sums
 *    are unsigned and wrap modulo 2^32, so adding the same terms in another
 *    order gives the same sums.
 *  - sampleCount AND 31 is the byte's place in the period, so the rows are
 *    indexed by it: `at` is the next byte's place and `first` the first
 *    place the lane holds terms for (the record's count AND 31 when the lane
 *    began, then 0).
 *
 * The record's inputs are the step's own (-255 ... 255: a delta and
 * differences of deltas), so the five deltas made from them fit the 16-bit
 * row, and so do all terms of a byte (|e +- input| <= 1,279, 32 of them
 * below 2^16).
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include "unpack/audio_step.h"
#include "unpack/engine.h"

/* The rows, one array so that one pointer to a byte's place reaches all
   three: kDeltaRow + k + 5 holds the delta of byte k (the five before byte 0
   in front), kCrossRow + k crossDelta as byte k's prediction saw it (one
   more place, which a run of whole rounds may fill with the cross delta of
   the next period's first byte), kSymbolRow + k byte k's residual. */
enum { kDeltaRow = 0, kCrossRow = 37, kSymbolRow = kCrossRow + 33, kLaneRows = kSymbolRow + 32 };

struct AudioLane {
  int32_t mix[5];           /* m0 ... m4 above */
  uint32_t at;              /* place of the next byte in the period, 0 ... 31 */
  uint32_t last;            /* low 8 bits: the channel's last output byte */
  const DecodeTable* table; /* the channel's table in the current block */
  AudioLane* next;          /* the next channel's lane in the current block */
  AudioChannel* record;
  uint32_t first;           /* first place with terms in the rows */
  uint32_t startCount;      /* the record's sampleCount when the lane began */
  uint32_t sumsClear;       /* the record's error sums are all 0 */
  int16_t rows[kLaneRows];
};

static inline void setLaneMix(AudioLane* l, const int32_t* w) {
  l->mix[0] = w[0] + w[1];
  l->mix[1] = w[2] - w[1];
  l->mix[2] = w[3] - w[2];
  l->mix[3] = -w[3];
  l->mix[4] = w[4];
}

static inline void startLane(AudioLane* l, AudioChannel* c, const DecodeTable* table) {
  uint32_t k = c->sampleCount & 31;
  const int32_t* in = c->predictorInputs;
  l->at = l->first = k;
  l->last = (uint32_t)c->previousValue;
  l->table = table;
  l->record = c;
  l->startCount = c->sampleCount;
  uint32_t any = 0;
  for (uint32_t i = 0; i < 11; i++) any |= c->errorSums[i];
  l->sumsClear = any == 0;
  /* the deltas d1 ... d5 the inputs are made of, d1 the newest */
  int32_t d2 = in[0], d3 = d2 - in[1], d4 = d3 - in[2];
  int16_t* d = l->rows + kDeltaRow + k;
  d[4] = (int16_t)c->carriedDelta;
  d[3] = (int16_t)d2;
  d[2] = (int16_t)d3;
  d[1] = (int16_t)d4;
  d[0] = (int16_t)(d4 - in[3]);
  setLaneMix(l, c->weights);
}

/* sums[i] += the terms of the bytes at places from ... to - 1, in 32 bits. */
static inline void addLaneTerms(uint32_t* sums, const AudioLane* l, uint32_t from, uint32_t to) {
  for (uint32_t k = from; k < to; k++) {
    const int16_t* delta = l->rows + kDeltaRow + k;
    int32_t e = audioErrorTerm((uint32_t)l->rows[kSymbolRow + k]);
    int32_t a = delta[4], b = a - delta[3];
    int32_t c = delta[3] - delta[2], d = delta[2] - delta[1];
    int32_t x = l->rows[kCrossRow + k];
    sums[0] += absolute(e);
    sums[1] += absolute(e - a);
    sums[2] += absolute(e + a);
    sums[3] += absolute(e - b);
    sums[4] += absolute(e + b);
    sums[5] += absolute(e - c);
    sums[6] += absolute(e + c);
    sums[7] += absolute(e - d);
    sums[8] += absolute(e + d);
    sums[9] += absolute(e - x);
    sums[10] += absolute(e + x);
  }
}

/* The candidate audioAdapt picks from the period's sums alone (the record's
   sums all 0), eight bytes side by side in 16-bit lanes: a lane adds four
   terms of at most 1,279, and even the sum of all 32 terms of a candidate,
   at most 40,928, fits 16 bits unsigned, so the lanes are added up in 16
   bits too. The least sum is found among the eleven with signed minima of
   the sums less 2^15, and the lowest index among equal ones from the mask of
   the lanes that hold it. x86 has the instructions on every processor that
   runs 64-bit code; a 32-bit build asks the processor first
   (laneSumsBySse2), and the function aligns its own frame, since 32-bit
   Windows keeps the stack only 4-byte aligned. One candidate pair at a
   time, so that the 32-bit build's eight registers hold the work. */
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <cpuid.h>
#if defined(__i386__)
#define ZELVO_SSE2_FUNCTION __attribute__((target("sse2"), force_align_arg_pointer, noinline))
#else
#define ZELVO_SSE2_FUNCTION __attribute__((noinline))
#endif
#if defined(__i386__)
#define ZELVO_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline
#else
#define ZELVO_SSE2_INLINE inline
#endif

/* lanes 0 ... 7 of the result: the sums of the eight lanes of a ... h */
ZELVO_SSE2_INLINE static __m128i addLanesOfEight(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f,
                                                   __m128i g, __m128i h) {
  __m128i ab = _mm_add_epi16(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b));
  __m128i cd = _mm_add_epi16(_mm_unpacklo_epi16(c, d), _mm_unpackhi_epi16(c, d));
  __m128i ef = _mm_add_epi16(_mm_unpacklo_epi16(e, f), _mm_unpackhi_epi16(e, f));
  __m128i gh = _mm_add_epi16(_mm_unpacklo_epi16(g, h), _mm_unpackhi_epi16(g, h));
  __m128i abcd = _mm_add_epi16(_mm_unpacklo_epi32(ab, cd), _mm_unpackhi_epi32(ab, cd));
  __m128i efgh = _mm_add_epi16(_mm_unpacklo_epi32(ef, gh), _mm_unpackhi_epi32(ef, gh));
  return _mm_add_epi16(_mm_unpacklo_epi64(abcd, efgh), _mm_unpackhi_epi64(abcd, efgh));
}

ZELVO_SSE2_FUNCTION static uint32_t bestOfPeriodSse2(const AudioLane* l) {
  const __m128i zero = _mm_setzero_si128();
  const int16_t* delta = l->rows + kDeltaRow;
  /* the residual's low byte moved to the top and back with its sign, less 3: 8 x the residual */
  __m128i e[4], ne[4], s[11];
  s[0] = zero;
#pragma GCC unroll 4
  for (int q = 0; q < 4; q++) {
    e[q] = _mm_srai_epi16(_mm_slli_epi16(_mm_loadu_si128((const __m128i*)(l->rows + kSymbolRow + 8 * q)), 8), 5);
    ne[q] = _mm_sub_epi16(zero, e[q]);
    s[0] = _mm_add_epi16(s[0], _mm_max_epi16(e[q], ne[q]));
  }
  /* input i of the period's bytes as the difference of two rows (a row of
     zeros where it is one row itself), so that one loop body serves all */
  static const int16_t noRow[32] = {};
  for (int i = 0; i < 5; i++) {
    const int16_t* a = i == 4 ? l->rows + kCrossRow : delta + 5 - (i ? i : 1);
    const int16_t* b = i == 0 || i == 4 ? noRow : delta + 4 - i;
    __m128i minus = zero, plus = zero;
#pragma GCC unroll 4
    for (int q = 0; q < 4; q++) {
      __m128i v = _mm_sub_epi16(_mm_loadu_si128((const __m128i*)(a + 8 * q)), _mm_loadu_si128((const __m128i*)(b + 8 * q)));
      /* |e - v| = max(e - v, v - e), |e + v| = max(e + v, -e - v) */
      minus = _mm_add_epi16(minus, _mm_max_epi16(_mm_sub_epi16(e[q], v), _mm_add_epi16(ne[q], v)));
      plus = _mm_add_epi16(plus, _mm_max_epi16(_mm_add_epi16(e[q], v), _mm_sub_epi16(ne[q], v)));
    }
    s[2 * i + 1] = minus;
    s[2 * i + 2] = plus;
  }
  /* candidates 0 ... 7 and 8 ... 10, less 2^15 for the signed minima; the
     lanes past 10 get the largest value, which no sum reaches */
  const __m128i bias = _mm_set1_epi16(-0x8000);
  __m128i low = _mm_xor_si128(addLanesOfEight(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]), bias);
  __m128i high = _mm_xor_si128(_mm_or_si128(addLanesOfEight(s[8], s[9], s[10], zero, zero, zero, zero, zero),
                                             _mm_setr_epi16(0, 0, 0, -1, -1, -1, -1, -1)),
                                bias);
  __m128i m = _mm_min_epi16(low, high);
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0xB1));
  m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, 0xB1));
  m = _mm_shuffle_epi32(m, 0); /* the least in every lane */
  uint32_t at = (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, m), _mm_cmpeq_epi16(high, m)));
  return (uint32_t)__builtin_ctz(at);
}

#include <immintrin.h>
/* The candidate audioAdapt picks from the period's sums alone (the record's
   sums all 0), for processors that have AVX2 (asked at run time): the
   terms sixteen bytes side by side, a lane adding two, so even the sum of
   all 32 terms of a candidate, at most 40,928, fits a 16-bit lane; the
   lanes are added up pairwise in 16 bits, and the smallest sum with the
   lowest index among equal ones is found as phminposuw finds it. One
   candidate pair at a time, so that the 32-bit build's eight registers
   hold the work. */
#if defined(__i386__)
#define ZELVO_AVX2_FUNCTION __attribute__((target("avx2"), force_align_arg_pointer, noinline))
#else
#define ZELVO_AVX2_FUNCTION __attribute__((target("avx2"), noinline))
#endif
ZELVO_AVX2_FUNCTION static uint32_t bestOfPeriodAvx2(const AudioLane* l) {
  const int16_t* delta = l->rows + kDeltaRow;
  __m256i e[2], in[2][5];
  for (int q = 0; q < 2; q++) {
    e[q] = _mm256_srai_epi16(_mm256_slli_epi16(_mm256_loadu_si256((const __m256i*)(l->rows + kSymbolRow + 16 * q)), 8), 5);
    __m256i d1 = _mm256_loadu_si256((const __m256i*)(delta + 16 * q + 1));
    __m256i d2 = _mm256_loadu_si256((const __m256i*)(delta + 16 * q + 2));
    __m256i d3 = _mm256_loadu_si256((const __m256i*)(delta + 16 * q + 3));
    __m256i d4 = _mm256_loadu_si256((const __m256i*)(delta + 16 * q + 4));
    in[q][0] = d4;
    in[q][1] = _mm256_sub_epi16(d4, d3);
    in[q][2] = _mm256_sub_epi16(d3, d2);
    in[q][3] = _mm256_sub_epi16(d2, d1);
    in[q][4] = _mm256_loadu_si256((const __m256i*)(l->rows + kCrossRow + 16 * q));
  }
  /* pairs[j]: candidates 2j and 2j + 1 (none past 10), in pairs of lanes */
  __m256i pairs[6], odd = _mm256_add_epi16(_mm256_abs_epi16(e[0]), _mm256_abs_epi16(e[1]));
  for (int i = 0; i < 5; i++) {
    __m256i minus = _mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(e[0], in[0][i])),
                                     _mm256_abs_epi16(_mm256_sub_epi16(e[1], in[1][i])));
    __m256i plus = _mm256_add_epi16(_mm256_abs_epi16(_mm256_add_epi16(e[0], in[0][i])),
                                    _mm256_abs_epi16(_mm256_add_epi16(e[1], in[1][i])));
    pairs[i] = _mm256_hadd_epi16(odd, minus);
    odd = plus;
  }
  pairs[5] = _mm256_hadd_epi16(odd, _mm256_setzero_si256());
  /* two more pairwise additions leave the candidates in order, one per
     16-bit lane of each 128-bit half; the two halves then add up:
     candidates 0 ... 7 in low, 8 ... 10 in high, whose other lanes get the
     largest value, which no sum reaches */
  __m256i a = _mm256_hadd_epi16(_mm256_hadd_epi16(pairs[0], pairs[1]), _mm256_hadd_epi16(pairs[2], pairs[3]));
  __m256i b = _mm256_hadd_epi16(_mm256_hadd_epi16(pairs[4], pairs[5]), _mm256_setzero_si256());
  __m128i low = _mm_add_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  __m128i high = _mm_or_si128(_mm_add_epi16(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1)),
                              _mm_setr_epi16(0, 0, 0, -1, -1, -1, -1, -1));
  /* each: the least sum in bits 0 ... 15, its lowest index in 16 ... 18;
     as index << 16 | sum rotated, the smaller number has the smaller sum,
     or the same sum and the lower index */
  uint32_t x = (uint32_t)_mm_cvtsi128_si32(_mm_minpos_epu16(low));
  uint32_t y = (uint32_t)_mm_cvtsi128_si32(_mm_minpos_epu16(high)) + (8u << 16);
  x = x << 16 | x >> 16;
  y = y << 16 | y >> 16;
  return (x < y ? x : y) & 0xFFFF;
}

/* AVX2 and an operating system that keeps the 256-bit registers. */
static inline int laneSumsByAvx2(void) {
  static int known = 0, has = 0;
  if (!known) {
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX)) {
      unsigned low, high;
      __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
      has = (low & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
    }
    known = 1;
  }
  return ZELVO_PATH_CAPPED(has, kPathAvx2);
}

/* the engine's one answer for SSE2 (engine.h) */
static inline int laneSumsBySse2(void) { return processorHasSse2(); }
#else
static inline int laneSumsBySse2(void) { return 0; }
static inline uint32_t bestOfPeriodSse2(const AudioLane*) { return 0; }
static inline int laneSumsByAvx2(void) { return 0; }
static inline uint32_t bestOfPeriodAvx2(const AudioLane*) { return 0; }
#endif

/* The adaptation at the end of a period (the channel's sampleCount reaches a
   multiple of 32): audioAdapt on the record's sums plus the period's terms,
   then a new period. */
__attribute__((noinline)) static void adaptLane(AudioLane* l) {
  AudioChannel* c = l->record;
  if (l->first == 0 && l->sumsClear && laneSumsByAvx2()) {
    adaptWeight(c, bestOfPeriodAvx2(l)); /* the record's sums stay 0 */
  } else if (l->first == 0 && l->sumsClear && laneSumsBySse2()) {
    adaptWeight(c, bestOfPeriodSse2(l));
  } else {
    /* a lane's first period when it began inside one (a record's sums are
       0 at a period's start), or no SSE2 */
    uint32_t sums[11];
    for (uint32_t i = 0; i < 11; i++) sums[i] = c->errorSums[i];
    addLaneTerms(sums, l, l->first, 32);
    audioAdapt(c, sums);
  }
  l->sumsClear = 1;
  c->sampleCount += 32 - l->first;
  setLaneMix(l, c->weights);
  memcpy(l->rows + kDeltaRow, l->rows + kDeltaRow + 32, 5 * sizeof l->rows[0]);
  l->at = l->first = 0;
}

/* One audio byte of the lane's channel; cross is crossDelta. */
static inline uint8_t laneStep(AudioLane* l, int32_t* cross, uint32_t symbol) {
  uint32_t k = l->at;
  int16_t* d = l->rows + kDeltaRow + k; /* d[4] is the channel's last delta, d[5] this byte's */
  int32_t x = *cross;
  int32_t r = l->mix[0] * d[4] + l->mix[1] * d[3] + l->mix[2] * d[2] + l->mix[3] * d[1] + l->mix[4] * x;
  int32_t delta = (int8_t)(uint8_t)((uint32_t)(r >> 3) - symbol); /* arithmetic shift */
  l->rows[kCrossRow + k] = (int16_t)x;
  l->rows[kSymbolRow + k] = (int16_t)symbol;
  d[5] = (int16_t)delta;
  uint32_t out = l->last + (uint32_t)delta;
  l->last = out;
  *cross = delta;
  l->at = k + 1;
  if (k == 31) adaptLane(l);
  return (uint8_t)out;
}

/* Leaves in the record what the per-byte step would have left. */
static inline void finishLane(AudioLane* l) {
  AudioChannel* c = l->record;
  uint32_t k = l->at;
  addLaneTerms(c->errorSums, l, l->first, k);
  if (k != l->first) l->sumsClear = 0;
  c->sampleCount += k - l->first;
  const int16_t* d = l->rows + kDeltaRow + k;
  c->carriedDelta = d[4];
  c->predictorInputs[0] = d[3];
  c->predictorInputs[1] = d[3] - d[2];
  c->predictorInputs[2] = d[2] - d[1];
  c->predictorInputs[3] = d[1] - d[0];
  if (c->sampleCount != l->startCount) {
    uint32_t symbol = (uint32_t)l->rows[kSymbolRow + ((k - 1) & 31)];
    c->previousValue = (int32_t)((l->last + symbol) & 0xFF) - (int32_t)symbol;
  }
  l->first = k;
}
