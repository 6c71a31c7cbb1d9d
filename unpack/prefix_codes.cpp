/*
 * prefix_codes.cpp - building DecodeTables from code lengths and decoding
 * one symbol with them.
 *
 * A code of length L whose value, left-aligned to 16 bits, is v satisfies
 * limits[L - 1] <= v < limits[L]; its rank among the codes of length L is
 * (v - limits[L - 1]) >> (16 - L). Nothing checks that the lengths form a
 * complete code: a value at or above limits[14] is taken as a 15-bit code,
 * and a rank that lands at or past symbolCount selects symbols[0].
 *
 * The fast table holds the same search's answers for short codes. Why a
 * table indexed by the top k = kFastBits bits of the peek gives, for every
 * entry it fills, exactly what the search gives for each of the 2^(16 - k)
 * peeks that share those bits:
 *  - limits never decreases, and every limits[L] is a multiple of
 *    2^(16 - L) (the first code of length L + 1, doubled, times 2^(15 - L))
 *    or the cap 0xFFFF, which no masked peek (at most 0xFFFE) reaches. So
 *    for L <= k, "v < limits[L]" is the same for all peeks with the same top
 *    k bits, and the search finds the same length L for all of them whenever
 *    that length is at most k;
 *  - the rank then depends only on the top L bits, as limits[L - 1] is a
 *    multiple of 2^(16 - L) too, and it stays below the number of symbols
 *    of that length, so the clamp at symbolCount never applies;
 *  - over-full length sets only make limits reach the cap sooner; the fill
 *    stops there, as no peek goes past it. Incomplete sets leave the top of
 *    the range to the 15-bit case: those entries stay 0 and the search
 *    decides.
 * Each code of length L <= k fills a run of 2^(k - L) equal entries; runs
 * of successive codes and lengths are adjacent, from entry 0 up to
 * limits[k] >> (16 - k). tests/unpack/prefix_codes_test.cpp compares the
 * two on every peek for a range of length sets.
 */
#include <string.h>

#include "unpack/engine.h"

/* A run of equal fast entries is written a machine word at a time where it
   is that long (2^(k - L) entries from a multiple of 2^(k - L), so the words
   never straddle two runs). */
typedef uintptr_t FillWord;
enum { kEntriesPerWord = sizeof(FillWord) / sizeof(uint16_t) };

/* The runs of count codes of length L in a row, one per symbol, each run
   entries long. */
static uint16_t* fillRuns(uint16_t* out, const uint16_t* symbols, uint32_t count, uint32_t L, uint32_t run) {
  if (run == 1) {
    for (uint32_t c = 0; c < count; c++) out[c] = (uint16_t)(symbols[c] << 4 | L);
    return out + count;
  }
  if (run == 2) {
    for (uint32_t c = 0; c < count; c++, out += 2) {
      uint32_t pair = (symbols[c] << 4 | L) * 0x10001u;
      memcpy(out, &pair, sizeof pair);
    }
    return out;
  }
  for (uint32_t c = 0; c < count; c++) {
    FillWord word = (FillWord)(symbols[c] << 4 | L) * ((FillWord)-1 / 0xFFFF); /* the entry in every 16 bits */
    uint16_t* runEnd = out + run;
    if (run >= 4 * kEntriesPerWord) {
      for (; out < runEnd; out += 4 * kEntriesPerWord) {
        memcpy(out, &word, sizeof word);
        memcpy(out + kEntriesPerWord, &word, sizeof word);
        memcpy(out + 2 * kEntriesPerWord, &word, sizeof word);
        memcpy(out + 3 * kEntriesPerWord, &word, sizeof word);
      }
      continue;
    }
    for (; out < runEnd; out += kEntriesPerWord) memcpy(out, &word, sizeof word);
  }
  return out;
}

/* The codes of length L are those from limits[L - 1] up to limits[L], or up
   to the end of the code space at the first length where limits reaches
   the cap; their ranks stay below count[L] (the cap comes where the
   lengths up to L ask for more codes than there are), so they take the
   symbols of length L in order and never reach the clamp at symbolCount. */
static void fillFastTable(DecodeTable* table) {
  uint16_t* out = table->fast; /* next entry to fill */
  for (uint32_t L = 1; L <= kFastBits && table->limits[L - 1] < 0xFFFF; L++) {
    uint32_t first = table->limits[L - 1] >> (16 - L);
    uint32_t end = table->limits[L] == 0xFFFF ? 1u << L : table->limits[L] >> (16 - L);
    out = fillRuns(out, table->symbols + table->starts[L], end - first, L, 1u << (kFastBits - L));
  }
  /* longer codes: the search */
  memset(out, 0, (size_t)(table->fast + (1u << kFastBits) - out) * sizeof *out);
}

/* The codes of up to kFastBits bits in code order, as fillFastTable walks
   them, as symbol << 4 | length, one per code (so at most symbolCount of
   them); returns their count. A code of length L stands for a run of
   2^(k - L) indices of a table indexed by k >= L bits, the runs adjacent
   from index 0 on, and the codes of up to k bits come first. */
static uint32_t listShortCodes(const DecodeTable* table, uint16_t* codes) {
  uint16_t* out = codes;
  for (uint32_t L = 1; L <= kFastBits && table->limits[L - 1] < 0xFFFF; L++) {
    uint32_t first = table->limits[L - 1] >> (16 - L);
    uint32_t end = table->limits[L] == 0xFFFF ? 1u << L : table->limits[L] >> (16 - L);
    const uint16_t* symbols = table->symbols + table->starts[L];
    for (uint32_t c = 0; c < end - first; c++) *out++ = (uint16_t)(symbols[c] << 4 | L);
  }
  return (uint32_t)(out - codes);
}

/* The fast loop's entries of normal blocks come straight from the codes by
 * the same walk (listShortCodes), so literalTable, distanceTable and repeatTable need no
 * fast entries of their own. An entry's index is the top k = kFastBits bits
 * of the peek, and each code of length L covers a run of 2^(k - L) entries
 * (by the reasoning above, each of them gives the search's answer); what
 * follows the code in the stream is the low k - L bits of the index:
 *  - a second literal: whenever its length L2 is at most k - L, the walk
 *    over k - L bits gives the search's answer for every peek that starts
 *    with those bits (the same reasoning with k - L bits known), and only
 *    then is the pair entered; a second code of length L2 covers
 *    2^(k - L - L2) entries of the first one's run, and the codes of up to
 *    k - L bits are the first ones of the walk;
 *  - m extra bits: where L + m <= k they are the top m of those bits, and
 *    each of their 2^m values covers 2^(k - L - m) entries.
 */
static_assert((int)kLiteralEntryBits == (int)kFastBits, "literal entries are indexed as the fast entries");

/* count is a power of two */
static inline void fillEntries(uint32_t* at, uint32_t count, uint32_t entry) {
  if (count == 1) {
    at[0] = entry;
    return;
  }
  for (uint32_t i = 0; i < count; i += 2) at[i] = at[i + 1] = entry;
}

/* The run of a code of length L whose symbol stands for base and m extra
   bits: the extra bits taken in where they fit, as base + their value at
   valueShift. */
static void fillValueRun(uint32_t* at, uint32_t L, uint32_t m, uint32_t entry, uint32_t base,
                         uint32_t valueShift, uint32_t countShift) {
  const uint32_t k = kFastBits;
  if (L + m > k) {
    fillEntries(at, 1u << (k - L), entry | L | base << valueShift | m << countShift);
    return;
  }
  uint32_t span = 1u << (k - L - m);
  for (uint32_t x = 0; x < (1u << m); x++, at += span) fillEntries(at, span, entry | (L + m) | (base + x) << valueShift);
}

void buildLiteralEntries(uint32_t* entries, const DecodeTable* literals) {
  const uint32_t k = kLiteralEntryBits;
  uint16_t codes[kMaxTableSymbols];
  const uint32_t count = listShortCodes(literals, codes);
  /* the shortest code's length: the first code is the shortest */
  const uint32_t shortest = count ? codes[0] & 15 : 0;
  uint32_t seconds[1u << (k - 1)];
  uint32_t secondsFor = 0; /* the length seconds holds, 0 for none */
  uint32_t i = 0;
  for (uint32_t c = 0; c < count; c++) {
    uint32_t L = codes[c] & 15, symbol = codes[c] >> 4;
    uint32_t run = 1u << (k - L);
    uint32_t* at = entries + i;
    i += run;
    if (symbol < 256) {
      uint32_t one = L | kEntryOneLiteral | symbol << kEntryValueShift | symbol << kEntrySecondShift;
      if (L + shortest > k) {
        fillEntries(at, run, one); /* no second code fits */
        continue;
      }
      if (secondsFor != L) {
        /* what may follow a literal code of L bits, by its next k - L bits
           j: the second literal's part of a pair entry, or 0; the same for
           every code of that length. The codes of up to k - L bits come
           first and cover the first values of j in runs. */
        uint32_t j = 0;
        for (uint32_t d = 0; d < count && (codes[d] & 15) <= k - L; d++) {
          uint32_t L2 = codes[d] & 15, second = codes[d] >> 4;
          uint32_t part = second < 256 ? L2 | kEntryTwoLiterals | second << kEntrySecondShift : 0;
          for (uint32_t end = j + (1u << (k - L - L2)); j < end; j++) seconds[j] = part;
        }
        for (; j < run; j++) seconds[j] = 0;
        secondsFor = L;
      }
      for (uint32_t j = 0; j < run; j++)
        at[j] = seconds[j] ? seconds[j] + (L | symbol << kEntryValueShift) : one; /* L + L2 <= k: no carry */
    } else if (symbol >= kSymbolMatchFirst) {
      uint32_t m = symbol - kSymbolMatchFirst;
      fillValueRun(at, L, lengthBits[m], kEntryMatchLength, lengthBases[m] + 3u, kEntryValueShift,
                   kEntryLengthBitsShift);
    } else {
      fillEntries(at, run, L | kEntrySymbol | symbol << kEntryValueShift);
    }
  }
  memset(entries + i, 0, ((1u << k) - i) * sizeof *entries); /* longer codes: the search */
}

/* The audio pair entries, by the same reasoning as the literal pairs: the
   low k - L bits of the index are what follows a first code of length L,
   and the second table's fast entry looked up with them on top gives the
   search's answer whenever its code fits in them. */
static_assert(sizeof(((Unpacker*)0)->audioPairEntries) <=
                  sizeof(((Unpacker*)0)->literalEntries) + sizeof(((Unpacker*)0)->distanceEntries) +
                      sizeof(((Unpacker*)0)->repeatEntries),
              "the audio pair entries share the normal entries' room");
static_assert((kMaxAudioChannels / 2) << kAudioPairBits <= 1 << kAudioPairBitsOfTwo, "four channels' pairs fit");
static_assert((int)kAudioPairBitsOfTwo <= (int)kFastBits + 1,
              "a pair entry's first code is a fast entry's, and the rest of its bits index one");

void buildAudioPairEntries(uint32_t* entries, const DecodeTable* first, const DecodeTable* second, uint32_t bits) {
  const uint32_t k = bits;
  const uint16_t* fast = first->fast;
  const uint16_t* next = second->fast;
  uint32_t seconds[1u << (k - 1)];
  uint32_t secondsFor = 0; /* the length seconds holds, 0 for none */
  uint32_t i = 0;
  while (i < (1u << k)) {
    uint32_t f = fast[k > kFastBits ? i >> (k - kFastBits) : i << (kFastBits - k)];
    uint32_t L = f & 15, symbol = f >> 4;
    if (f == 0 || symbol == kAudioSymbolNewBlock) {
      /* the search or the header: the single step's */
      uint32_t run = f ? 1u << (k - L) : 1;
      memset(entries + i, 0, run * sizeof *entries);
      i += run;
      continue;
    }
    uint32_t run = 1u << (k - L);
    if (secondsFor != L) {
      /* what may follow a code of L bits, by its next k - L bits j: the
         second residual's part of the entry, or 0 */
      for (uint32_t j = 0; j < run;) {
        uint32_t g = next[j << (kFastBits - (k - L))];
        uint32_t L2 = g & 15, residual = g >> 4;
        bool fits = g != 0 && L + L2 <= k && residual != kAudioSymbolNewBlock;
        uint32_t span = fits ? 1u << (k - L - L2) : 1;
        uint32_t part = fits ? L2 | kAudioPairTwo | residual << kAudioPairSecondShift : 0;
        for (uint32_t x = 0; x < span; x++) seconds[j + x] = part;
        j += span;
      }
      secondsFor = L;
    }
    uint32_t one = L | symbol << kAudioPairFirstShift;
    for (uint32_t j = 0; j < run; j++) entries[i + j] = one + seconds[j]; /* L + L2 <= k: no carry */
    i += run;
  }
}

/* The fast loop's entries of a table whose symbols stand for bases[symbol] +
   offset and extraBits[symbol] extra bits. */
static void buildValueEntries(uint32_t* entries, const DecodeTable* table, const uint32_t* bases,
                              const uint8_t* extraBits, uint32_t offset) {
  uint16_t codes[kMaxTableSymbols];
  const uint32_t count = listShortCodes(table, codes);
  uint32_t i = 0;
  for (uint32_t c = 0; c < count; c++) {
    uint32_t L = codes[c] & 15, symbol = codes[c] >> 4;
    fillValueRun(entries + i, L, extraBits[symbol], 0, bases[symbol] + offset, kValueShift, kValueBitsShift);
    i += 1u << (kFastBits - L);
  }
  memset(entries + i, 0, ((1u << kFastBits) - i) * sizeof *entries); /* longer codes: the search */
}

void buildDistanceEntries(uint32_t* entries, const DecodeTable* distances) {
  buildValueEntries(entries, distances, distanceBases, distanceBits, 1);
}

void buildRepeatEntries(uint32_t* entries, const DecodeTable* repeats) {
  /* the bases widened, so that one copy of the builder serves both tables */
  uint32_t bases[kRepeatSymbols];
  for (uint32_t i = 0; i < kRepeatSymbols; i++) bases[i] = lengthBases[i];
  buildValueEntries(entries, repeats, bases, lengthBits, 2);
}

/* The symbols are counted and placed in four contiguous quarters side by
   side: an increment of a count (or of a place) waits for the one before it
   whenever two symbols in a row have the same length, so four independent
   ones keep the processor busy. Quarter q's symbols of length L go after
   those of the quarters before it, so within a length the symbols stay in
   increasing order. */
enum { kQuarters = 4 };

void buildCodeTable(const uint8_t* lengths, DecodeTable* table, uint32_t n) {
  const uint32_t quarter = n / kQuarters, last = (kQuarters - 1) * quarter; /* the last quarter holds the rest */
  const uint8_t* const l1 = lengths + quarter;
  const uint8_t* const l2 = l1 + quarter;
  const uint8_t* const l3 = l2 + quarter;
  uint32_t count[kQuarters][16] = {};
  for (uint32_t i = 0; i < quarter; i++) {
    count[0][lengths[i] & 15]++;
    count[1][l1[i] & 15]++;
    count[2][l2[i] & 15]++;
    count[3][l3[i] & 15]++;
  }
  for (uint32_t i = last + quarter; i < n; i++) count[3][lengths[i] & 15]++;
  uint32_t total[16];
  for (uint32_t L = 0; L < 16; L++) total[L] = count[0][L] + count[1][L] + count[2][L] + count[3][L];
  total[0] = 0; /* length 0: no code */
  uint32_t code = 0;
  table->limits[0] = 0;
  table->starts[0] = 0;
  for (uint32_t L = 1; L <= 15; L++) {
    code = (code + total[L]) * 2; /* first code of length L + 1 */
    uint32_t limit = code << (15 - L);
    table->limits[L] = limit > 0xFFFF ? 0xFFFF : limit;
    table->starts[L] = table->starts[L - 1] + total[L - 1];
  }
  /* next[q][L]: where quarter q's next symbol of length L goes */
  uint32_t next[kQuarters][16];
  for (uint32_t L = 1; L < 16; L++) {
    uint32_t at = table->starts[L];
    for (uint32_t q = 0; q < kQuarters; q++) {
      next[q][L] = at;
      at += count[q][L];
    }
  }
  uint16_t* symbols = table->symbols;
  for (uint32_t i = 0; i < quarter; i++) {
    uint32_t L0 = lengths[i] & 15, L1 = l1[i] & 15, L2 = l2[i] & 15, L3 = l3[i] & 15;
    if (L0) symbols[next[0][L0]++] = (uint16_t)i;
    if (L1) symbols[next[1][L1]++] = (uint16_t)(i + quarter);
    if (L2) symbols[next[2][L2]++] = (uint16_t)(i + 2 * quarter);
    if (L3) symbols[next[3][L3]++] = (uint16_t)(i + last);
  }
  for (uint32_t s = last + quarter; s < n; s++) {
    uint32_t L = lengths[s] & 15;
    if (L) symbols[next[kQuarters - 1][L]++] = (uint16_t)s;
  }
  table->symbolCount = n;
}

void buildDecodeTable(const uint8_t* lengths, DecodeTable* table, uint32_t n) {
  buildCodeTable(lengths, table, n);
  fillFastTable(table);
}

uint32_t findCode(const DecodeTable* table, uint32_t peek, uint32_t* length) {
  /* The 16th bit is ignored, so an all-ones value stays below the 0xFFFF cap. */
  uint32_t v = peek & 0xFFFE;
  const uint32_t* lim = table->limits;
  uint32_t L;
  /* The smallest L in 1 ... 14 with v < limits[L], else 15; limits is
     non-decreasing, so a four-level binary search finds it. */
  if (v < lim[8]) {
    if (v < lim[4]) {
      if (v < lim[2]) L = v < lim[1] ? 1 : 2;
      else L = v < lim[3] ? 3 : 4;
    } else {
      if (v < lim[6]) L = v < lim[5] ? 5 : 6;
      else L = v < lim[7] ? 7 : 8;
    }
  } else {
    if (v < lim[12]) {
      if (v < lim[10]) L = v < lim[9] ? 9 : 10;
      else L = v < lim[11] ? 11 : 12;
    } else {
      if (v < lim[14]) L = v < lim[13] ? 13 : 14;
      else L = 15;
    }
  }
  *length = L;
  uint32_t index = table->starts[L] + ((v - lim[L - 1]) >> (16 - L));
  if (index >= table->symbolCount) index = 0;
  return table->symbols[index];
}

uint32_t decodeSymbol(const DecodeTable* table) {
  uint32_t L;
  uint32_t symbol = findCode(table, peek16(), &L);
  skipBits(L);
  return symbol;
}
