/*
 * decode_bench.cpp - output MB/s of unpackPayload (fast and plain loop) on
 * the sample package, beside zlib's inflate of the same image compressed at
 * level 9, measured in the same run; prints the ratios at the end.
 *
 *   decode_bench [--corpus DIR] [--level N] [benchmark flags]
 *
 * The image is every regular file below DIR, in sorted path order, one after
 * another: the content the packer puts into a package. DIR defaults to
 * $ZELVO_CORPUS, then to the build tree's corpus.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "package/progress_meter.h"
#include "packer/lib/compressor.h"
#include "unpack/engine.h"
#include "unpack/unpacker.h"

namespace {

std::vector<uint8_t> image;
std::vector<uint8_t> payload;  /* scrambled */
std::vector<uint8_t> zlibStream;
std::vector<uint8_t> output;

bool loadCorpus(const std::string& dir, std::vector<FileSpan>* spans) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec || files.empty()) return false;
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    spans->push_back({(uint32_t)image.size(), (uint32_t)bytes.size()});
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  return true;
}

void unpackOnce() {
  ProgressMeter meter;
  initProgressMeter(&meter, (uint32_t)output.size(), NULL);
  currentMeter = &meter;
  unpackPayload(payload.data(), payload.data() + payload.size(), output.data(),
                output.data() + output.size());
  currentMeter = NULL;
}

void BM_EngineFast(benchmark::State& state) {
  unpackUseFastLoop(1);
  for (auto _ : state) {
    unpackOnce();
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.size());
}

void BM_EnginePlain(benchmark::State& state) {
  unpackUseFastLoop(0);
  for (auto _ : state) {
    unpackOnce();
    benchmark::DoNotOptimize(output.data());
  }
  unpackUseFastLoop(1);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  for (auto _ : state) {
    uLongf size = (uLongf)output.size();
    if (uncompress(output.data(), &size, zlibStream.data(), (uLong)zlibStream.size()) != Z_OK ||
        size != image.size())
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.size());
}

/* Prints as usual and keeps each benchmark's bytes per second: the median
   when there are repetitions, else the one run. */
struct RatioReporter : benchmark::ConsoleReporter {
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) rates[r.run_name.function_name] = it->second;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        rates[r.run_name.function_name] = it->second;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = getenv("ZELVO_CORPUS") ? getenv("ZELVO_CORPUS") : ZELVO_DEFAULT_CORPUS;
  int level = CompressOptions().level;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--corpus") && i + 1 < argc) dir = argv[++i];
    else if (!strcmp(argv[i], "--level") && i + 1 < argc) level = atoi(argv[++i]);
    else rest.push_back(argv[i]);
  }
  CompressOptions options;
  options.level = level;
  if (!loadCorpus(dir, &options.files)) {
    fprintf(stderr, "decode_bench: no files below %s (set ZELVO_CORPUS or --corpus)\n", dir.c_str());
    return 1;
  }
  std::string err;
  if (!compressImage(image.data(), (uint32_t)image.size(), options, &payload, &err)) {
    fprintf(stderr, "decode_bench: compressing failed: %s\n", err.c_str());
    return 1;
  }
  scrambleStream(payload.data(), payload.size());
  uLongf zsize = compressBound((uLong)image.size());
  zlibStream.resize(zsize);
  compress2(zlibStream.data(), &zsize, image.data(), (uLong)image.size(), 9);
  zlibStream.resize(zsize);

  output.assign(image.size(), 0);
  unpackOnce();
  if (output != image) {
    fprintf(stderr, "decode_bench: the engine's output differs from the image\n");
    return 1;
  }
  printf("image %zu bytes from %zu files; engine payload %zu bytes (level %d, %.1f %%), zlib -9 %zu bytes (%.1f %%)\n",
         image.size(), options.files.size(), payload.size(), level, 100.0 * payload.size() / image.size(),
         zlibStream.size(), 100.0 * zlibStream.size() / image.size());
  printf("engine memory: %u bytes of window from the heap, %zu bytes of static state\n",
         (unsigned)kWindowSize, sizeof(Unpacker));

  int n = (int)rest.size();
  benchmark::Initialize(&n, rest.data());
  benchmark::RegisterBenchmark("engine_fast", BM_EngineFast)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("engine_plain", BM_EnginePlain)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("zlib_inflate", BM_ZlibInflate)->Unit(benchmark::kMillisecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double zlib = reporter.rates["zlib_inflate"];
  if (zlib > 0) {
    for (const char* name : {"engine_fast", "engine_plain"})
      printf("%s: %.0f MB/s, %.2f x zlib inflate (%.0f MB/s)\n", name, reporter.rates[name] / 1e6,
             reporter.rates[name] / zlib, zlib / 1e6);
  }
  return 0;
}
