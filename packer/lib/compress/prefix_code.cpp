/*
 * prefix_code.cpp - length-limited code lengths.
 *
 * Plain Huffman first; when its longest code passes the limit,
 * package-merge: each level holds the leaves merged with the packages
 * (pairs) of the level below, sorted by weight. The first 2k - 2 items of
 * the top level select the code: every time a leaf is reached through them
 * its symbol's length grows by one.
 */
#include "packer/lib/compress/prefix_code.h"

#include <algorithm>
#include <vector>

namespace {

struct Item {
  uint64_t weight;
  int32_t symbol; /* >= 0: a leaf; -1: a package of items 2p, 2p+1 of the level below */
  uint32_t pair;
};

void countLeaves(const std::vector<std::vector<Item>>& levels, int level, uint32_t index,
                 uint8_t* lengths) {
  /* Iterative over the levels: a package at level l covers two items of l-1. */
  std::vector<std::pair<int, uint32_t>> stack{{level, index}};
  while (!stack.empty()) {
    auto [l, i] = stack.back();
    stack.pop_back();
    const Item& it = levels[l][i];
    if (it.symbol >= 0) {
      lengths[it.symbol]++;
    } else {
      stack.push_back({l - 1, 2 * it.pair});
      stack.push_back({l - 1, 2 * it.pair + 1});
    }
  }
}

/* Plain Huffman over leaves sorted by weight (two queues: leaves and
   merged nodes, both in increasing weight). Returns the longest length. */
uint32_t huffmanLengths(const std::vector<Item>& leaves, uint8_t* lengths) {
  size_t n = leaves.size();
  std::vector<uint64_t> weight(2 * n);
  std::vector<uint32_t> parent(2 * n, 0);
  for (size_t i = 0; i < n; i++) weight[i] = leaves[i].weight;
  size_t nextLeaf = 0, nextNode = n, made = n;
  auto take = [&]() {
    if (nextLeaf < n && (nextNode >= made || weight[nextLeaf] <= weight[nextNode])) return nextLeaf++;
    return nextNode++;
  };
  while (made < 2 * n - 1) {
    size_t a = take(), b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = (uint32_t)made;
    made++;
  }
  /* depths from the root down: parents always have higher indices */
  std::vector<uint32_t> depth(2 * n - 1, 0);
  uint32_t longest = 0;
  for (size_t i = 2 * n - 1; i-- > 0;) {
    if (i != 2 * n - 2) depth[i] = depth[parent[i]] + 1;
    if (i < n) {
      lengths[leaves[i].symbol] = (uint8_t)(depth[i] > 255 ? 255 : depth[i]);
      if (depth[i] > longest) longest = depth[i];
    }
  }
  return longest;
}

}  // namespace

void buildCodeLengths(const uint32_t* counts, uint32_t n, uint32_t maxBits, uint8_t* lengths) {
  std::vector<Item> leaves;
  for (uint32_t i = 0; i < n; i++) {
    lengths[i] = 0;
    if (counts[i]) leaves.push_back({counts[i], (int32_t)i, 0});
  }
  if (leaves.empty()) return;
  if (leaves.size() == 1) {
    lengths[leaves[0].symbol] = 1;
    return;
  }
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const Item& a, const Item& b) { return a.weight < b.weight; });
  /* Most tables fit the limit as they are; package-merge only when not. */
  if (huffmanLengths(leaves, lengths) <= maxBits) return;
  for (const Item& leaf : leaves) lengths[leaf.symbol] = 0;
  std::vector<std::vector<Item>> levels;
  levels.push_back(leaves);
  for (uint32_t l = 1; l < maxBits; l++) {
    const std::vector<Item>& below = levels.back();
    std::vector<Item> merged;
    merged.reserve(leaves.size() + below.size() / 2);
    size_t a = 0, p = 0, packages = below.size() / 2;
    while (a < leaves.size() || p < packages) {
      uint64_t pw = p < packages ? below[2 * p].weight + below[2 * p + 1].weight : 0;
      /* a leaf goes first on equal weight, which keeps lengths short for it */
      if (p >= packages || (a < leaves.size() && leaves[a].weight <= pw)) {
        merged.push_back(leaves[a++]);
      } else {
        merged.push_back({pw, -1, (uint32_t)p++});
      }
    }
    levels.push_back(std::move(merged));
  }
  size_t take = 2 * leaves.size() - 2;
  for (size_t i = 0; i < take; i++) countLeaves(levels, (int)levels.size() - 1, (uint32_t)i, lengths);
}

void buildCanonicalCodes(const uint8_t* lengths, uint32_t n, uint32_t* codes) {
  uint32_t count[16] = {0}, next[16] = {0};
  for (uint32_t i = 0; i < n; i++) count[lengths[i] & 15]++;
  count[0] = 0;
  uint32_t code = 0;
  for (int l = 1; l < 16; l++) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (uint32_t i = 0; i < n; i++) codes[i] = lengths[i] ? next[lengths[i]]++ : 0;
}

uint64_t codedBits(const uint32_t* counts, const uint8_t* lengths, uint32_t n) {
  uint64_t bits = 0;
  for (uint32_t i = 0; i < n; i++) bits += (uint64_t)counts[i] * lengths[i];
  return bits;
}
