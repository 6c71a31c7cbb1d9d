/*
 * engine.h - the decompression engine's one process-wide record and the
 * operations on it. unpacker.h is the entry point for callers; this header
 * is for the engine's own files and for tests that drive single steps.
 *
 * Data flow: ScrambledSource (descrambles the payload word by word) ->
 * BitInput (8,192-byte buffer, bits most significant first) -> DecodeTables
 * (canonical prefix codes) -> decoding loop -> UnpackWindow (1 MiB ring) ->
 * ImageSink (appends runs of about 1 MiB to the PackageImage, reports
 * progress).
 *
 * Invariants the engine relies on instead of bound checks:
 *  - every reader of the BitInput refills at its own threshold before it
 *    reads, so peek16 never looks past inputBuffer[8191];
 *  - every window index is masked with kWindowMask;
 *  - every symbol index is clamped to the table's symbolCount, and every
 *    table has room for its largest symbol count, so a decoded symbol is
 *    always below the table's symbol count.
 */
#pragma once

#include <stdint.h>

#include "unpack/audio_predictor.h"
#include "unpack/format_tables.h"

/* In checked builds (the fuzz targets) a read past the input buffer traps
   at once, since the buffer lies inside a larger record where an address
   sanitizer would not see it. */
#ifdef ZELVO_CHECKED_ENGINE
#define ZELVO_ENGINE_CHECK(cond) \
  do {                           \
    if (!(cond)) __builtin_trap(); \
  } while (0)
#else
#define ZELVO_ENGINE_CHECK(cond) ((void)0)
#endif

/* SSE2 where the processor has it: x86 has it on every processor that runs
   64-bit code; 32-bit code asks the processor once (bit_input.cpp). The
   functions that use it are compiled for it apart and align their own
   frame, since 32-bit Windows keeps the stack only 4-byte aligned. */
/* Test and fuzz builds (ZELVO_ENGINE_PATH_CHOICE, which the stub's and the
   packer's builds never define) cap the instruction sets the engine uses at
   the one ZELVO_ENGINE_SIMD names (scalar, sse2 or avx2; unset: the
   processor's best), so that a machine with AVX2 runs the other paths too
   (engine_paths.cpp). */
#ifdef ZELVO_ENGINE_PATH_CHOICE
enum { kPathScalar, kPathSse2, kPathAvx2 };
int enginePathCap(void);
#define ZELVO_PATH_CAPPED(has, path) ((has) && enginePathCap() >= (path))
#else
#define ZELVO_PATH_CAPPED(has, path) (has)
#endif

#if defined(__x86_64__)
#define ZELVO_ENGINE_SSE2 1
#define ZELVO_SSE2_CODE __attribute__((noinline))
static inline int processorHasSse2(void) { return ZELVO_PATH_CAPPED(1, kPathSse2); }
#elif defined(__i386__)
#define ZELVO_ENGINE_SSE2 1
#define ZELVO_SSE2_CODE __attribute__((target("sse2"), force_align_arg_pointer, noinline))
int processorHasSse2(void);
#else
static inline int processorHasSse2(void) { return 0; }
#endif

struct ScrambledSource {
  const uint8_t* sourcePos; /* next payload byte; never moves past sourceEnd */
  const uint8_t* sourceEnd;
  uint32_t key;             /* key of the word at sourcePos */
};

struct BitInput {
  uint8_t inputBuffer[kInputBufferSize];
  uint32_t bytePos;   /* byte that holds the next unread bit */
  uint32_t bitOffset; /* bits of inputBuffer[bytePos] already consumed, 0 ... 7 */
  int32_t filled;     /* valid bytes after the last fill; -1 after an empty first fill */
};

/*
 * A canonical prefix code, decoded from one 16-bit peek.
 *  limits[L]  (L = 1 ... 15): the first left-aligned 16-bit code value beyond
 *             all codes of length <= L, capped at 0xFFFF; limits[0] = 0.
 *  starts[L]: index in symbols of the first symbol of length L.
 *  symbols:   the used symbols ordered by length, then by number. Entries
 *             behind the used part keep what earlier builds left there.
 *  fast:      the search's result for every value of the peek's top
 *             kFastBits bits whose code is at most that long, as
 *             symbol << 4 | length; 0 where the code is longer and the
 *             search must decide (see prefix_codes.cpp for why the two
 *             always agree). Filled for preTable and the audio tables;
 *             the normal blocks' tables have the fast loop's entries
 *             instead and leave it as it was.
 * Every table has room for kMaxTableSymbols entries; indices at or past
 * symbolCount are never read (they select symbols[0]), so the larger room
 * changes nothing for the smaller tables.
 */
enum { kFastBits = 10 };
struct DecodeTable {
  uint32_t symbolCount;
  uint32_t limits[16];
  uint32_t starts[16];
  uint16_t symbols[kMaxTableSymbols];
  uint16_t fast[1 << kFastBits];
};

/*
 * The fast loop's entries for literalTable in a normal block, one per value
 * of the peek's top kLiteralEntryBits bits, built from the table's fast
 * entries after each normal block header (buildLiteralEntries):
 *  bits 0 ... 4:   the bits the entry consumes: the code's length, or both
 *                  codes' lengths for two literals, or the code's length
 *                  and its extra bits where the entry has taken them in;
 *  bits 8 ... 23:  one literal (bits 8 ... 15, repeated in 16 ... 23), two
 *                  literals (the first in 8 ... 15), a match length
 *                  (lengthBases + 3 and the extra bits the entry has taken
 *                  in, bits 8 ... 16) and the count of its extra bits still
 *                  to read (17 ... 21), or any other symbol (8 ... 16);
 *  bits 24 ... 31: the kind, one of the flags below (for literals the
 *                  count of them); 0 where the code is longer than
 *                  kLiteralEntryBits and the search decides.
 */
enum {
  kLiteralEntryBits = 10,
  kEntryKindShift = 24,
  kEntryOneLiteral = 1 << kEntryKindShift,
  kEntryTwoLiterals = 2 << kEntryKindShift, /* both codes together at most kLiteralEntryBits long */
  kEntryLiterals = kEntryOneLiteral | kEntryTwoLiterals,
  kEntryMatchLength = 4 << kEntryKindShift, /* symbols 270 ... 297 */
  kEntrySymbol = 8 << kEntryKindShift,      /* symbols 256 ... 269 */
  kEntryValueShift = 8,  /* the (first) literal, the match length or the symbol */
  kEntrySecondShift = 16, /* the second literal */
  kEntryValueMask = 0x1FF,
  kEntryLengthBitsShift = 17,
};
/* The fields in that order without overlap: the count in bits 0 ... 4
   (decode_fast.cpp subtracts an entry whole from its bit count), the value
   wide enough for any symbol and any match length, the kinds in the top
   byte. */
static_assert(kLiteralEntryBits <= 31 && kEntryValueShift >= 5, "a literal entry's count fits bits 0 ... 4");
static_assert((uint32_t)kMaxTableSymbols <= kEntryValueMask + 1u && (uint32_t)kMaxMatchLength <= kEntryValueMask &&
                  kEntryValueShift + 9 <= kEntryLengthBitsShift && kEntryValueShift + 8 <= kEntrySecondShift,
              "a literal entry's value fits below the next field");
static_assert(kEntrySecondShift + 8 <= kEntryKindShift && kEntryLengthBitsShift + 5 <= kEntryKindShift &&
                  (kEntrySymbol >> kEntryKindShift) < 256,
              "a literal entry's kinds lie above its other fields, inside 32 bits");

/*
 * The fast loop's entries for a table whose symbols stand for a base and a
 * count of extra bits (distanceTable: distanceBases + 1 and distanceBits;
 * repeatTable: lengthBases + 2 and lengthBits), one per value of the peek's
 * top kFastBits bits (buildDistanceEntries, buildRepeatEntries):
 *  bits 0 ... 4:   the bits the entry consumes: the code's length, and the
 *                  extra bits too where code and extra bits together are at
 *                  most kFastBits long;
 *  bits 7 ... 11:  the count of extra bits still to read (0 where the entry
 *                  has taken them in);
 *  bits 12 ... 31: the base, plus the extra bits the entry has taken in;
 * 0 where the code is longer than kFastBits and the search decides.
 */
enum { kValueBitsShift = 7, kValueShift = 12 };
static_assert(kFastBits <= 31 && kValueBitsShift >= 5 && kValueBitsShift + 5 <= kValueShift,
              "a value entry's count, extra bits and value lie side by side");
/* the values an entry holds (it takes in extra bits only where they fit
   with the code in kFastBits bits) are below the window's size */
static_assert((uint32_t)kWindowSize <= 1u << (32 - kValueShift), "a value entry's value fits its bits");

/*
 * The fast loop's entries for two audio channels in a row (the first
 * channel's table, then the next one's), one per value of the peek's top
 * kAudioPairBits bits with four channels (two sets, channels 0 and 1, 2
 * and 3), kAudioPairBitsOfTwo with two (one set, the low byte's code and
 * the high byte's of 16-bit samples fit less often), built from the two
 * tables' fast entries after each such audio header (buildAudioPairEntries):
 *  bits 0 ... 4:   the bits the entry consumes: both codes' lengths, or the
 *                  first code's alone;
 *  bits 8 ... 15:  the first channel's residual;
 *  bits 16 ... 23: the second channel's residual where both codes fit in
 *                  the entry's bits (kAudioPairTwo set);
 * 0 where the first code is longer than kFastBits or is the header symbol.
 */
enum {
  kAudioPairBits = 10,
  kAudioPairBitsOfTwo = 11,
  kAudioPairFirstShift = 8,
  kAudioPairSecondShift = 16,
  kAudioPairTwo = 1 << 24,
};
static_assert(kAudioPairFirstShift >= 5 && kAudioPairFirstShift + 8 <= kAudioPairSecondShift &&
                  kAudioPairSecondShift + 8 <= 24,
              "an audio pair entry's count and residuals lie side by side below kAudioPairTwo");
/* fast: symbol << 4 | length; for the audio tables the header symbol's
   entries are the only ones above 0xFFF (the audio loops test for them) */
static_assert((uint32_t)kMaxTableSymbols <= 1u << 12 && (uint32_t)kAudioSymbolNewBlock == kAudioSymbols - 1u,
              "a fast entry holds any symbol; the audio header symbol is the largest");

/* Takes a piece the engine offers: 1 when it is accepted, 0 when it is
   refused (it would pass the image's end). */
typedef int (*ImagePieceTaker)(const uint8_t* piece, uint32_t count);

struct ImageSink {
  ImagePieceTaker take; /* copyToImage, or the stream's taker */
  uint8_t* cursor; /* copyToImage: where the next appended byte goes */
  uint8_t* end;    /* copyToImage: just past the image */
  uint32_t left;   /* a stream: bytes it still accepts */
  uint64_t offered; /* bytes flushed to the sink in this run, refused ones too */
};

struct Unpacker {
  ScrambledSource source;
  BitInput input;

  DecodeTable preTable;
  DecodeTable literalTable;
  DecodeTable distanceTable;
  DecodeTable repeatTable;
  DecodeTable audioTables[kMaxAudioChannels];
  /* The fast loop's entries: each block kind's run builds its own at its
     start, after every header, so the two kinds share the room. */
  union {
    struct { /* normal blocks */
      uint32_t literalEntries[1 << kLiteralEntryBits]; /* literalTable's */
      uint32_t distanceEntries[1 << kFastBits];
      uint32_t repeatEntries[1 << kFastBits];
    };
    /* audio blocks: channels 0 and 1, then with four channels 2 and 3 */
    uint32_t audioPairEntries[1 << kAudioPairBitsOfTwo];
  };

  /* Block state. */
  uint32_t audioBlock;
  uint32_t channels;
  uint32_t currentChannel;
  uint8_t previousLengths[kMaxLengths]; /* the last header's lengths; the next one writes its own in place */

  /* Window and sink. */
  uint8_t* window;
  uint32_t unpackPos;  /* may equal kWindowSize after a final literal or audio byte */
  uint32_t flushedPos;
  int32_t remaining;   /* bytes still to produce, minus one; a match may take it below -1 */
  uint32_t remainingAbove; /* the rest of an image of 2^30 bytes or more: remaining takes it in shares */
  int32_t stopRequested;   /* unpackStop was called: the run ends at its next step */
  ImageSink sink;

  /* Match history. */
  uint32_t distanceHistory[4];
  uint32_t historyIndex;
  uint32_t lastDistance;
  uint32_t lastLength;
  uint32_t matchLength;
  uint32_t matchDistance;

  /* Audio predictor. */
  AudioChannel audioChannels[kMaxAudioChannels];
  int32_t crossDelta;

  /* Termination bound: a lower estimate of the payload bits that steps
     producing no bytes have consumed may not pass idleLimit (see
     decode_loop.cpp). */
  uint64_t idleBits;
  uint64_t idleLimit;
  int32_t stoppedByBound;
  int32_t windowMissing;
};

/* The engine's state; the whole of it is used by one run at a time. */
extern Unpacker unpacker;

/* --- Bit input (bit_input.cpp) ---------------------------------------- */

/* Descrambles up to count bytes (a multiple of 4) into destination; returns
   the number delivered, or -1 when the payload has no bytes left. */
int32_t readPayload(uint8_t* destination, int32_t count);
/* first != 0: the first fill of a run; otherwise a refill that carries the
   last 32 bytes to the front. */
void refillInput(int first);

/* The next 16 bits, the first as the most significant. Three byte loads and
   no bound test: callers refill at their thresholds. */
static inline uint32_t peek16(void) {
  const BitInput* in = &unpacker.input;
  ZELVO_ENGINE_CHECK(in->bytePos + 2 < kInputBufferSize && in->bitOffset < 8);
  const uint8_t* p = in->inputBuffer + in->bytePos;
  uint32_t v = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
  return (v >> (8 - in->bitOffset)) & 0xFFFF;
}

static inline void skipBits(uint32_t n) {
  BitInput* in = &unpacker.input;
  in->bitOffset += n;
  in->bytePos += in->bitOffset >> 3;
  in->bitOffset &= 7;
}

/* n = 0 ... 16; readBits(0) is 0 and consumes nothing. */
static inline uint32_t readBits(uint32_t n) {
  uint32_t v = peek16() >> (16 - n);
  skipBits(n);
  return v;
}

/* --- Prefix codes (prefix_codes.cpp) ---------------------------------- */

/* Builds table from n code lengths (0 ... 15 each). Lengths need not form a
   complete code: every bit pattern still decodes to some symbol. */
void buildDecodeTable(const uint8_t* lengths, DecodeTable* table, uint32_t n);
/* The same without the fast entries (left as they were), for the tables
   whose fast loop entries are built from the codes themselves
   (literalTable, distanceTable, repeatTable). */
void buildCodeTable(const uint8_t* lengths, DecodeTable* table, uint32_t n);
/* Reads one code (1 ... 15 bits) and returns its symbol. */
uint32_t decodeSymbol(const DecodeTable* table);
/* Fills entries (1 << kLiteralEntryBits of them) from a literalTable's
   codes (its fast entries are not read); see the layout above. */
void buildLiteralEntries(uint32_t* entries, const DecodeTable* literals);
/* Fill entries (1 << kFastBits of them) from a distanceTable's or a
   repeatTable's codes; see the layout above. */
void buildDistanceEntries(uint32_t* entries, const DecodeTable* distances);
void buildRepeatEntries(uint32_t* entries, const DecodeTable* repeats);
/* Fills entries (1 << bits of them, bits = kAudioPairBits or
   kAudioPairBitsOfTwo) from the fast entries of two audio tables, the
   first channel's and the next one's; see the layout above. */
void buildAudioPairEntries(uint32_t* entries, const DecodeTable* first, const DecodeTable* second, uint32_t bits);
/* The search of decodeSymbol on a peek of 16 bits: returns the symbol and
   stores the code's length, consuming nothing. */
uint32_t findCode(const DecodeTable* table, uint32_t peek, uint32_t* length);

/* --- Block headers (block_header.cpp) --------------------------------- */

/* Reads one block header and rebuilds preTable and the block's tables.
   Choices of this engine where the format leaves one:
    - a repeat (16) at the first length of a header repeats 0;
    - previousLengths entries at and past the header's table size are left
      as they were (zero if this header's keep bit was 0). */
void readBlockHeader(void);
/* After the last step: decodes one more symbol when at least 5 valid bytes
   remain, and reads a block header if it is the new-block symbol. */
void checkStreamEnd(void);

/* --- Window and image sink (unpack_window.cpp) ------------------------ */

/* Hands count window bytes to the sink's taker and reports them; -1
   (nothing taken, nothing reported) when they would pass the image end. */
int32_t writeToImage(const uint8_t* source, uint32_t count);
/* The taker of an image in memory: copies to cursor, refuses past end. */
int copyToImage(const uint8_t* source, uint32_t count);
/* Hands every pending window byte to the sink in one or two pieces; returns
   the new flushedPos. */
uint32_t flushWindow(void);

/* --- Decoding loop and driver (decode_loop.cpp) ----------------------- */

/* Sets the whole record to the state of a freshly started process: zero
   everywhere, the key at PackageSeed. unpackPayload starts every run with
   it, so a run never depends on the runs before it. */
void clearUnpacker(void);
/* The start of a run; the window is left as it is. */
void resetUnpacker(void);
void copyMatch(void);
/* window: kWindowSize bytes, all zero. */
void decodeStream(uint8_t* window);

/* decodeStream runs one of two loops that mean exactly the same: the plain
   one, written step for step after the format, and a fast one that keeps
   the bit position and window position in registers, looks short codes up
   in the tables' fast entries and copies matches in chunks where that
   equals the byte-by-byte copy. The fast loop is the default; tests and the
   fuzz target compare the two. */
void unpackUseFastLoop(int on);
/* 1 after unpackUseFastLoop(0): block headers then find their code-length
   symbols with the search alone too, so the two loops share no fast path. */
extern int plainLoopChosen;
/* The fast loop's steps between the first header and the end check. */
void decodeLoopFast(void);
/* One step of the plain loop in a normal block, start tests included:
   kStepHeader when it decoded the new-block symbol (the header is left to
   the caller), kStepStopped when the termination bound ended the run. */
enum { kStepDone, kStepHeader, kStepStopped };
int plainNormalStep(void);

/* Termination bound: debits a step that produced nothing with the fewest
   payload bits it can have consumed; 0 (and stoppedByBound set) once the
   debits pass idleLimit. */
int spendIdle(uint32_t bits);
enum { kHeaderMinBits = 79 }; /* 2 kind bits, 76 pre-code bits, one code */

/* Length adjustment of every decoded match distance. */
static inline uint32_t farBonus(uint32_t distance) {
  return (distance >= kLongDistance) + (distance >= kFarDistance);
}
