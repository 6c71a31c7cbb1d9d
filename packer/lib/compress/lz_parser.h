/*
 * lz_parser.h - chooses the tokens for the normal-block ranges of an image:
 * greedy or lazy matching over hash chains at the fast levels, a
 * price-driven shortest-path parse over binary trees at the thorough ones.
 * Both try the four history distances, the repeat of the last match and the
 * short matches at every step, and both keep the engine's match history.
 */
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "packer/lib/compress/block_coder.h"
#include "packer/lib/compress/match_finder.h"
#include "packer/lib/compress/tokens.h"

struct ParseSettings {
  bool optimal;       /* shortest-path parse; otherwise greedy/lazy */
  uint32_t lazySteps; /* 0 greedy, 1 or 2 positions of lookahead */
  uint32_t depth;     /* hash chain length or tree search depth */
  uint32_t niceLength;/* a match this long is taken at once */
  bool twoPass = false;/* shortest path twice, the second time priced by the first */
};

ParseSettings parseSettingsForLevel(int level);

/* Bit prices of the normal tables' symbols, taken from code lengths, with
   the sums the parse asks for most (a length's symbol and extra bits, a
   distance's) laid out by value. */
struct PriceModel {
  uint32_t price[kNormalTableSize];
  uint32_t matchLength[256];  /* 270..297 symbol + extra bits, by coded length value */
  uint32_t repeatLength[256]; /* repeatTable symbol + extra bits, by coded length value */
  uint32_t distanceCost[kDistanceSymbols]; /* distance symbol + extra bits, by code */
  void fromCounts(const SymbolCounts& counts);
  void initial(const uint8_t* data, uint32_t size);
  uint32_t literal(uint8_t b) const { return price[b]; }
  /* The distance part of a 270..297 match, fixed for all its lengths. */
  uint32_t distance(uint32_t distance) const { return distanceCost[distanceCode(distance - 1)]; }
  uint32_t matchAt(uint32_t length, uint32_t distance, uint32_t distancePrice) const {
    return matchLength[length - matchBonus(distance) - 3] + distancePrice;
  }
  uint32_t match(uint32_t length, uint32_t d) const { return matchAt(length, d, distance(d)); }
  uint32_t history(uint32_t k, uint32_t length, uint32_t distance) const {
    return price[kSymHistory + k] + repeatLength[length - historyBonus(distance) - 2];
  }
  uint32_t last() const { return price[kSymLastMatch]; }
  uint32_t shortMatch(uint32_t distance) const;

 private:
  void derive();
};

class LzParser {
 public:
  /* Matches reach back to historyFrom at the earliest: positions below it
     are never indexed. */
  LzParser(const uint8_t* data, uint32_t size, const ParseSettings& settings,
           uint32_t historyFrom = 0);
  ~LzParser();

  /* Parses from begin on and appends the tokens; matches never pass end.
     Stops at the first token boundary at or after stopAt (or at end) and
     returns that position; the next call goes on from there. *history
     carries the engine's match history in and out. Calls must come in
     image order. */
  uint32_t parse(uint32_t begin, uint32_t end, uint32_t stopAt, MatchHistory* history,
                 std::vector<Token>* out);
  /* Indexes [begin, end) without parsing it (bytes coded in audio blocks). */
  void skip(uint32_t begin, uint32_t end);
  /* Indexes only every fourth position of [begin, end): for data that is
     coded without matches, where later matches into it lose a few bytes at
     most. */
  void skipSparse(uint32_t begin, uint32_t end);

 private:
  struct Node;
  struct MatchCache;
  struct PriceStep;
  uint32_t parseLazy(uint32_t begin, uint32_t end, uint32_t stopAt, MatchHistory* history,
                     std::vector<Token>* out);
  uint32_t parseOptimal(uint32_t begin, uint32_t end, uint32_t stopAt, MatchHistory* history,
                        std::vector<Token>* out);
  uint32_t runOptimal(uint32_t begin, uint32_t end, uint32_t stopAt, MatchHistory* history,
                      std::vector<Token>* out, const MatchCache* cache,
                      const std::vector<PriceStep>* steps);
  void catchUp(uint32_t p); /* index every position below p */
  void noteTokens(const Token* t, size_t n);

  const uint8_t* data_;
  uint32_t size_;
  ParseSettings settings_;
  uint32_t indexed_ = 0; /* positions below this are in the finder */
  std::unique_ptr<HashChainFinder> chains_;
  std::unique_ptr<BinaryTreeFinder> trees_;
  PriceModel prices_;
  SymbolCounts recent_;
  uint32_t sinceUpdate_ = 0;
  bool pricesSet_ = false;
  std::vector<Node> nodes_;
  std::vector<uint32_t> nodePrice_; /* the nodes' path prices, by node */
};
