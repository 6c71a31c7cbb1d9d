/*
 * compress_bench.cpp - the encoder on a folder of files (one image, one file
 * span per file), level by level, beside zlib at level 9 measured in the
 * same run. Every stream is decoded by the engine and compared.
 *
 *   compress_bench FOLDER [-T THREADS] [LEVEL...]
 *
 * THREADS 0 (the default) is one per logical core.
 */
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "package/progress_meter.h"
#include "packer/lib/compressor.h"
#include "unpack/unpacker.h"

namespace fs = std::filesystem;

// Joins every regular file below a folder into one in-memory image with an offset and length span
// per file, then compresses it with zlib and once per requested level. The zlib run comes first
// because its size and time are the reference figures in each level's row. Each level's stream is
// scrambled, unpacked again and compared with the image, so its figures carry a verdict. A
// compression error ends the run at once, while a mismatch is counted and the remaining levels
// still run.
static double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: compress_bench FOLDER [-T THREADS] [LEVEL...]\n");
    return 2;
  }
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(argv[1]))
    if (e.is_regular_file()) paths.push_back(e.path());
  // Directory iteration has no specified order; sorting keeps the image, and so the sizes, the
  // same from run to run.
  std::sort(paths.begin(), paths.end());
  std::vector<uint8_t> image;
  CompressOptions options;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The offset is read before the append below, so spans touch without gaps: files of 3 and 5
    // bytes give {0, 3} and {3, 5}.
    options.files.push_back({(uint32_t)image.size(), (uint32_t)d.size()});
    image.insert(image.end(), d.begin(), d.end());
  }
  std::vector<int> levels;
  for (int i = 2; i < argc; i++) {
    if (std::string(argv[i]) == "-T" && i + 1 < argc)
      options.threads = (unsigned)atoi(argv[++i]);
    else
      levels.push_back(atoi(argv[i]));
  }
  if (levels.empty()) levels = {1, 6, 9};
  printf("%zu files, %zu bytes, threads %u\n", paths.size(), image.size(), options.threads);

  auto t0 = std::chrono::steady_clock::now();
  // zsize goes into compress2 as the buffer's capacity and comes back as the stream's length; z
  // itself keeps the larger bound.
  uLongf zsize = compressBound(image.size());
  std::vector<uint8_t> z(zsize);
  compress2(z.data(), &zsize, image.data(), image.size(), 9);
  auto t1 = std::chrono::steady_clock::now();
  double zs = seconds(t0, t1);
  printf("%-10s %10lu bytes %6.2f %%  %7.2f MB/s\n", "zlib -9", (unsigned long)zsize,
         100.0 * zsize / image.size(), image.size() / 1e6 / zs);

  int failures = 0;
  for (int level : levels) {
    options.level = level;
    std::vector<uint8_t> stream;
    std::string err;
    auto a = std::chrono::steady_clock::now();
    if (!compressImage(image.data(), (uint32_t)image.size(), options, &stream, &err)) {
      fprintf(stderr, "level %d: %s\n", level, err.c_str());
      return 1;
    }
    auto b = std::chrono::steady_clock::now();
    double s = seconds(a, b);
    // Done after the clock has stopped, so the level's speed covers compression alone.
    scrambleStream(stream.data(), stream.size());
    std::vector<uint8_t> out(image.size());
    ProgressMeter meter;
    initProgressMeter(&meter, (uint32_t)image.size(), nullptr);
    currentMeter = &meter;
    auto c = std::chrono::steady_clock::now();
    unpackPayload(stream.data(), stream.data() + stream.size(), out.data(), out.data() + out.size());
    auto d = std::chrono::steady_clock::now();
    bool ok = out == image;
    failures += !ok;
    if (!ok) {
      size_t at = 0;
      while (at < out.size() && out[at] == image[at]) at++;
      printf("first difference at byte %zu\n", at);
    }
    // Both times cover the same image, so zs / s is the speed ratio: zlib at 2 s and a level at 4
    // s print 0.50.
    printf("level %-4d %10zu bytes %6.2f %%  %7.2f MB/s  (%.2f of zlib size, %.2f of its speed)  decode %.1f MB/s %s\n",
           level, stream.size(), 100.0 * stream.size() / image.size(), image.size() / 1e6 / s,
           (double)stream.size() / zsize, zs / s, image.size() / 1e6 / seconds(c, d),
           ok ? "ok" : "MISMATCH");
    fflush(stdout);
  }
  return failures ? 1 : 0;
}
