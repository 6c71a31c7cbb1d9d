/*
 * lz_parser.cpp - lazy and shortest-path parsing.
 *
 * Prices are whole bits from the code lengths that recent tokens would get;
 * they are refreshed every few thousand tokens, so the parse follows the
 * statistics that the block coder will see. The two-pass parse prices its
 * second pass by the blocks the first pass's tokens split into, each by its
 * own statistics.
 */
#include "packer/lib/compress/lz_parser.h"

#include "packer/lib/compress/prefix_code.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const uint32_t kInfinite = 0xFFFFFFFFu;
const uint32_t kUnusedPrice = 14;      /* a symbol the current codes lack */
/* tokens between price refreshes; the shortest-path parse follows the
   statistics more closely */
const uint32_t kPriceInterval = 4096, kOptimalPriceInterval = 2048;
/* literals between a match and its distance again that the parse weighs
   as one path */
const uint32_t kLeadLiterals = 2;
const uint32_t kHorizon = 3072;        /* positions one shortest-path run may cover */
const uint32_t kLazyLength = 32;       /* a match this long is not weighed against the next */

inline uint32_t clampLimit(uint32_t p, uint32_t end) {
  return end - p < (uint32_t)kMaxMatch ? end - p : (uint32_t)kMaxMatch;
}

}  // namespace

ParseSettings parseSettingsForLevel(int level) {
  switch (level) {
    case 1: return {false, 0, 4, 16};
    case 2: return {false, 0, 8, 32};
    case 3: return {false, 0, 16, 48};
    case 4: return {false, 1, 4, 32};
    case 5: return {false, 1, 8, 48};
    case 6: return {false, 1, 16, 64};
    case 7: return {true, 0, 16, 64};
    case 8: return {true, 0, 48, 128, false};
    /* 260: only far matches, the longest, end a run early; the rest are
       all weighed */
    default: return {true, 0, 128, 260, true};
  }
}

void PriceModel::fromCounts(const SymbolCounts& counts) {
  uint8_t lengths[kNormalTableSize];
  buildNormalLengths(counts, lengths);
  for (uint32_t i = 0; i < kNormalTableSize; i++) price[i] = lengths[i] ? lengths[i] : kUnusedPrice;
  derive();
}

void PriceModel::initial(const uint8_t* data, uint32_t size) {
  /* literals from the byte counts of the start, matches from rough guesses */
  SymbolCounts counts;
  uint32_t n = size < 65536 ? size : 65536;
  for (uint32_t i = 0; i < n; i++) counts.c[data[i]]++;
  uint8_t lengths[kLiteralSymbols];
  buildCodeLengths(counts.c, 256, kMaxCodeBits, lengths);
  for (uint32_t i = 0; i < 256; i++) price[i] = lengths[i] ? lengths[i] + 1 : kUnusedPrice;
  price[kSymLastMatch] = 8;
  price[kSymHistory] = 6;
  for (uint32_t k = 1; k < 4; k++) price[kSymHistory + k] = 8;
  for (uint32_t s = 0; s < 8; s++) price[kSymShort + s] = 8;
  price[kSymNewBlock] = kUnusedPrice;
  for (uint32_t c = 0; c < 28; c++) price[kSymMatch + c] = 6 + c / 4;
  for (uint32_t c = 0; c < kDistanceSymbols; c++) price[kDistanceLengthsAt + c] = 6;
  for (uint32_t c = 0; c < kRepeatSymbols; c++) price[kRepeatLengthsAt + c] = 3 + c / 4;
  derive();
}

void PriceModel::derive() {
  for (uint32_t v = 0; v < 256; v++) {
    uint32_t lc = lengthCode(v);
    matchLength[v] = price[kSymMatch + lc] + lengthBits[lc];
    repeatLength[v] = price[kRepeatLengthsAt + lc] + lengthBits[lc];
  }
  for (uint32_t c = 0; c < kDistanceSymbols; c++) distanceCost[c] = price[kDistanceLengthsAt + c] + distanceBits[c];
}

uint32_t PriceModel::shortMatch(uint32_t distance) const {
  uint32_t sc = shortCode(distance - 1);
  return price[kSymShort + sc] + shortBits[sc];
}

/* A node's price lives apart, in prices of their own: the relax loops
   compare one price per length, and a dense array keeps those compares
   in few cache lines. */
struct LzParser::Node {
  uint32_t from;
  Token token;
  MatchHistory history;
  /* the match and the literals that come before token on the way from `from` */
  Token lead[1 + kLeadLiterals];
  uint8_t led; /* tokens in lead */
};

LzParser::LzParser(const uint8_t* data, uint32_t size, const ParseSettings& settings,
                   uint32_t historyFrom)
    : data_(data), size_(size), settings_(settings), indexed_(historyFrom) {
  if (settings.optimal) {
    trees_ = std::make_unique<BinaryTreeFinder>();
    trees_->init(data, size, settings.depth, settings.niceLength);
    nodes_.resize(kHorizon + 2 * kMaxMatch + 4);
    nodePrice_.resize(nodes_.size());
  } else {
    chains_ = std::make_unique<HashChainFinder>();
    chains_->init(data, size, settings.depth, settings.niceLength);
  }
}

LzParser::~LzParser() = default;

void LzParser::catchUp(uint32_t p) {
  if (indexed_ >= p) return;
  if (chains_) {
    chains_->insertRange(indexed_, p);
    indexed_ = p;
    return;
  }
  for (; indexed_ < p; indexed_++) trees_->skip(indexed_);
}

void LzParser::skip(uint32_t begin, uint32_t end) {
  catchUp(begin);
  catchUp(end);
}

void LzParser::skipSparse(uint32_t begin, uint32_t end) {
  catchUp(begin);
  for (uint32_t p = (begin + 3) & ~3u; p < end; p += 4) {
    if (chains_)
      chains_->insert(p);
    else
      trees_->skip(p);
  }
  if (end > indexed_) indexed_ = end;
}

void LzParser::noteTokens(const Token* t, size_t n) {
  recent_.addAll(t, n);
  sinceUpdate_ += (uint32_t)n;
  if (sinceUpdate_ >= (settings_.optimal ? kOptimalPriceInterval : kPriceInterval)) {
    prices_.fromCounts(recent_);
    /* older statistics fade but still count */
    for (uint32_t i = 0; i < kNormalTableSize; i++) recent_.c[i] = (recent_.c[i] + 1) / 2;
    sinceUpdate_ = 0;
  }
}

uint32_t LzParser::parse(uint32_t begin, uint32_t end, uint32_t stopAt, MatchHistory* history,
                         std::vector<Token>* out) {
  if (!pricesSet_) {
    prices_.initial(data_ + begin, end - begin);
    pricesSet_ = true;
  }
  if (stopAt > end) stopAt = end;
  catchUp(begin);
  if (settings_.optimal) return parseOptimal(begin, end, stopAt, history, out);
  return parseLazy(begin, end, stopAt, history, out);
}

/* ---- lazy ---- */

namespace {

struct Choice {
  Token token;
  int32_t gain; /* bits saved against sending the bytes as literals */
};

}  // namespace

uint32_t LzParser::parseLazy(uint32_t begin, uint32_t end, uint32_t stopAt,
                             MatchHistory* history, std::vector<Token>* out) {
  HashChainFinder& f = *chains_;
  auto literalBits = [&](uint32_t p, uint32_t n) {
    int32_t s = 0;
    for (uint32_t i = 0; i < n; i++) s += (int32_t)prices_.literal(data_[p + i]);
    return s;
  };
  /* Best token at p under the current history; p must not be indexed yet. */
  /* Long runs of literals mean data that does not compress here: the chain
     is then searched at every second, fourth, eighth position only, which
     spares the window's cache misses where they buy nothing. */
  uint32_t literalRun = 0;
  auto searchHere = [&](uint32_t p) {
    uint32_t every = literalRun < 64 ? 1 : literalRun < 256 ? 2 : literalRun < 1024 ? 4 : 8;
    return (p & (every - 1)) == 0;
  };
  auto best = [&](uint32_t p, const MatchHistory& h) {
    Choice c{{0, 1, kTokLiteral, data_[p]}, 0};
    uint32_t limit = clampLimit(p, end);
    if (limit < 2) return c;
    for (uint32_t k = 0; k < 4; k++) {
      uint32_t d = h.slot(k);
      if (d == 0 || d > p) continue;
      bool seen = false;
      for (uint32_t j = 0; j < k; j++) seen |= h.slot(j) == d;
      if (seen) continue;
      uint32_t len = commonLength(data_ + p, data_ + p - d, limit);
      if (k == 0 && h.lastLength >= 2 && len >= h.lastLength) {
        int32_t g = literalBits(p, h.lastLength) - (int32_t)prices_.last();
        if (g > c.gain) c = {{d, (uint16_t)h.lastLength, kTokLast, 0}, g};
      }
      if (len > maxHistoryLength(d)) len = maxHistoryLength(d);
      if (len < minHistoryLength(d)) continue;
      int32_t g = literalBits(p, len) - (int32_t)prices_.history(k, len, d);
      if (g > c.gain) c = {{d, (uint16_t)len, kTokHistory, (uint8_t)k}, g};
    }
    /* every length the chain improved on is weighed: a shorter match at
       a nearer distance may cost less */
    MatchCandidate found[HashChainFinder::kMaxCandidates];
    uint32_t n = c.token.length >= settings_.niceLength || !searchHere(p) ? 0 : f.candidates(p, limit, found);
    int32_t covered = 0;
    uint32_t coveredLength = 0;
    for (uint32_t i = 0; i < n; i++) {
      const MatchCandidate& m = found[i];
      uint32_t len = m.length < maxMatchLength(m.distance) ? m.length : maxMatchLength(m.distance);
      if (len < minMatchLength(m.distance)) continue;
      covered += literalBits(p + coveredLength, len - coveredLength);
      coveredLength = len;
      int32_t g = covered - (int32_t)prices_.match(len, m.distance);
      if (g > c.gain) c = {{m.distance, (uint16_t)len, kTokMatch, 0}, g};
    }
    if (c.token.kind == kTokLiteral) {
      uint32_t d = f.shortDistance(p);
      if (d) {
        int32_t g = literalBits(p, 2) - (int32_t)prices_.shortMatch(d);
        if (g > 0) c = {{d, 2, kTokShort, 0}, g};
      }
    }
    return c;
  };

  uint32_t p = begin;
  bool havePending = false;
  Choice pending{};
  while (p < stopAt || havePending) {
    Choice c = havePending ? pending : best(p, *history);
    havePending = false;
    if (c.token.kind != kTokLiteral && c.token.length < kLazyLength) {
      /* look one or two positions ahead: a literal now may open a better match */
      for (uint32_t step = 1; step <= settings_.lazySteps && p + step < end; step++) {
        catchUp(p + step);
        Choice next = best(p + step, *history);
        if (next.gain > c.gain + (int32_t)(step - 1) * 4 && next.token.kind != kTokLiteral) {
          for (uint32_t i = 0; i < step; i++) {
            Token lit{0, 1, kTokLiteral, data_[p + i]};
            out->push_back(lit);
            noteTokens(&lit, 1);
          }
          p += step;
          pending = next;
          havePending = true;
          break;
        }
      }
      if (havePending) continue;
    }
    const Token& t = c.token;
    out->push_back(t);
    noteTokens(&t, 1);
    if (t.kind != kTokLiteral) {
      history->push(t.length, t.distance);
      literalRun = 0;
    } else {
      literalRun++;
    }
    p += t.length;
    catchUp(p);
  }
  return p;
}

/* ---- shortest path ---- */

/* Matches of every position of a stretch, found once and read by both
   passes of a two-pass parse. */
struct LzParser::MatchCache {
  uint32_t begin = 0;
  std::vector<uint32_t> first; /* index in matches of position begin + i; one extra at the end */
  std::vector<uint32_t> shortDistance;
  std::vector<MatchCandidate> matches;
};

/* Prices for the stretch from a position on, taken from the first pass's
   tokens there, so the second pass prices each area by its own statistics. */
struct LzParser::PriceStep {
  uint32_t from;
  PriceModel prices;
};

uint32_t LzParser::parseOptimal(uint32_t begin, uint32_t end, uint32_t stopAt,
                                MatchHistory* history, std::vector<Token>* out) {
  const uint32_t kMinTwoPass = 1u << 16;
  if (!settings_.twoPass || stopAt - begin < kMinTwoPass)
    return runOptimal(begin, end, stopAt, history, out, nullptr, nullptr);
  /* Matches never pass the slice here, so the finder is done with it at once. */
  MatchCache cache;
  cache.begin = begin;
  MatchCandidate found[kMaxMatch + 8];
  for (uint32_t p = begin; p < stopAt; p++) {
    uint32_t sd;
    uint32_t n = trees_->findAndInsert(p, clampLimit(p, stopAt), found, &sd);
    cache.first.push_back((uint32_t)cache.matches.size());
    cache.shortDistance.push_back(sd);
    cache.matches.insert(cache.matches.end(), found, found + n);
  }
  cache.first.push_back((uint32_t)cache.matches.size());
  indexed_ = stopAt;

  /* first pass with the running prices; its statistics are then put back */
  PriceModel savedPrices = prices_;
  SymbolCounts savedRecent = recent_;
  uint32_t savedSince = sinceUpdate_;
  MatchHistory trial = *history;
  std::vector<Token> firstPass;
  runOptimal(begin, stopAt, stopAt, &trial, &firstPass, &cache, nullptr);
  prices_ = savedPrices;
  recent_ = savedRecent;
  sinceUpdate_ = savedSince;

  /* the second pass prices each block the first pass's tokens split into
     by that block's own statistics, as its codes will be built */
  std::vector<PriceStep> steps;
  std::vector<size_t> starts = splitBlocks(firstPass, 9);
  uint32_t pos = begin;
  for (size_t b = 0; b < starts.size(); b++) {
    size_t from = starts[b], to = b + 1 < starts.size() ? starts[b + 1] : firstPass.size();
    PriceStep step;
    step.from = pos;
    SymbolCounts counts;
    counts.addAll(firstPass.data() + from, to - from);
    step.prices.fromCounts(counts);
    steps.push_back(step);
    for (size_t j = from; j < to; j++) pos += firstPass[j].length;
  }
  return runOptimal(begin, stopAt, stopAt, history, out, &cache, &steps);
}

uint32_t LzParser::runOptimal(uint32_t begin, uint32_t end, uint32_t stopAt, MatchHistory* history,
                              std::vector<Token>* out, const MatchCache* cache,
                              const std::vector<PriceStep>* steps) {
  BinaryTreeFinder& f = *trees_;
  std::vector<Node>& nodes = nodes_;
  uint32_t* const price = nodePrice_.data();
  /* A node's match history follows from the node its best path comes from,
     which is final by the time the node is reached. */
  auto settle = [&](Node& n) {
    n.history = nodes[n.from].history;
    if (n.led) n.history.push(n.lead[0].length, n.lead[0].distance);
    if (n.token.kind != kTokLiteral) n.history.push(n.token.length, n.token.distance);
  };
  MatchCandidate found[kMaxMatch + 8];
  std::vector<Token> path;
  uint32_t p0 = begin;
  size_t step = 0;
  while (p0 < stopAt) {
    if (steps && step < steps->size()) {
      while (step + 1 < steps->size() && (*steps)[step + 1].from <= p0) step++;
      prices_ = (*steps)[step].prices;
    }
    price[0] = 0;
    nodes[0].history = *history;
    uint32_t reach = 0;  /* furthest node with a price */
    uint32_t opened = 0; /* nodes up to here are initialised */
    uint32_t cur = 0;    /* positions of this run searched so far */
    for (; cur < kHorizon; cur++) {
      if (cur == reach && cur > 0) break; /* every path passes here */
      uint32_t p = p0 + cur;
      if (p >= end) break;
      uint32_t upto = cur + clampLimit(p, end);
      for (; opened < upto; opened++) price[opened + 1] = kInfinite;
      uint32_t limit = clampLimit(p, end);
      uint32_t sd, n;
      const MatchCandidate* matches = found;
      if (cache) {
        uint32_t i = p - cache->begin;
        matches = cache->matches.data() + cache->first[i];
        n = cache->first[i + 1] - cache->first[i];
        sd = cache->shortDistance[i];
      } else {
        n = f.findAndInsert(p, limit, found, &sd);
        indexed_ = p + 1;
      }
      Node& here = nodes[cur];
      if (cur > 0) settle(here);
      const uint32_t base = price[cur];
      const MatchHistory& h = here.history;
      auto relax = [&](uint32_t len, uint32_t cost, const Token& t) {
        if (base + cost < price[cur + len]) {
          Node& to = nodes[cur + len];
          if (cur + len > reach) reach = cur + len;
          price[cur + len] = base + cost;
          to.from = cur;
          to.token = t;
          to.led = 0;
        }
      };
      /* Every length from..to of one distance, costing table[l - from] +
         extra. Each length has a node of its own, so lengths four at a time
         that cannot beat their nodes are passed over together; the others
         are relaxed one by one, in order. */
      auto relaxSpan = [&](uint32_t from, uint32_t to, const uint32_t* table, uint32_t extra,
                           uint32_t d, uint8_t kind, uint8_t value) {
        uint32_t l = from;
#if defined(__SSE2__)
        /* compares without sign: both sides moved by the sign bit */
        const __m128i bias = _mm_set1_epi32((int)0x80000000u);
        const __m128i add = _mm_set1_epi32((int)(base + extra));
        for (; l + 3 <= to; l += 4) {
          __m128i c = _mm_add_epi32(_mm_loadu_si128((const __m128i*)(table + (l - from))), add);
          __m128i old = _mm_loadu_si128((const __m128i*)(price + cur + l));
          if (!_mm_movemask_epi8(_mm_cmplt_epi32(_mm_xor_si128(c, bias), _mm_xor_si128(old, bias))))
            continue;
          for (uint32_t i = l; i < l + 4; i++)
            relax(i, table[i - from] + extra, Token{d, (uint16_t)i, kind, value});
        }
#endif
        for (; l <= to; l++) relax(l, table[l - from] + extra, Token{d, (uint16_t)l, kind, value});
      };
      /* A match, one literal (or two, where one does not do), then the
         match's distance again (the newest history slot, or the whole match
         repeated): the cheapest path to the literals' end may come another
         way and lose that distance. */
      auto relaxLed = [&](const Token& m, uint32_t cost) {
        uint32_t q = p + m.length, d = m.distance;
        uint32_t lead = base + cost;
        for (uint32_t lits = 1; lits <= kLeadLiterals; lits++) {
          uint32_t r = q + lits;
          if (r + 2 > end) return;
          lead += prices_.literal(data_[r - 1]);
          uint32_t rlen = commonLength(data_ + r, data_ + r - d, clampLimit(r, end));
          if (rlen > maxHistoryLength(d)) rlen = maxHistoryLength(d);
          if (rlen < minHistoryLength(d)) continue;
          auto offer = [&](uint32_t at, uint32_t cost, const Token& t) {
            for (; opened < at; opened++) price[opened + 1] = kInfinite;
            if (cost < price[at]) {
              Node& to = nodes[at];
              if (at > reach) reach = at;
              price[at] = cost;
              to.from = cur;
              to.token = t;
              to.led = (uint8_t)(1 + lits);
              to.lead[0] = m;
              for (uint32_t i = 0; i < lits; i++) to.lead[1 + i] = Token{0, 1, kTokLiteral, data_[q + i]};
            }
          };
          offer(cur + m.length + lits + rlen, lead + prices_.history(0, rlen, d), Token{d, (uint16_t)rlen, kTokHistory, 0});
          if (rlen >= m.length)
            offer(cur + 2 * m.length + lits, lead + prices_.last(), Token{d, m.length, kTokLast, 0});
          return;
        }
      };
      relax(1, prices_.literal(data_[p]), Token{0, 1, kTokLiteral, data_[p]});
      if (limit < 2) continue;

      uint32_t longest = 0;
      Token longestToken{};
      for (uint32_t k = 0; k < 4; k++) {
        uint32_t d = h.slot(k);
        if (d == 0 || d > p) continue;
        bool seen = false;
        for (uint32_t j = 0; j < k; j++) seen |= h.slot(j) == d;
        if (seen) continue;
        uint32_t len = commonLength(data_ + p, data_ + p - d, limit);
        if (k == 0 && h.lastLength >= 2 && len >= h.lastLength)
          relax(h.lastLength, prices_.last(), Token{d, (uint16_t)h.lastLength, kTokLast, 0});
        if (len > maxHistoryLength(d)) len = maxHistoryLength(d);
        /* history(k, l, d) = the slot's symbol + repeatLength[l - minHistoryLength(d)] */
        relaxSpan(minHistoryLength(d), len, prices_.repeatLength, prices_.price[kSymHistory + k], d,
                  kTokHistory, (uint8_t)k);
        if (len >= minHistoryLength(d))
          relaxLed(Token{d, (uint16_t)len, kTokHistory, (uint8_t)k}, prices_.history(k, len, d));
        if (len > longest) {
          longest = len;
          longestToken = Token{d, (uint16_t)len, kTokHistory, (uint8_t)k};
        }
      }
      if (sd) relax(2, prices_.shortMatch(sd), Token{sd, 2, kTokShort, 0});
      uint32_t covered = 2;
      for (uint32_t i = 0; i < n; i++) {
        uint32_t d = matches[i].distance;
        uint32_t len = matches[i].length < maxMatchLength(d) ? matches[i].length : maxMatchLength(d);
        bool isHistory = false;
        for (uint32_t k = 0; k < 4; k++) isHistory |= h.slot(k) == d;
        uint32_t from = covered + 1 > minMatchLength(d) ? covered + 1 : minMatchLength(d);
        if (!isHistory) {
          const uint32_t dp = prices_.distance(d);
          relaxSpan(from, len, prices_.matchLength + (from - minMatchLength(d)), dp, d, kTokMatch, 0);
          if (len >= from) relaxLed(Token{d, (uint16_t)len, kTokMatch, 0}, prices_.matchAt(len, d, dp));
        }
        if (len > covered) covered = len;
        if (len > longest && !isHistory && len >= minMatchLength(d)) {
          longest = len;
          longestToken = Token{d, (uint16_t)len, kTokMatch, 0};
        }
      }
      if (longest >= settings_.niceLength) {
        /* a long match ends the run: take it from here */
        Node& to = nodes[cur + longest];
        price[cur + longest] = base;
        to.from = cur;
        to.token = longestToken;
        to.led = 0;
        reach = cur + longest;
        cur++;
        break;
      }
    }
    /* the run ends at the furthest node; index the positions it covers */
    uint32_t endAt = reach;
    if (!cache) {
      for (uint32_t q = p0 + cur; q < p0 + endAt; q++) f.skip(q);
      indexed_ = p0 + endAt;
    }
    path.clear();
    for (uint32_t j = endAt; j > 0; j = nodes[j].from) {
      path.push_back(nodes[j].token);
      for (uint32_t i = nodes[j].led; i-- > 0;) path.push_back(nodes[j].lead[i]);
    }
    for (size_t i = path.size(); i-- > 0;) out->push_back(path[i]);
    if (steps) {
      recent_.addAll(out->data() + out->size() - path.size(), path.size());
    } else {
      noteTokens(out->data() + out->size() - path.size(), path.size());
    }
    settle(nodes[endAt]);
    *history = nodes[endAt].history;
    p0 += endAt;
  }
  return p0;
}
