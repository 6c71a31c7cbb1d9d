/*
 * checksum_bench.cpp - GB/s of the package checksum: crcBlock with its
 * slices (the stub's way), crcBlock with carry-less folding (the packer's,
 * where the processor has it), the byte-at-a-time rule, and zlib's crc32 of
 * the same bytes, all in one run.
 *
 *   checksum_bench [--rounds N] [--min-ms N]
 *
 * Each method runs once per round, in turn, for at least --min-ms over a
 * buffer of random bytes, on a run that stays in the cache (256 KiB) and
 * one that comes from memory (64 MiB); the figure is the median over the
 * rounds. GB = 10^9 bytes.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "package/checksum.h"
#include "package/format.h"
#include "packer/lib/checksum_carryless.h"

namespace {

CrcTable table;
volatile uint32_t sink;

uint32_t bytewise(const uint8_t* p, size_t n, uint32_t r) {
  for (size_t i = 0; i < n; i++) r = table.entries[(r ^ p[i]) & 0xFF] ^ (r >> 8);
  return r;
}

struct Method {
  const char* name;
  std::function<uint32_t(const uint8_t*, size_t)> run;
};

double gbPerSecond(const Method& m, const uint8_t* data, size_t size, double minMs) {
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  uint64_t bytes = 0;
  do {
    sink = m.run(data, size);
    bytes += size;
    elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < minMs);
  return bytes / (elapsed * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  double minMs = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--min-ms")) minMs = atof(argv[i + 1]);
  }
  initCrcTable(&table);
  std::vector<uint8_t> data(64 << 20);
  std::mt19937 random(1);
  for (uint8_t& b : data) b = (uint8_t)random();
  bool carryless = zelvo::carrylessChecksumAvailable();
  std::vector<Method> methods = {
      {"crcBlock, slices", [](const uint8_t* p, size_t n) {
         crcLongRuns = nullptr;
         return crcBlock(&table, p, (uint32_t)n, PackageSeed);
       }},
      {"zlib crc32", [](const uint8_t* p, size_t n) { return (uint32_t)crc32(0, p, (uInt)n); }},
      {"byte at a time", [](const uint8_t* p, size_t n) { return bytewise(p, n, PackageSeed); }},
  };
  if (carryless)
    methods.insert(methods.begin() + 1, {"crcBlock, carry-less", [](const uint8_t* p, size_t n) {
                                           crcLongRuns = zelvo::crcCarryless;
                                           return crcBlock(&table, p, (uint32_t)n, PackageSeed);
                                         }});
  printf("%-22s %12s %12s   (GB/s, median of %d rounds%s)\n", "method", "256 KiB", "64 MiB", rounds,
         carryless ? "" : "; no carry-less multiply here");
  std::vector<std::vector<double>> cached(methods.size()), fromMemory(methods.size());
  for (int r = 0; r < rounds; r++) {
    for (size_t m = 0; m < methods.size(); m++) {
      cached[m].push_back(gbPerSecond(methods[m], data.data() + 5, 256 << 10, minMs / 2));
      fromMemory[m].push_back(gbPerSecond(methods[m], data.data(), data.size(), minMs));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (size_t m = 0; m < methods.size(); m++)
    printf("%-22s %12.2f %12.2f\n", methods[m].name, median(cached[m]), median(fromMemory[m]));
  return 0;
}
