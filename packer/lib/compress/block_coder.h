/*
 * block_coder.h - turns tokens into normal blocks: symbol statistics, code
 * lengths, block boundaries and the coded symbols.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "packer/lib/compress/bit_writer.h"
#include "packer/lib/compress/block_header.h"
#include "packer/lib/compress/tokens.h"

/* Symbol counts of the three normal tables, in one array laid out like the
   header's lengths: literal 0..297, distance 298..345, repeat 346..373. */
struct SymbolCounts {
  uint32_t c[kNormalTableSize] = {0};
  uint64_t extraBits = 0;

  void add(const Token& t);
  void addAll(const Token* t, size_t n);
  void removeAll(const Token* t, size_t n); /* tokens added before */
  void merge(const SymbolCounts& o);
};

/* Code lengths (the header's 374 entries) for the counts. */
void buildNormalLengths(const SymbolCounts& counts, uint8_t* lengths);

/* Counts evened out along stretches of similar values, so that the code
   lengths built from them come in runs that the header's repeat symbol
   sends cheaply. A used symbol keeps a count of at least 1. */
void evenForRuns(uint32_t* counts, uint32_t n);

/* Bits of a block coded with lengths built from its own counts, header
   (estimated against history) included. */
uint64_t normalBlockBits(const SymbolCounts& counts, const LengthHistory& history);

/* Splits tokens into blocks where the statistics change enough to pay for a
   header: returns the token index where each block starts (the first is 0).
   Cuts fall on fragments of a fixed token count, each chosen over the whole
   range it divides by an entropy estimate; higher effort uses shorter
   fragments and then moves each boundary while exact costs fall. The same
   tokens give the same blocks on every platform. */
std::vector<size_t> splitBlocks(const std::vector<Token>& tokens, int effort);

/* Codes a normal block without its header: builds its code lengths (the
   header's 374 entries) into lengths and writes the tokens, then the closing
   269 if another block follows, to out. */
void codeNormalBlockBody(const Token* tokens, size_t n, bool closing, uint8_t* lengths,
                         BitWriter* out);

/* Writes bytes as a normal block of literals alone, with code lengths
   fitted to them: for data that matches do not shorten. Header, literals,
   and the closing 269 if another block follows. passed, if set, is told
   how many bytes are in the stream after every kLiteralPiece of them and at
   the end, so a caller can give those bytes' memory back as it goes. */
const size_t kLiteralPiece = (size_t)1 << 20;
void writeLiteralBlock(BitWriter* out, LengthHistory* history, const uint8_t* data, size_t n,
                       bool closing, const std::function<void(size_t)>& passed = {});

/* Writes one normal block: header, then the tokens, then the closing 269 if
   another block follows. */
void writeNormalBlock(BitWriter* out, LengthHistory* history, const Token* tokens, size_t n,
                      bool closing);

/* How a token starts in the stream: its literalTable symbol, its
   repeatTable symbol (history matches; ~0 otherwise, as an index into the
   374 lengths) and the extra bits of its length or short distance. A
   270..297 match's distance code and bits follow these. */
void tokenSymbols(const Token& t, uint32_t* literalSymbol, uint32_t* secondSymbol,
                  uint32_t* extraValue, uint32_t* extraCount);
