/*
 * decode_fast.cpp - the fast decoding loop. It means exactly what the plain
 * loop in decode_loop.cpp means, step for step; the differences are only in
 * how the work is done:
 *  - the bit position, window position and remaining count live in locals
 *    and are written back around the rare calls that use the record
 *    (refill, flush, block header, the end);
 *  - each block kind has its own inner loop; a block header leaves it and
 *    the outer loop picks the next one;
 *  - the stream bits come from big-endian loads of a machine word (64 bits
 *    on x86-64, 32 on i686), kept left-aligned in a register. A load is made
 *    only when fewer bits are left than the next part of the step can read
 *    (a code and its first extra bits; a distance code and its extra bits,
 *    or each of the two with the 32-bit register); every load lies within a
 *    step, which starts at a byte position of at most 8162 (the refill test
 *    comes first) and reads at most 20 bits (35 with the 32-bit register)
 *    before its last load, so no load touches a byte past 8171, inside the
 *    buffer. After a refill or a block header the register is loaded anew;
 *  - codes of up to kFastBits bits are looked up in the table's fast
 *    entries, longer ones found by the plain loop's search (findCode); the
 *    two give the same symbol and length for every peek (prefix_codes.cpp
 *    says why, prefix_codes_test.cpp checks it on every peek);
 *  - the audio predictor's step is inlined, and its eleven error sums are
 *    not accumulated byte by byte: each channel keeps the error inputs of
 *    its bytes since its last adaptation, and the sums are formed from
 *    them only where they are read (the adaptation every 32 bytes, in one
 *    pass the compiler vectorises) or must be left in the record (the
 *    loop's end). The sums are unsigned and wrap modulo 2^32, so adding the
 *    same terms in another order gives the same sums;
 *  - runs of steps skip the per-step refill, flush and end tests where the
 *    most bits and bytes a step can take show that none of them can come
 *    true (stepsWithoutTests);
 *  - the history ring's index and the last match live in locals of the
 *    normal block's run;
 *  - a match that wraps around neither the window end nor its source is
 *    copied without masking positions: 8 bytes at a time when it is 8 bytes
 *    or longer and its source lies 8 or more bytes behind (or clear of) its
 *    destination; a shorter one as one 8-byte store that writes the bytes
 *    past its end back unchanged, when its source is 8 or more bytes behind
 *    or ahead of it; as one fill when its distance is 1; else byte by byte.
 */
#include <string.h>

#include "unpack/audio_step.h"
#include "unpack/engine.h"

namespace {

/* The bit register is one machine word: 64 bits on x86-64, 32 on i686,
   where a 64-bit register would take two and be shifted in pairs. After a
   load it holds at least kWordBits - 7 bits. */
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef uint64_t BitWord;
inline BitWord loadWord(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v); /* both targets are little-endian */
}
#else
typedef uint32_t BitWord;
inline BitWord loadWord(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
#endif
const uint32_t kWordBits = 8 * sizeof(BitWord);

/* The top n bits (n = 0 ... 16) of bits; 0 for n = 0. */
inline uint32_t topBits(BitWord bits, uint32_t n) {
  return (uint32_t)((bits >> (kWordBits - 16)) >> (16 - n));
}

/* decodeSymbol on the top bits of bits: the fast entry for codes of up to
   kFastBits bits, the search for the others; *length receives the code's
   length. */
inline uint32_t decodeFrom(const DecodeTable* t, BitWord bits, uint32_t* length) {
  uint32_t entry = t->fast[bits >> (kWordBits - kFastBits)];
  if (__builtin_expect(entry != 0, 1)) {
    *length = entry & 15;
    return entry >> 4;
  }
  return findCode(t, (uint32_t)(bits >> (kWordBits - 16)), length);
}

/* The byte-by-byte copy of a match, eight bytes at a time, for length >= 8
   with neither side wrapping, and either the source at least 8 bytes
   behind the destination or the two apart. Every chunk reads only bytes
   that are final: earlier output, or bytes this copy does not write. The
   last chunk ends exactly at the match's end (rewriting some bytes with the
   same values); nothing past the match is written, since the window
   positions ahead still hold the bytes that a match of distance close to
   1 MiB reads. */
inline void copyChunked(uint8_t* to, const uint8_t* from, uint32_t length) {
  uint64_t chunk;
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    memcpy(&chunk, from + i, 8);
    memcpy(to + i, &chunk, 8);
  }
  if (i < length) {
    memcpy(&chunk, from + length - 8, 8);
    memcpy(to + length - 8, &chunk, 8);
  }
}

/* The error inputs of one channel's bytes since its last adaptation (at
   most 32): e (8 x the residual as a signed byte), predictorInputs[0] and
   crossDelta as the byte's prediction saw them. predictorInputs[1] of byte
   k is diff[k + 2]; since the inputs shift by one per byte, [2] and [3] of
   byte k are diff[k + 1] and diff[k], and diff[0], diff[1] hold [2] and [1]
   of the record as they stood before the first pending byte. */
struct PendingTerms {
  /* 16 bits are enough: e is -1,024 ... 1,016, the inputs -255 ... 255 */
  int16_t e[32];
  int16_t in0[32];
  int16_t cross[32];
  int16_t diff[34];
  uint32_t count;
};

/* |x| for x within -1,279 ... 1,279, in 16 bits. */
inline uint16_t absolute16(int x) {
  int16_t v = (int16_t)x;
  return (uint16_t)(v < 0 ? -v : v);
}

inline void startTerms(PendingTerms* t, const AudioChannel* c) {
  t->count = 0;
  t->diff[0] = (int16_t)c->predictorInputs[2];
  t->diff[1] = (int16_t)c->predictorInputs[1];
}

/* The eleven terms of byte k, added to sums[0 ... 10], in the order of the
   per-byte step. */
#define ADD_TERMS(sums, t, k)                      \
  do {                                             \
    int32_t e_ = (t)->e[k];                        \
    int32_t a_ = (t)->in0[k], b_ = (t)->diff[(k) + 2]; \
    int32_t c_ = (t)->diff[(k) + 1], d_ = (t)->diff[k]; \
    int32_t x_ = (t)->cross[k];                    \
    sums[0] += absolute(e_);                       \
    sums[1] += absolute(e_ - a_);                  \
    sums[2] += absolute(e_ + a_);                  \
    sums[3] += absolute(e_ - b_);                  \
    sums[4] += absolute(e_ + b_);                  \
    sums[5] += absolute(e_ - c_);                  \
    sums[6] += absolute(e_ + c_);                  \
    sums[7] += absolute(e_ - d_);                  \
    sums[8] += absolute(e_ + d_);                  \
    sums[9] += absolute(e_ - x_);                  \
    sums[10] += absolute(e_ + x_);                 \
  } while (0)

/* sums[i] += the terms of the first n pending bytes. */
inline void addPendingTerms(uint32_t* sums, const PendingTerms* t, uint32_t n) {
  for (uint32_t k = 0; k < n; k++) ADD_TERMS(sums, t, k);
}

/* The same for a full period of 32 bytes: a fixed count, so the compiler
   can run the eleven sums side by side across the bytes. */
inline void addFullPeriod(uint32_t* sums, const PendingTerms* t) {
  /* A term is at most 1,279, so 32 of them stay below 2^16: the period's
     sums are formed in 16 bits, twice as many side by side. */
  uint16_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0, s8 = 0, s9 = 0, s10 = 0;
  for (uint32_t k = 0; k < 32; k++) {
    int16_t e = t->e[k];
    int16_t a = t->in0[k], b = t->diff[k + 2], c = t->diff[k + 1], d = t->diff[k];
    int16_t x = t->cross[k];
    s0 = (uint16_t)(s0 + absolute16(e));
    s1 = (uint16_t)(s1 + absolute16(e - a));
    s2 = (uint16_t)(s2 + absolute16(e + a));
    s3 = (uint16_t)(s3 + absolute16(e - b));
    s4 = (uint16_t)(s4 + absolute16(e + b));
    s5 = (uint16_t)(s5 + absolute16(e - c));
    s6 = (uint16_t)(s6 + absolute16(e + c));
    s7 = (uint16_t)(s7 + absolute16(e - d));
    s8 = (uint16_t)(s8 + absolute16(e + d));
    s9 = (uint16_t)(s9 + absolute16(e - x));
    s10 = (uint16_t)(s10 + absolute16(e + x));
  }
  sums[0] += s0; sums[1] += s1; sums[2] += s2; sums[3] += s3; sums[4] += s4; sums[5] += s5;
  sums[6] += s6; sums[7] += s7; sums[8] += s8; sums[9] += s9; sums[10] += s10;
}

/* The adaptation of audioStep, with the record's sums plus the pending
   terms as the sums it compares. */
__attribute__((noinline)) void adaptChannel(AudioChannel* c, PendingTerms* t) {
  uint32_t sums[11];
  for (uint32_t i = 0; i < 11; i++) sums[i] = c->errorSums[i];
  if (t->count == 32) addFullPeriod(sums, t);
  else addPendingTerms(sums, t, t->count);
  audioAdapt(c, sums);
  startTerms(t, c);
}

/* audioStep with the error sums kept as pending terms in t; c->errorSums
   lags behind until the adaptation or flushPendingTerms. */
inline uint8_t audioStepDeferred(AudioChannel* c, PendingTerms* t, int32_t* crossDelta,
                                 uint32_t symbol) {
  AudioByte b;
  audioPredict(c, *crossDelta, symbol, &b);
  uint32_t k = t->count;
  ZELVO_ENGINE_CHECK(k < 32);
  t->e[k] = (int16_t)audioErrorTerm(symbol);
  t->in0[k] = (int16_t)b.in0;
  t->diff[k + 2] = (int16_t)b.in1;
  t->cross[k] = (int16_t)b.cross;
  t->count = k + 1;
  audioCommit(c, crossDelta, &b);
  if ((b.count & 31) == 0) adaptChannel(c, t);
  return (uint8_t)b.value;
}

/* Leaves in the record the sums the per-byte step would have left. */
void flushPendingTerms(AudioChannel* c, PendingTerms* t) {
  addPendingTerms(c->errorSums, t, t->count);
  startTerms(t, c);
}

/* A match of length bytes from distance back, at pos (reduced). Returns the
   position after it, reduced. */
inline uint32_t copyMatchAt(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length) {
  uint32_t from = (pos - distance) & kWindowMask;
  if (pos + length <= kWindowSize && from + length <= kWindowSize) {
    uint8_t* to = window + pos;
    const uint8_t* source = window + from;
    if (length >= 8 && ((from < pos && distance >= 8) || from >= pos + length)) {
      copyChunked(to, source, length);
    } else if (length < 8 && (distance >= 8 || from > pos) && pos + 8 <= kWindowSize &&
               from + 8 <= kWindowSize) {
      /* A short match as one 8-byte store that writes back the bytes past
         its end as they were. The source bytes are final (8 or more
         behind) or, for a source ahead of the destination, the ones the
         byte-by-byte copy reads before it reaches them. */
      uint64_t chunk, old;
      memcpy(&chunk, source, 8);
      memcpy(&old, to, 8);
      uint64_t keep = ~(uint64_t)0 << (8 * length); /* little-endian: the first bytes are low */
      chunk = (chunk & ~keep) | (old & keep);
      memcpy(to, &chunk, 8);
    } else if (distance == 1) {
      memset(to, to[-1], length); /* from = pos - 1: pos >= 1 here */
    } else {
      for (uint32_t i = 0; i < length; i++) to[i] = source[i]; /* in order, as the format copies */
    }
    return (pos + length) & kWindowMask;
  }
  for (uint32_t i = 0; i < length; i++) {
    window[pos] = window[(pos - distance) & kWindowMask];
    pos = (pos + 1) & kWindowMask;
  }
  return pos;
}

/* The loop's working registers. Each block kind's run keeps them in locals
   of its own (so each is register-allocated on its own) and hands them back
   here when a block header or the end comes. */
struct LoopState {
  uint32_t pos;      /* unpackPos */
  int32_t remaining;
  uint32_t flushed;  /* flushedPos */
  uint32_t bitPos;   /* bytePos * 8 + bitOffset */
  BitWord bits;      /* the next `avail` stream bits, left-aligned */
  uint32_t avail;
  uint32_t channel;  /* currentChannel */
  int32_t cross;     /* crossDelta */
};

/* How a run ended: the image is complete, a block header follows, or the
   termination bound stopped the loop. */
enum RunEnd { kRunImageDone, kRunHeader, kRunStopped };

#define TAKE_STATE(s)              \
  uint32_t pos = (s)->pos;         \
  int32_t remaining = (s)->remaining; \
  uint32_t flushed = (s)->flushed; \
  uint32_t bitPos = (s)->bitPos;   \
  BitWord bits = (s)->bits;        \
  uint32_t avail = (s)->avail
#define GIVE_STATE(s)          \
  do {                         \
    (s)->pos = pos;            \
    (s)->remaining = remaining; \
    (s)->flushed = flushed;    \
    (s)->bitPos = bitPos;      \
    (s)->bits = bits;          \
    (s)->avail = avail;        \
  } while (0)
/* The start of every step: reduce, refill (bytePos > 8162), flush. The
   refill moves the bytes under the register: it is loaded anew. */
#define START_STEP()                                                           \
  do {                                                                         \
    pos &= kWindowMask;                                                        \
    if (__builtin_expect((bitPos >> 3) > 8162, 0)) {                           \
      u->input.bytePos = bitPos >> 3;                                          \
      u->input.bitOffset = bitPos & 7;                                         \
      refillInput(0);                                                          \
      bitPos = u->input.bytePos * 8 + u->input.bitOffset;                      \
      avail = 0;                                                               \
    }                                                                          \
    if (__builtin_expect(((flushed - pos) & kWindowMask) < kFlushMargin, 0) && \
        flushed != pos) {                                                      \
      u->unpackPos = pos;                                                      \
      flushWindow();                                                           \
      flushed = u->flushedPos;                                                 \
    }                                                                          \
  } while (0)
/* At least n (at most kWordBits - 7) stream bits in the register. */
#define NEED_BITS(n)                                                           \
  do {                                                                         \
    if (avail < (n)) {                                                         \
      ZELVO_ENGINE_CHECK((bitPos >> 3) + sizeof(BitWord) <= kInputBufferSize); \
      bits = loadWord(u->input.inputBuffer + (bitPos >> 3)) << (bitPos & 7);   \
      avail = kWordBits - (bitPos & 7);                                        \
    }                                                                          \
  } while (0)
#define CONSUME(n)   \
  do {               \
    bits <<= (n);    \
    avail -= (n);    \
    bitPos += (n);   \
  } while (0)

/* How many steps, from one whose start tests have just run, can run before
   any of those tests could first come true, when a step reads at most
   maxBits bits and produces at most maxBytes bytes: the refill (byte
   position above 8162), the flush (fewer than 270 free window positions)
   and the end (remaining below 0). Those steps skip the tests, which would
   all fail; the count is at least 1. */
inline uint32_t stepsWithoutTests(uint32_t bitPos, uint32_t pos, uint32_t flushed, int32_t remaining,
                                  uint32_t maxBits, uint32_t maxBytes) {
  uint32_t byBits = (8163 * 8 - 1 - bitPos) / maxBits;
  uint32_t byWindow = (kWindowSize - kFlushMargin - ((pos - flushed) & kWindowMask)) / maxBytes;
  uint32_t byImage = (uint32_t)remaining / maxBytes;
  uint32_t n = byBits < byWindow ? byBits : byWindow;
  return 1 + (n < byImage ? n : byImage);
}

/* Steps of an audio block until its header symbol or the image's end. */
__attribute__((noinline)) RunEnd audioRun(LoopState* s, PendingTerms* pending) {
  Unpacker* u = &unpacker;
  uint8_t* const window = u->window;
  TAKE_STATE(s);
  uint32_t channel = s->channel;
  const uint32_t channels = u->channels;
  int32_t cross = s->cross;
  const DecodeTable* table = &u->audioTables[channel];
  AudioChannel* record = &u->audioChannels[channel];
  PendingTerms* terms = &pending[channel];
  RunEnd end = kRunImageDone;
  while (remaining >= 0) {
    START_STEP();
    /* a step reads one code and produces at most one byte */
    uint32_t steps = stepsWithoutTests(bitPos, pos, flushed, remaining, 15, 1);
    do {
      pos &= kWindowMask;
      NEED_BITS(15);
      uint32_t n;
      uint32_t symbol = decodeFrom(table, bits, &n);
      CONSUME(n);
      if (symbol == kAudioSymbolNewBlock) {
        end = kRunHeader;
        goto done;
      }
      window[pos] = audioStepDeferred(record, terms, &cross, symbol);
      pos++; /* reduced at the next step's start */
      /* the next channel's table and state, by pointer steps, not index
         products */
      if (++channel == channels) {
        channel = 0;
        table = u->audioTables;
        record = u->audioChannels;
        terms = pending;
      } else {
        table++;
        record++;
        terms++;
      }
      remaining--;
    } while (--steps);
  }
done:
  GIVE_STATE(s);
  s->channel = channel;
  s->cross = cross;
  return end;
}

/* Steps of a normal block until its header symbol, the image's end or the
   termination bound. */
__attribute__((noinline)) RunEnd normalRun(LoopState* s) {
  Unpacker* u = &unpacker;
  uint8_t* const window = u->window;
  TAKE_STATE(s);
  uint32_t historyIndex = u->historyIndex, lastDistance = u->lastDistance, lastLength = u->lastLength;
  bool matched = false;
  RunEnd end = kRunImageDone;
  while (remaining >= 0) {
    START_STEP();
    /* a step reads at most 51 bits and produces at most 260 bytes */
    uint32_t steps = stepsWithoutTests(bitPos, pos, flushed, remaining, 51, kMaxMatchLength);
    do {
    pos &= kWindowMask;
    /* a literal code and the extra bits that may follow it (at most 6, of a
       short match) */
    NEED_BITS(21);
    uint32_t n, m;
    uint32_t symbol = decodeFrom(&u->literalTable, bits, &n);
    CONSUME(n);
    if (symbol < 256) {
      window[pos] = (uint8_t)symbol;
      pos++;
      remaining--;
      continue; /* to the loop's test */
    }
    uint32_t length, distance;
    if (symbol >= kSymbolMatchFirst) {
      uint32_t L = symbol - kSymbolMatchFirst;
      m = lengthBits[L];
      length = lengthBases[L] + 3 + topBits(bits, m);
      CONSUME(m);
      /* a distance code and its extra bits: 31 bits, in two parts when the
         register is 32 bits wide */
      NEED_BITS(kWordBits == 64 ? 31 : 15);
      uint32_t D = decodeFrom(&u->distanceTable, bits, &n);
      CONSUME(n);
      m = distanceBits[D];
      if (kWordBits == 32) NEED_BITS(16);
      distance = distanceBases[D] + 1 + topBits(bits, m);
      CONSUME(m);
      length += farBonus(distance);
    } else if (symbol == kSymbolNewBlock) {
      end = kRunHeader;
      goto done;
    } else if (symbol == kSymbolRepeatLast) {
      length = lastLength;
      distance = lastDistance;
      if (length == 0 && !spendIdle(1)) {
        end = kRunStopped;
        goto done;
      }
    } else if (symbol < kSymbolShortFirst) {
      distance = u->distanceHistory[(historyIndex - symbol) & 3];
      NEED_BITS(20); /* a length code and its extra bits */
      uint32_t L = decodeFrom(&u->repeatTable, bits, &n);
      CONSUME(n);
      m = lengthBits[L];
      length = lengthBases[L] + 2 + topBits(bits, m);
      CONSUME(m);
      length += farBonus(distance) + (distance >= kNearDistance);
    } else {
      uint32_t S = symbol - kSymbolShortFirst;
      m = shortBits[S];
      distance = shortBases[S] + 1 + topBits(bits, m);
      CONSUME(m);
      length = 2;
    }

    /* copyMatch */
    u->distanceHistory[historyIndex & 3] = distance;
    historyIndex++;
    lastDistance = distance;
    lastLength = length;
    matched = true;
    remaining -= (int32_t)length;
    pos = copyMatchAt(window, pos, distance, length);
    } while (--steps);
  }
done:
  GIVE_STATE(s);
  /* matchLength and matchDistance as the last match left them */
  if (matched) {
    u->matchLength = lastLength;
    u->matchDistance = lastDistance;
  }
  u->historyIndex = historyIndex;
  u->lastDistance = lastDistance;
  u->lastLength = lastLength;
  return end;
}

#undef TAKE_STATE
#undef GIVE_STATE
#undef START_STEP
#undef NEED_BITS
#undef CONSUME

}  // namespace

void decodeLoopFast(void) {
  Unpacker* u = &unpacker;
  LoopState s;
  s.pos = u->unpackPos;
  s.remaining = u->remaining;
  s.flushed = u->flushedPos;
  s.bitPos = u->input.bytePos * 8 + u->input.bitOffset;
  s.bits = 0;
  s.avail = 0;
  s.channel = u->currentChannel;
  s.cross = u->crossDelta;
  PendingTerms pending[kMaxAudioChannels];
  for (uint32_t i = 0; i < kMaxAudioChannels; i++) startTerms(&pending[i], &u->audioChannels[i]);
  while (s.remaining >= 0) {
    RunEnd end = u->audioBlock ? audioRun(&s, pending) : normalRun(&s);
    if (end != kRunHeader || !spendIdle(kHeaderMinBits)) break;
    /* symbol 269 or 256: the header reads the record's position and may
       change the channel cycle */
    u->input.bytePos = s.bitPos >> 3;
    u->input.bitOffset = s.bitPos & 7;
    u->currentChannel = s.channel;
    readBlockHeader();
    s.bitPos = u->input.bytePos * 8 + u->input.bitOffset;
    s.avail = 0;
    s.channel = u->currentChannel;
  }
  u->unpackPos = s.pos;
  u->remaining = s.remaining;
  u->input.bytePos = s.bitPos >> 3;
  u->input.bitOffset = s.bitPos & 7;
  u->currentChannel = s.channel;
  u->crossDelta = s.cross;
  for (uint32_t i = 0; i < kMaxAudioChannels; i++) flushPendingTerms(&u->audioChannels[i], &pending[i]);
#undef ADD_TERMS
}
