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
 *  - audio bytes go through each channel's AudioLane (audio_lanes.h says
 *    why it gives the bytes and the records of audioStep): the prediction
 *    from the channel's last deltas with weights combined to match, the
 *    output byte as the last one plus the new delta, and the eleven error
 *    sums formed once per period from the rows the bytes leave, not byte
 *    by byte; where the record's sums are 0 (as they are after every
 *    adaptation) and the processor has SSE2 or AVX2, the least of them is
 *    found in 16-bit lanes, the lowest index winning a tie as in the step;
 *  - an audio run of steps ends at the window's end, so its bytes are
 *    stored without masking the position; its register carries a marker
 *    bit below the valid bits instead of a count of them, the bit position
 *    moves on beside it by each code's length, and a load comes when fewer
 *    bits are left than a fast entry reads (the search loads again if it
 *    needs more); one test sends both a code longer than the fast entries
 *    and the header symbol off the common path;
 *  - from channel 0 on, one, two and four channels go in whole rounds up to
 *    the first period end of any of their lanes, the round's count indexing
 *    every lane's rows and the output; the lanes whose period ends adapt
 *    after the round (an adaptation changes its own lane alone), and each
 *    delta stays in a register for the next step and goes to the next
 *    lane's cross row; with one channel the cross delta is the lane's last
 *    delta, so m4 joins m0 (audioRun says when); the prediction is formed
 *    as (R - 8 x symbol) >> 3, equal to (R >> 3) - symbol;
 *  - with two and four channels the rounds take channels 0 and 1 (and 2
 *    and 3) from one entry of their own (buildAudioPairEntries, after each
 *    audio header): both residuals where both codes fit in the entry's
 *    bits, else the first alone and the second from its fast entry;
 *    prefix_codes_test.cpp checks every entry against two searches;
 *  - audio runs of steps skip the per-step refill, flush and end tests
 *    where the most bits and bytes a step can take show that none of them
 *    can come true (stepsWithoutTests);
 *  - a normal block runs in stretches of steps without the start tests:
 *    a stretch starts right after the tests have failed and goes on while
 *    the register's bits end at or below byte 8161 and the window position
 *    lies below the first one at which the flush or the end test would
 *    come true (less one, and 268 positions before the window's end); the
 *    steps near those points are the plain loop's own (plainNormalStep),
 *    as are the header symbol and a repeat of a match of length 0, which
 *    may meet the termination bound. A stretch tests the input position at
 *    its start alone and bounds its steps by the bytes they write instead:
 *    no step takes more than 15 bits for each byte it writes, so one
 *    comparison of the window position ends it before the register's bits
 *    pass byte 8161. In a stretch the register is refilled
 *    by or-ing the next word in below its valid bits, without a branch:
 *    once in every step, right after the step's literal entry is loaded
 *    (so the two overlap), except, with the 64-bit register, in a step
 *    right after a literal entry that is a literal entry too (the bits
 *    left after one literal entry index the next one), and again on the
 *    paths of a step that may read
 *    more than one refill gives and wherever fewer bits than an entry's
 *    index would be left for the next step; a step starts at or below bit
 *    8161 * 8 and reads at most 51 bits, and the register's bits end at
 *    most kWordBits - 1 bits after the position, so no load reaches past
 *    byte 8182;
 *  - literalTable's codes are looked up in entries of their own
 *    (buildLiteralEntries, after each normal header) that also give a
 *    second literal where both codes fit in the entry's bits, taken as the
 *    next step (its start tests fail as well: the stretch's bounds keep one
 *    position and 9 bits to spare), and a match length with its extra bits
 *    taken in where code and extra bits fit in the entry's bits (else its
 *    base and extra-bit count);
 *  - distanceTable's and repeatTable's codes likewise (buildDistanceEntries,
 *    buildRepeatEntries): the distance or length itself where code and
 *    extra bits fit in kFastBits bits, else its base and extra-bit count;
 *    prefix_codes_test.cpp checks every entry against the search and the
 *    format's tables (the literal entries against two searches in a row);
 *  - the history ring's index lives in a local of the normal block's run,
 *    and a stretch keeps lastDistance only in the ring: every match enters
 *    it, so lastDistance is always the slot filled last;
 *  - a match is copied without masking positions where it wraps around
 *    neither the window end nor its source. Where its source lies 8 or
 *    more bytes behind: up to two machine words (16 bytes on x86-64, 8 on
 *    i686) without a branch on the length, as a word at its start and one
 *    that ends at its end, the word after the match saved before and put
 *    back after (the first word writes past the end of a shorter match);
 *    longer ones 8 bytes at a time. Where its source lies clear of its
 *    destination ahead of it: 8 bytes at a time when it is 8 bytes or
 *    longer, else two copies of 2 or 4 bytes that overlap in the middle.
 *    One fill when its distance is 1; else byte by byte with the source
 *    masked.
 */
#include <string.h>

#include "unpack/audio_lanes.h"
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
/* TAKE_ENTRY subtracts an entry whole from avail, of which only the low
   log2(kWordBits) bits count, and shifts by the entry's low bits alone:
   every field above an entry's count (bits 0 ... 4, engine.h) must start at
   a multiple of kWordBits. */
static_assert(kWordBits == 32 || kWordBits == 64, "the bit register is 32 or 64 bits");
static_assert((1u << kEntryValueShift) % kWordBits == 0 && (1u << kValueBitsShift) % kWordBits == 0,
              "an entry's fields above its count leave the register's bit count as it was");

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

/* Copies of n bytes, n = 2, 4 or 8, as one load and one store. */
template <typename Chunk>
inline void copyChunk(uint8_t* to, const uint8_t* from) {
  Chunk chunk;
  memcpy(&chunk, from, sizeof chunk);
  memcpy(to, &chunk, sizeof chunk);
}

/* A match of 2 ... 7 bytes whose source lies clear of its destination, as
   two copies of 2 or 4 bytes that overlap in the middle: the second one
   rewrites the bytes they share with the same values, and nothing past the
   match is written. */
inline void copyShort(uint8_t* to, const uint8_t* from, uint32_t length) {
  ZELVO_ENGINE_CHECK(length >= 2);
  if (length >= 4) {
    copyChunk<uint32_t>(to, from);
    copyChunk<uint32_t>(to + length - 4, from + length - 4);
  } else {
    copyChunk<uint16_t>(to, from);
    copyChunk<uint16_t>(to + length - 2, from + length - 2);
  }
}

/* A match of 2 ... 2 x sizeof(Chunk) bytes whose source lies at least
   sizeof(Chunk) bytes behind its destination, without a branch on its
   length: a chunk at its start and one that ends at its end (the same one
   for a match shorter than a chunk), each reading only final bytes; the
   chunk after the match is saved before and put back after, so the bytes
   the first chunk wrote past a short match's end get their values back. */
template <typename Chunk>
inline void copyUpToTwoChunks(uint8_t* to, const uint8_t* from, uint32_t length) {
  const uint32_t c = sizeof(Chunk);
  ZELVO_ENGINE_CHECK(length >= 2 && length <= 2 * c);
  Chunk after;
  memcpy(&after, to + length, c);
  uint32_t last = length > c ? length - c : 0;
  copyChunk<Chunk>(to, from);
  copyChunk<Chunk>(to + last, from + last);
  memcpy(to + length, &after, c);
}

/* A match of length bytes (at least 2: lengths 0 go to the plain step)
   from distance back, to window position to - window = pos, where
   pos + length + 8 <= kWindowSize (a
   normal block's stretch ends early enough): the destination does not
   wrap. */
inline void copyMatchAt(uint8_t* window, uint8_t* to, uint32_t distance, uint32_t length) {
  uint32_t pos = (uint32_t)(to - window);
  if (__builtin_expect(distance >= 8 && distance <= pos, 1)) {
    /* the source 8 or more bytes behind, not wrapped */
    /* the machine word (BitWord) as the chunk */
    if (length <= 2 * sizeof(BitWord)) copyUpToTwoChunks<BitWord>(to, to - distance, length);
    else copyChunked(to, to - distance, length);
    return;
  }
  uint32_t from = (pos - distance) & kWindowMask;
  const uint8_t* source = window + from;
  if (from >= pos + length && from + length + 8 <= kWindowSize) {
    /* clear of the destination ahead of it, not wrapping */
    if (length >= 8) copyChunked(to, source, length);
    else copyShort(to, source, length);
  } else if (distance == 1 && pos != 0) {
    memset(to, to[-1], length);
  } else {
    /* in order, as the format copies */
    for (uint32_t i = 0; i < length; i++) to[i] = window[(from + i) & kWindowMask];
  }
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
  const uint8_t* input; /* the BitInput's buffer */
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
      if (u->stopRequested) remaining = -1;                                    \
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

/* Steps of an audio block until its header symbol or the image's end. The
   bytes go to `out` unmasked, as a run of steps stops at the window's end.
   Between the tests the steps keep the register without a count of its
   bits: a marker bit stands right below the valid bits, so "fewer than k
   left" is "no bit set below bit kWordBits - k". The bit position moves
   on by each code's length beside it, so a load does not wait for the
   register. Each run of steps starts with an empty register (the marker
   on top).

   From channel 0 on, one, two and four channels go in whole rounds (one
   byte of each channel) while no lane's period ends: every lane's place
   moves by one per round, so the round's count indexes the rows of all
   lanes (from each one's place at the start) and the output, and the
   lanes that reach their period's end adapt after the last round. That
   is the order of the steps, as an adaptation changes its own lane alone.
   The cross delta stays in a register from step to step and goes to the
   cross row of the next lane's next byte for the sums. With one channel
   the cross delta of a byte is the lane's last delta (once the first byte
   of the block has come), so its weight joins m0. A prediction is formed
   as (R - 8 x symbol) >> 3, which is (R >> 3) - symbol, so the symbol
   leaves the chain from one delta to the next. With two and four
   channels a round takes its channels in pairs (0 and 1, 2 and 3): one
   pair entry gives both residuals where both codes fit in its bits, which
   they mostly do for 16-bit samples (a low byte's code and a high byte's
   short one), else the first, and the second comes from its own fast
   entry. */
struct RoundLane {
  uintptr_t rows; /* the address of the lane's rows from its place at the first round */
  const uint16_t* fast;
  uint32_t last;
  int32_t mix[5];
};

__attribute__((noinline)) RunEnd audioRun(LoopState* s, AudioLane* lanes) {
  Unpacker* u = &unpacker;
  uint8_t* const window = u->window;
  const uint8_t* const input = u->input.inputBuffer;
  TAKE_STATE(s);
  for (uint32_t i = 0; i < u->channels; i++) lanes[i].next = &lanes[i + 1 < u->channels ? i + 1 : 0];
  AudioLane* lane = lanes + s->channel;
  const uint32_t channels = u->channels;
  int32_t cross = s->cross;
  RunEnd end = kRunImageDone;
  /* a marker among these bits: fewer bits left than a fast entry reads
     (with the 64-bit register fewer than 32, a test of its lower half), or
     than the search reads */
  const BitWord low = ((BitWord)1 << (kWordBits - (kWordBits == 64 ? 32 : kFastBits))) - 1;
  const BitWord low15 = ((BitWord)1 << (kWordBits - 15)) - 1;
  const BitWord low11 = kWordBits == 64 ? low : ((BitWord)1 << (kWordBits - kAudioPairBitsOfTwo)) - 1;
  uint8_t* out;
  uint32_t entry = 0;
  RoundLane round[kMaxAudioChannels];
  /* two or four channels go in pairs of channels */
  uint32_t* const pairs = u->audioPairEntries;
  if (channels == 2) buildAudioPairEntries(pairs, &u->audioTables[0], &u->audioTables[1], kAudioPairBitsOfTwo);
  if (channels == 4)
    for (uint32_t i = 0; i < 4; i += 2)
      buildAudioPairEntries(pairs + (i / 2 << kAudioPairBits), &u->audioTables[i], &u->audioTables[i + 1], kAudioPairBits);
  while (remaining >= 0) {
    START_STEP();
    if (remaining < 0) break; /* stopped by the consumer */
    /* a step reads one code and produces at most one byte */
    uint32_t steps = stepsWithoutTests(bitPos, pos, flushed, remaining, 15, 1);
    if (steps > kWindowSize - pos) steps = kWindowSize - pos;
    bits = (BitWord)1 << (kWordBits - 1);
    out = window + pos;
    uint8_t* const stop = out + steps;
#define AUDIO_LOAD()                                                                 \
  do {                                                                               \
    ZELVO_ENGINE_CHECK((bitPos >> 3) + sizeof(BitWord) <= kInputBufferSize);        \
    bits = loadWord(input + (bitPos >> 3)) << (bitPos & 7) | (BitWord)1 << (bitPos & 7); \
  } while (0)
/* entry = the fast entry, or the search's result, for the code on top of
   bits; one test for the two rare cases: a code longer than kFastBits
   (entry 0) and the header symbol (the only entry above 0xFFF), which
   leaves by `header`. */
#define AUDIO_ENTRY(table, header)                                                   \
  do {                                                                               \
    if ((bits & low) == 0) AUDIO_LOAD();                                             \
    entry = (table)->fast[bits >> (kWordBits - kFastBits)];                          \
    if (__builtin_expect(entry - 1 >= (kAudioSymbolNewBlock << 4) - 1, 0)) {         \
      if (entry == 0) {                                                              \
        uint32_t n_;                                                                 \
        if ((bits & low15) == 0) AUDIO_LOAD();                                       \
        entry = findCode((table), (uint32_t)(bits >> (kWordBits - 16)), &n_) << 4 | n_; \
      }                                                                              \
      if (entry >> 4 == kAudioSymbolNewBlock) header;                                \
    }                                                                                \
    bits <<= entry & 15;                                                             \
    bitPos += entry & 15;                                                            \
  } while (0)
/* Channel ch's code in a round: a long code or the header symbol leaves
   the rounds (with the rounds and channels done) for a single step. */
#define ROUND_ENTRY(ch, symbol)                                                            \
  do {                                                                                     \
    if ((bits & low) == 0) AUDIO_LOAD();                                                   \
    entry = round[ch].fast[bits >> (kWordBits - kFastBits)];                               \
    if (__builtin_expect(entry - 1 >= (kAudioSymbolNewBlock << 4) - 1, 0)) {               \
      exitChannel = (ch);                                                                  \
      goto roundsEnd;                                                                      \
    }                                                                                      \
    bits <<= entry & 15;                                                                   \
    bitPos += entry & 15;                                                                  \
    symbol = entry >> 4;                                                                   \
  } while (0)
/* Channel ch's byte in a round of n channels, from its residual. */
#define ROUND_BYTE(ch, n, symbol, barrier)                                                        \
  do {                                                                                     \
    RoundLane* l_ = &round[ch];                                                            \
    if (barrier) __asm__("" ::: "memory"); /* the lane's numbers read where they are used, not held in registers */ \
    int16_t* d_ = (int16_t*)(l_->rows + place);                                            \
    d_[kSymbolRow] = (int16_t)(symbol);                                                    \
    int32_t p_ = l_->mix[1] * d_[kDeltaRow + 3] + l_->mix[2] * d_[kDeltaRow + 2] +         \
                 l_->mix[3] * d_[kDeltaRow + 1] - 8 * (int32_t)(symbol);                   \
    if ((n) > 1) p_ += l_->mix[0] * d_[kDeltaRow + 4];                                     \
    cross = (int8_t)(uint8_t)(uint32_t)((p_ + l_->mix[(n) > 1 ? 4 : 0] * cross) >> 3);     \
    __asm__("" : "+r"(cross)); /* one sign extension for the rows and the next step */    \
    d_[kDeltaRow + 5] = (int16_t)cross;                                                    \
    ((int16_t*)(round[(ch) + 1 < (n) ? (ch) + 1 : 0].rows + place))[kCrossRow + ((ch) + 1 == (n))] = (int16_t)cross; \
    l_->last += (uint32_t)cross;                                                           \
    out[(n) == 1 ? place / 2 : place * ((n) / 2) + (ch)] = (uint8_t)l_->last;              \
  } while (0)
#define ROUND_STEP(ch, n)                                                                  \
  do {                                                                                     \
    uint32_t symbol_;                                                                      \
    ROUND_ENTRY(ch, symbol_);                                                              \
    ROUND_BYTE(ch, n, symbol_, 1);                                                         \
  } while (0)
/* Channels ch and ch + 1 of a round of n: both residuals from one pair
   entry of k bits (lowK: the marker test for fewer than k bits left) where
   both codes fit in it, else the second from its own fast entry. A first
   code that is long or the header symbol leaves the rounds at ch. */
#define PAIR_STEP(ch, n, k, lowK)                                                          \
  do {                                                                                     \
    if ((bits & (lowK)) == 0) AUDIO_LOAD();                                                \
    uint32_t e_ = pairs[((ch) / 2 << kAudioPairBits) + (bits >> (kWordBits - (k)))];       \
    if (__builtin_expect(e_ == 0, 0)) {                                                    \
      exitChannel = (ch);                                                                  \
      goto roundsEnd;                                                                      \
    }                                                                                      \
    bits <<= e_ & 31;                                                                      \
    bitPos += e_ & 31;                                                                     \
    ROUND_BYTE(ch, n, (e_ >> kAudioPairFirstShift) & 0xFF, 1);                             \
    uint32_t second_ = (e_ >> kAudioPairSecondShift) & 0xFF;                               \
    if (!(e_ & kAudioPairTwo)) ROUND_ENTRY((ch) + 1, second_);                             \
    ROUND_BYTE((ch) + 1, n, second_, 0);                                                   \
  } while (0)
    for (;;) {
      if (lane == lanes && channels != 3 && (channels > 1 || cross == lanes[0].rows[kDeltaRow + lanes[0].at + 4])) {
        uint32_t rounds = (uint32_t)(stop - out) >> (channels >> 1); /* 1, 2, 4 channels */
        for (uint32_t i = 0; i < channels; i++) {
          AudioLane* l = &lanes[i];
          if (rounds > 32 - l->at) rounds = 32 - l->at;
          round[i].rows = (uintptr_t)(l->rows + l->at);
          round[i].fast = l->table->fast;
          round[i].last = l->last;
          memcpy(round[i].mix, l->mix, sizeof l->mix);
        }
        if (rounds) {
          if (channels == 1) round[0].mix[0] += round[0].mix[4];
          lanes[0].rows[kCrossRow + lanes[0].at] = (int16_t)cross;
          /* the round's count times 2: the rows' byte offset from each lane's first place */
          uintptr_t place = 0;
          const uintptr_t placeEnd = 2 * (uintptr_t)rounds;
          uint32_t exitChannel = 0;
          if (channels == 1) {
            for (; place < placeEnd; place += 2) ROUND_STEP(0, 1);
          } else if (channels == 2) {
            for (; place < placeEnd; place += 2) PAIR_STEP(0, 2, kAudioPairBitsOfTwo, low11);
          } else {
            for (; place < placeEnd; place += 2) {
              PAIR_STEP(0, 4, kAudioPairBits, low);
              PAIR_STEP(2, 4, kAudioPairBits, low);
            }
          }
        roundsEnd:
          uint32_t r = (uint32_t)(place / 2);
          /* the channels before exitChannel have done one round more */
          for (uint32_t i = 0; i < channels; i++) {
            AudioLane* l = &lanes[i];
            l->at += r + (i < exitChannel);
            l->last = round[i].last;
          }
          out += r * channels + exitChannel;
          for (uint32_t i = 0; i < channels; i++)
            if (lanes[i].at == 32) adaptLane(&lanes[i]);
          if (r < rounds) {
            lane = lanes + exitChannel;
            goto singleStep;
          }
          continue;
        }
      }
      if (out == stop) break;
    singleStep:
      AUDIO_ENTRY(lane->table, goto header);
      *out++ = laneStep(lane, &cross, entry >> 4);
      lane = lane->next;
    }
#undef ROUND_STEP
#undef ROUND_ENTRY
#undef ROUND_BYTE
#undef PAIR_STEP
#undef AUDIO_ENTRY
#undef AUDIO_LOAD
    pos += steps; /* reduced at the next step's start */
    remaining -= (int32_t)steps;
  }
  goto done;
header:
  bits <<= entry & 15;
  bitPos += entry & 15;
  end = kRunHeader;
  remaining -= (int32_t)(out - (window + pos));
  pos = (uint32_t)(out - window);
done:
  avail = 0; /* the register is not handed on */
  GIVE_STATE(s);
  s->channel = (uint32_t)(lane - lanes);
  s->cross = cross;
  return end;
}

enum { kStretchInputEnd = 8161 };

#ifdef ZELVO_CHECKED_ENGINE
#define ENGINE_TRACK(statement) statement
#else
#define ENGINE_TRACK(statement) ((void)0)
#endif

/* The bit register of the normal block's stretches: bits holds `avail`
   valid stream bits, left-aligned, that end where in points; below them
   come further stream bits or zeros. A refill ors the next word in below
   the valid bits and takes in the whole bytes that fit, so that
   kWordBits - 8 ... kWordBits - 1 bits are valid after it, and all
   kWordBits bits of the register are stream bits (the word's rest lies
   below the valid ones): until bits are next refilled, a lookup may read
   kWordBits less the bits taken since then, a take only the valid ones.
   The refill has no branch and reads nothing of bits, so it runs beside
   the lookup that comes before it: every step refills once right after its
   literal entry is loaded; the paths of a step refill again where a take
   would pass the valid bits or a lookup the stream bits, and leave at
   least the next literal entry's index (no path takes more than kWordBits
   - kLiteralEntryBits bits after its last refill: 51 of 64, 22 of 32).
   Only the low bits of avail count (AVAIL): an entry is taken by
   subtracting it whole, as the bits above its count are a multiple of
   kWordBits (bits 5 and 6 of every entry are 0), and the shifts by avail
   use those bits alone (the processor masks the count the same way, so
   the masks cost nothing).
   In checked builds `taken` counts the bits taken since the last refill. */
#define AVAIL (avail & (kWordBits - 1))
#define REFILL()                                                           \
  do {                                                                     \
    ZELVO_ENGINE_CHECK(in + sizeof(BitWord) <= buffer + kInputBufferSize); \
    bits |= loadWord(in) >> AVAIL;                                         \
    in += (kWordBits - 1 - AVAIL) >> 3;                                    \
    avail |= kWordBits - 8;                                                \
    ENGINE_TRACK(taken = 0);                                               \
  } while (0)
#define TAKE(n)                                    \
  do {                                             \
    ZELVO_ENGINE_CHECK((uint32_t)(n) <= AVAIL);    \
    bits <<= (n);                                  \
    avail -= (n);                                  \
    ENGINE_TRACK(taken += (n));                    \
  } while (0)
/* TAKE of the bits an entry consumes (its bits 0 ... 4). */
#define TAKE_ENTRY(e)                                  \
  do {                                                 \
    ZELVO_ENGINE_CHECK(((e) & 31) <= AVAIL);           \
    bits <<= (e) & (kWordBits - 1);                    \
    avail -= (e);                                      \
    ENGINE_TRACK(taken += (e) & 31);                   \
  } while (0)
/* At least n stream bits in the register for a lookup. */
#define CHECK_LOOKUP(n) ZELVO_ENGINE_CHECK(taken + (n) <= kWordBits)
/* value = bases[symbol] + offset + the symbol's extra bits, for a code of
   table and its extra bits, from entries (see engine.h) or the search; the
   register holds a code of up to kFastBits bits and, with the 64-bit
   register, a longer one and the extra bits too (with the 32-bit register
   those are refilled for). withExtra runs where
   extra bits were read: a distance without any is below 2,049 (an entry
   takes in at most 9 extra bits, and codes 0 ... 3 have none), so it gets
   no far bonus. */
#define DECODE_VALUE(entries, table, bases, extraBits, offset, value, withExtra)  \
  do {                                                                           \
    CHECK_LOOKUP(kFastBits);                                                     \
    uint32_t e_ = (entries)[bits >> (kWordBits - kFastBits)], m_;                \
    if (__builtin_expect(e_ != 0, 1)) {                                          \
      TAKE_ENTRY(e_);                                                                \
      value = e_ >> kValueShift;                                                 \
      m_ = (e_ >> kValueBitsShift) & 31;                                         \
    } else {                                                                     \
      uint32_t n_;                                                               \
      CHECK_LOOKUP(16);                                                          \
      uint32_t symbol_ = findCode((table), (uint32_t)(bits >> (kWordBits - 16)), &n_); \
      if (kWordBits == 32) REFILL();                                             \
      TAKE(n_);                                                                  \
      value = (bases)[symbol_] + (offset);                                       \
      m_ = (extraBits)[symbol_];                                                 \
    }                                                                            \
    if (m_) {                                                                    \
      if (kWordBits == 32) REFILL();                                             \
      value += topBits(bits, m_);                                                \
      TAKE(m_);                                                                  \
      withExtra;                                                                 \
    }                                                                            \
  } while (0)

/* Steps of a normal block until its header symbol, the image's end or the
   termination bound. Steps run in stretches that skip the start tests: a
   stretch starts where the tests have just failed and goes on while the
   next step's tests must fail too:
    - its byte position is at most 8162: a step starts while the register's
      bits end at or below byte kStretchInputEnd (8161), so even the second
      literal of a pair, at most 9 bits on, starts at or below byte 8162;
      the first load of a stretch takes in sizeof(BitWord) - 1 bytes, so a
      stretch starts only that far below it;
    - its window position lies below the first at which the flush or the
      end test comes true, and far enough below the window's end for the
      match copies, with three positions to spare so that the step after
      a literal entry (taken without a refill) starts below it too, and the
      second literal of a pair there as well.
   The other steps, a header symbol and a repeat of a match of length 0 are
   the plain loop's own steps. */
__attribute__((noinline)) RunEnd normalRun(LoopState* s) {
  Unpacker* u = &unpacker;
  /* a normal header came */
  buildLiteralEntries(u->literalEntries, &u->literalTable);
  buildDistanceEntries(u->distanceEntries, &u->distanceTable);
  buildRepeatEntries(u->repeatEntries, &u->repeatTable);
  uint8_t* const window = u->window;
  /* from the state, not the record's address, so that the stub's code
     needs no relocation for each comparison with it */
  const uint8_t* const buffer = s->input;
  ENGINE_TRACK(const uint8_t* const inLimit = buffer + kStretchInputEnd);
  uint32_t pos = s->pos, bitPos = s->bitPos;
  int32_t remaining = s->remaining;
  uint32_t historyIndex = u->historyIndex;
  bool plainStep = false;
  RunEnd end = kRunImageDone;
  while (remaining >= 0) {
    pos &= kWindowMask;
    uint32_t free = (u->flushedPos - pos) & kWindowMask;
    uint32_t limit = pos + (free ? free : (uint32_t)kWindowSize) - (kFlushMargin - 1);
    if (limit > pos + (uint32_t)remaining + 1) limit = pos + (uint32_t)remaining + 1;
    if (limit > kWindowSize - kMaxMatchLength - 8) limit = kWindowSize - kMaxMatchLength - 8;
    if (plainStep || (bitPos >> 3) > kStretchInputEnd - (sizeof(BitWord) - 1) || free - 1 < kFlushMargin - 1 ||
        pos + 3 >= limit) {
      u->unpackPos = pos;
      u->remaining = remaining;
      u->input.bytePos = bitPos >> 3;
      u->input.bitOffset = bitPos & 7;
      u->historyIndex = historyIndex;
      int step = plainNormalStep();
      historyIndex = u->historyIndex;
      pos = u->unpackPos;
      remaining = u->remaining;
      bitPos = u->input.bytePos * 8 + u->input.bitOffset;
      plainStep = false;
      if (step == kStepDone) continue;
      end = step == kStepHeader ? kRunHeader : kRunStopped;
      break;
    }

    uint8_t* out = window + pos;
    uint8_t* const outStart = out;
    uint8_t* const outEnd = window + limit - 1;
    const uint8_t* in = buffer + (bitPos >> 3);
    BitWord bits = 0;
    uint32_t avail = 0;
    ENGINE_TRACK(uint32_t taken = 0);
    const uint32_t historyAtStart = historyIndex;
    REFILL();
    TAKE(bitPos & 7);
    /* One bound instead of two: a step takes at most 15 bits for each byte
       it writes (a literal's code; a match of 2 bytes at most 30, of 3 at
       most 41, longer ones at most 46), so while fewer than
       stretchBits / 16 + 1 bytes are written every step starts with the
       register's bits ending at or below inLimit. */
    int32_t stretchBits = (int32_t)(kStretchInputEnd * 8 - (kWordBits - 1) - bitPos);
    uint8_t* const outStop =
        (stretchBits < 16 * (outEnd - out) ? out + 1 + (stretchBits > 0 ? stretchBits >> 4 : 0) : outEnd) - 2;
    do {
      ZELVO_ENGINE_CHECK(in <= inLimit);
      /* at least kLiteralEntryBits stream bits here; after the refill at
         least kWordBits - 8 valid ones: with 64 bits a literal code and the
         extra bits that may follow it (at most 6, of a short match), or a
         length code and its extra bits */
      CHECK_LOOKUP(kLiteralEntryBits);
      uint32_t e = u->literalEntries[bits >> (kWordBits - kLiteralEntryBits)];
      REFILL();
      if (__builtin_expect((e & kEntryLiterals) != 0, 1)) {
        /* one literal, or two: the second one's step starts before outEnd */
        TAKE_ENTRY(e);
        uint32_t count = e >> kEntryKindShift;
        out[0] = (uint8_t)(e >> kEntryValueShift);
        out[count - 1] = (uint8_t)(e >> kEntrySecondShift);
        out += count;
        /* the next step without a refill where it is a literal too: at
           least kWordBits - 8 - kLiteralEntryBits valid bits are left for
           it (46 of 64), and the stretch's bounds keep two positions more
           to spare. Only with the 64-bit register: in the i686 code the
           second path puts `in` on the stack, and the steps wait for it. */
        if (kWordBits == 64) {
          CHECK_LOOKUP(kLiteralEntryBits);
          e = u->literalEntries[bits >> (kWordBits - kLiteralEntryBits)];
          if (__builtin_expect((e & kEntryLiterals) != 0, 1)) {
            TAKE_ENTRY(e);
            count = e >> kEntryKindShift;
            out[0] = (uint8_t)(e >> kEntryValueShift);
            out[count - 1] = (uint8_t)(e >> kEntrySecondShift);
            out += count;
            continue;
          }
          REFILL();
        } else {
          continue;
        }
      }
      uint32_t length, distance, n, m, symbol;
      if (e & kEntryMatchLength) {
        /* the extra bits the entry has not taken in (none for most) */
        TAKE_ENTRY(e);
        m = (e >> kEntryLengthBitsShift) & 31;
        length = (e >> kEntryValueShift) & kEntryValueMask;
        if (m) {
          length += topBits(bits, m);
          TAKE(m);
          if (kWordBits == 32) REFILL(); /* for the distance code */
        }
      } else {
        if (e) {
          symbol = (e >> kEntryValueShift) & kEntryValueMask;
          n = e & 31;
        } else {
          CHECK_LOOKUP(16);
          symbol = findCode(&u->literalTable, (uint32_t)(bits >> (kWordBits - 16)), &n);
        }
        if (symbol == kSymbolNewBlock || (symbol == kSymbolRepeatLast && u->lastLength == 0)) {
          plainStep = true; /* a header, or a repeat that may meet the bound: left unread */
          break;
        }
        TAKE(n);
        if (symbol < 256) {
          *out++ = (uint8_t)symbol;
          continue;
        }
        if (symbol >= kSymbolMatchFirst) {
          uint32_t L = symbol - kSymbolMatchFirst;
          m = lengthBits[L];
          if (kWordBits == 32) REFILL();
          length = lengthBases[L] + 3 + topBits(bits, m);
          TAKE(m);
        } else {
          if (symbol == kSymbolRepeatLast) {
            length = u->lastLength;
            distance = u->distanceHistory[(historyIndex - 1) & 3]; /* lastDistance */
          } else if (symbol < kSymbolShortFirst) {
            distance = u->distanceHistory[(historyIndex - symbol) & 3];
            if (kWordBits == 32) REFILL();
            DECODE_VALUE(u->repeatEntries, &u->repeatTable, lengthBases, lengthBits, 2, length, (void)0);
            length += farBonus(distance) + (distance >= kNearDistance);
          } else {
            uint32_t S = symbol - kSymbolShortFirst;
            m = shortBits[S];
            if (kWordBits == 32) REFILL();
            distance = shortBases[S] + 1 + topBits(bits, m);
            TAKE(m);
            length = 2;
          }
          goto copy;
        }
      }
      {
        /* a distance code and its extra bits: with the 64-bit register
           51 bits at most since the step's refill; the 32-bit one holds at
           least 14 valid bits here (at most 10 taken since its last
           refill), enough for a code from the entries, and is refilled
           for a longer code and for extra bits */
        DECODE_VALUE(u->distanceEntries, &u->distanceTable, distanceBases, distanceBits, 1, distance,
                     length += farBonus(distance));
      }
    copy:
      /* copyMatch */
      u->distanceHistory[historyIndex & 3] = distance;
      historyIndex++;
      u->lastLength = length;
      copyMatchAt(window, out, distance, length);
      out += length;
    } while (out < outStop);
    bitPos = (uint32_t)(in - buffer) * 8 - AVAIL;
    if (historyIndex != historyAtStart) {
      /* lastDistance, matchLength and matchDistance as the last match left
         them */
      u->lastDistance = u->distanceHistory[(historyIndex - 1) & 3];
      u->matchLength = u->lastLength;
      u->matchDistance = u->lastDistance;
    }
    remaining -= (int32_t)(out - outStart);
    pos = (uint32_t)(out - window);
  }
  u->historyIndex = historyIndex;
  s->pos = pos;
  s->remaining = remaining;
  s->flushed = u->flushedPos;
  s->bitPos = bitPos;
  s->avail = 0;
  return end;
}

#undef REFILL
#undef TAKE
#undef TAKE_ENTRY
#undef AVAIL
#undef DECODE_VALUE
#undef CHECK_LOOKUP
#undef ENGINE_TRACK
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
  s.input = u->input.inputBuffer;
  AudioLane lanes[kMaxAudioChannels];
  for (uint32_t i = 0; i < kMaxAudioChannels; i++)
    startLane(&lanes[i], &u->audioChannels[i], &u->audioTables[i]);
  while (s.remaining >= 0) {
    RunEnd end = u->audioBlock ? audioRun(&s, lanes) : normalRun(&s);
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
  for (uint32_t i = 0; i < kMaxAudioChannels; i++) finishLane(&lanes[i]);
}
