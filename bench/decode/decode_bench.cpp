/*
 * decode_bench.cpp - output MB/s of unpackPayload (fast and plain loop) on
 * the sample package, whole and by kind of content, beside zlib's inflate
 * and libdeflate's of the same bytes compressed by zlib at level 9, all in
 * one run. Builds natively and for 32-bit Windows (run under Wine; there
 * without libdeflate), so the engine is measured as the stub runs it.
 *
 *   decode_bench [--corpus DIR] [--level N] [--rounds N] [--min-ms N] [--only DECODER]
 *
 * The image is every regular file below DIR, in sorted path order, one after
 * another: the content the packer puts into a package. The kinds are the
 * same files picked by extension. Every decoder runs once per round, in turn,
 * for at least --min-ms (repeating the decode); the figure is the median
 * over the rounds, so a load change on the machine falls on all decoders
 * alike. MB = 10^6 bytes of output.
 *
 * Like for like: each decode is one call from compressed bytes in memory to
 * an output buffer in memory that is already mapped, with what the call
 * itself sets up and tears down counted. unpackPayload starts from a cleared
 * record and a window of zeros: its 1 MiB window is allocated by the first
 * call and kept, and each later call clears the part the call before wrote
 * (the stub's one call pays the fresh window's pages instead, shown apart);
 * zlib's uncompress allocates and frees its state and 32 KiB window and
 * computes the Adler-32 of the output; libdeflate's decompressor is
 * allocated once for the whole run (it needs nothing per call). The engine
 * reads its own format (descrambling included), the peers the same image
 * compressed by zlib. The fixed cost of a call shows on its own as the time
 * of an image of 0 bytes, with three of its parts (the window's clear after
 * a call that wrote all of it, the clearing of the engine's record, the
 * first block header) timed apart,
 * and the column "fixed%" gives its share of the fast loop's time on each
 * row.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef ZELVO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "package/format.h"
#include "package/progress_meter.h"
#include "packer/lib/compressor.h"
#include "unpack/engine.h"
#include "unpack/unpacker.h"

namespace {

struct Sample {
  std::string name;
  std::vector<const char*> extensions; /* empty: every file */
  std::vector<uint8_t> image;
  CompressOptions options;
  std::vector<uint8_t> payload; /* scrambled */
  std::vector<uint8_t> zlibStream;
};

std::string lowerExtension(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  for (char& ch : e) ch = (char)tolower((unsigned char)ch);
  return e;
}

bool takes(const Sample& s, const std::filesystem::path& p) {
  if (s.extensions.empty()) return true;
  std::string e = lowerExtension(p);
  for (const char* x : s.extensions)
    if (e == x) return true;
  return false;
}

std::vector<std::filesystem::path> listFiles(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

void addFile(Sample* s, const std::filesystem::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  s->options.files.push_back({(uint32_t)s->image.size(), (uint32_t)bytes.size()});
  s->image.insert(s->image.end(), bytes.begin(), bytes.end());
}

bool prepare(Sample* s, int level) {
  s->options.level = level;
  std::string err;
  if (!compressImage(s->image.data(), (uint32_t)s->image.size(), s->options, &s->payload, &err)) {
    fprintf(stderr, "decode_bench: compressing %s failed: %s\n", s->name.c_str(), err.c_str());
    return false;
  }
  scrambleStream(s->payload.data(), s->payload.size());
  uLongf zsize = compressBound((uLong)s->image.size());
  s->zlibStream.resize(zsize);
  compress2(s->zlibStream.data(), &zsize, s->image.data(), (uLong)s->image.size(), 9);
  s->zlibStream.resize(zsize);
  return true;
}

enum Decoder { kFast, kPlain, kZlib, kLibdeflate, kDecoders };
const char* const decoderNames[kDecoders] = {"engine fast", "engine plain", "zlib", "libdeflate"};

#ifdef ZELVO_HAVE_LIBDEFLATE
libdeflate_decompressor* deflater;
#endif

/* One decode of s into out; false when the decoder is not in this build or
   failed. */
bool decodeOnce(Decoder d, const Sample& s, std::vector<uint8_t>* out) {
  uint8_t* o = out->data();
  size_t size = s.image.size();
  if (d == kFast || d == kPlain) {
    unpackUseFastLoop(d == kFast);
    ProgressMeter meter;
    initProgressMeter(&meter, (uint32_t)size, NULL);
    currentMeter = &meter;
    unpackPayload(s.payload.data(), s.payload.data() + s.payload.size(), o, o + size);
    currentMeter = NULL;
    unpackUseFastLoop(1);
    return true;
  }
  if (d == kZlib) {
    uLongf got = (uLongf)size;
    return uncompress(o, &got, s.zlibStream.data(), (uLong)s.zlibStream.size()) == Z_OK && got == size;
  }
#ifdef ZELVO_HAVE_LIBDEFLATE
  size_t got = 0;
  return libdeflate_zlib_decompress(deflater, s.zlibStream.data(), s.zlibStream.size(), o, size, &got) ==
             LIBDEFLATE_SUCCESS &&
         got == size;
#else
  return false;
#endif
}

/* Microseconds per call of once(), repeated for a stretch of at least
   minMs. */
template <typename Once>
double microsPerCall(double minMs, Once once) {
  auto start = std::chrono::steady_clock::now();
  size_t runs = 0;
  double ms = 0;
  do {
    once();
    runs++;
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  } while (ms < minMs);
  return ms * 1e3 / (double)runs;
}

double microsPerRun(Decoder d, const Sample& s, std::vector<uint8_t>* out, double minMs) {
  return microsPerCall(minMs, [&] { decodeOnce(d, s, out); });
}

/* Allocating a block of the window's size with calloc, writing one byte in
   each 4 KiB page of it and freeing it: what a fresh window costs a run
   whose output reaches every page (shorter images touch fewer), as in the
   stub's one run; later runs in a process keep the window. */
double microsPerTouchedWindow(double minMs) {
  return microsPerCall(minMs, [] {
    volatile uint8_t* w = (volatile uint8_t*)calloc(1, kWindowSize);
    if (!w) return;
    for (uint32_t i = 0; i < kWindowSize; i += 4096) w[i] = 1;
    free((void*)w);
  });
}

/* Three parts of the engine's fixed cost, each on its own: the kept
   window's clear after a call that wrote all of it (a call that follows a
   shorter image clears less), the clearing of the engine's
   record, and the first block header of the empty image's stream (after
   its first fill). What is left of the fixed cost is the rest of the run's
   set-up and end. */
enum { kWindowBlock, kRecordClear, kFirstHeader, kFixedParts };
void microsPerFixedPart(const Sample& empty, double minMs, std::vector<double>* parts) {
  static uint8_t* window = (uint8_t*)calloc(1, kWindowSize);
  parts[kWindowBlock].push_back(microsPerCall(minMs, [] {
    if (!window) return;
    memset(window, 0, kWindowSize);
    __asm__ volatile("" : : "r"(window) : "memory"); /* the clear must happen */
  }));
  parts[kRecordClear].push_back(microsPerCall(minMs, [] { clearUnpacker(); }));
  parts[kFirstHeader].push_back(microsPerCall(minMs, [&] {
    unpacker.source.sourcePos = empty.payload.data();
    unpacker.source.sourceEnd = empty.payload.data() + empty.payload.size();
    unpacker.source.key = PackageSeed;
    refillInput(1);
    readBlockHeader();
  }));
}

/* MB/s of one timed stretch of at least minMs. */
double timeDecoder(Decoder d, const Sample& s, std::vector<uint8_t>* out, double minMs) {
  return (double)s.image.size() / microsPerRun(d, s, out, minMs);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = getenv("ZELVO_CORPUS") ? getenv("ZELVO_CORPUS") : ZELVO_DEFAULT_CORPUS;
  int level = CompressOptions().level, rounds = 9;
  double minMs = 150;
  std::string only;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--corpus") && i + 1 < argc) dir = argv[++i];
    else if (!strcmp(argv[i], "--level") && i + 1 < argc) level = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--min-ms") && i + 1 < argc) minMs = atof(argv[++i]);
    else if (!strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i]; /* e.g. for a profiler */
    else {
      fprintf(stderr, "usage: decode_bench [--corpus DIR] [--level N] [--rounds N] [--min-ms N]"
                      " [--only fast|plain|zlib|libdeflate]\n");
      return 2;
    }
  }
  std::vector<Sample> samples = {
      {"whole package", {}, {}, {}, {}, {}},
      {"binaries", {".exe", ".dll", ".ocx", ".tlb", ".nls", ".acm"}, {}, {}, {}, {}},
      {"text", {".txt", ".htm", ".inf", ".ini", ".log"}, {}, {}, {}, {}},
      {"WAV", {".wav"}, {}, {}, {}, {}},
      {"bitmaps", {".bmp"}, {}, {}, {}, {}},
  };
  std::vector<std::filesystem::path> files = listFiles(dir);
  if (files.empty()) {
    fprintf(stderr, "decode_bench: no files below %s (set ZELVO_CORPUS or --corpus)\n", dir.c_str());
    return 1;
  }
  for (Sample& s : samples)
    for (const auto& f : files)
      if (takes(s, f)) addFile(&s, f);
  samples.erase(std::remove_if(samples.begin(), samples.end(), [](const Sample& s) { return s.image.empty(); }),
                samples.end());
  for (Sample& s : samples)
    if (!prepare(&s, level)) return 1;
  /* The fixed cost of a run: an image of no bytes. */
  Sample empty = {"empty image", {}, {}, {}, {}, {}};
  if (!prepare(&empty, level)) return 1;
#ifdef ZELVO_HAVE_LIBDEFLATE
  deflater = libdeflate_alloc_decompressor();
#endif

  /* Every decoder must give the image back before it is timed. */
  std::vector<bool> present(kDecoders);
  std::vector<uint8_t> out;
  const char* const shortNames[kDecoders] = {"fast", "plain", "zlib", "libdeflate"};
  std::vector<const Sample*> checked = {&empty};
  for (const Sample& s : samples) checked.push_back(&s);
  for (int d = 0; d < kDecoders; d++) {
    present[d] = only.empty() || only == shortNames[d];
    if (!present[d]) continue;
    for (const Sample* s : checked) {
      out.assign(s->image.size(), 0);
      bool ok = decodeOnce((Decoder)d, *s, &out);
      if (!ok && d == kLibdeflate) {
        present[d] = false;
        break;
      }
      if (!ok || out != s->image) {
        fprintf(stderr, "decode_bench: %s gives a wrong image for %s\n", decoderNames[d], s->name.c_str());
        return 1;
      }
    }
  }

  std::vector<std::vector<std::vector<double>>> rates(
      samples.size(), std::vector<std::vector<double>>(kDecoders));
  std::vector<std::vector<double>> emptyMicros(kDecoders);
  std::vector<double> touchMicros, partMicros[kFixedParts];
  for (int r = 0; r < rounds; r++) {
    touchMicros.push_back(microsPerTouchedWindow(minMs / 4));
    if (present[kFast]) microsPerFixedPart(empty, minMs / 8, partMicros);
    for (int d = 0; d < kDecoders; d++)
      if (present[d]) emptyMicros[d].push_back(microsPerRun((Decoder)d, empty, &out, minMs / 4));
    for (size_t i = 0; i < samples.size(); i++) {
      out.assign(samples[i].image.size(), 0);
      for (int d = 0; d < kDecoders; d++)
        if (present[d]) rates[i][d].push_back(timeDecoder((Decoder)d, samples[i], &out, minMs));
    }
  }

  printf("decode_bench: %s, %zu-bit build, engine level %d, zlib level 9; medians of %d rounds of >= %.0f ms;"
         " MB/s of output (10^6 bytes)\n",
         dir.c_str(), sizeof(void*) * 8, level, rounds, minMs);
  printf("engine memory: %u bytes of window from the heap, %zu bytes of static state\n", (unsigned)kWindowSize,
         sizeof(Unpacker));
  printf("per call: engine 1 MiB window kept from the first call on (the part the call before wrote cleared), zlib state and window allocated and freed plus"
         " Adler-32, libdeflate decompressor allocated once per process\n");
  printf("%-14s %11s %7s %7s %8s %8s %8s %8s %9s %9s %6s\n", "content", "bytes", "engine%", "zlib%", "fast",
         "plain", "zlib", "libdefl", "fast/zlib", "fast/ldfl", "fixed%");
  double fixedFast = present[kFast] ? median(emptyMicros[kFast]) : 0;
  for (size_t i = 0; i < samples.size(); i++) {
    const Sample& s = samples[i];
    double m[kDecoders] = {0, 0, 0, 0};
    for (int d = 0; d < kDecoders; d++)
      if (present[d]) m[d] = median(rates[i][d]);
    if (!present[kFast] || !present[kZlib]) {
      for (int d = 0; d < kDecoders; d++)
        if (present[d]) printf("%-14s %s: %.1f MB/s\n", s.name.c_str(), decoderNames[d], m[d]);
      continue;
    }
    printf("%-14s %11zu %6.1f%% %6.1f%% %8.1f %8.1f %8.1f ", s.name.c_str(), s.image.size(),
           100.0 * s.payload.size() / s.image.size(), 100.0 * s.zlibStream.size() / s.image.size(), m[kFast],
           m[kPlain], m[kZlib]);
    if (present[kLibdeflate]) printf("%8.1f %9.2f %9.2f", m[kLibdeflate], m[kFast] / m[kZlib], m[kFast] / m[kLibdeflate]);
    else printf("%8s %9.2f %9s", "-", m[kFast] / m[kZlib], "-");
    /* fast loop's microseconds per run: bytes / (MB/s) */
    printf(" %5.1f%%\n", 100.0 * fixedFast * m[kFast] / (double)s.image.size());
  }
  printf("fixed cost per call (an image of 0 bytes), us:");
  for (int d = 0; d < kDecoders; d++)
    if (present[d]) printf(" %s %.1f", shortNames[d], median(emptyMicros[d]));
  if (present[kFast])
    printf("\nof it the kept window's clear after a call that wrote all of it %.1f us, clearing its record"
           " %.1f us, its first header %.1f us",
           median(partMicros[kWindowBlock]), median(partMicros[kRecordClear]), median(partMicros[kFirstHeader]));
  printf("\nwindow pages: calloc of %u bytes, every 4 KiB page written once, free: %.1f us"
         " (what the stub's one run pays on top for an image of 1 MiB or more, in part for a shorter one)\n",
         (unsigned)kWindowSize, median(touchMicros));
  return 0;
}
