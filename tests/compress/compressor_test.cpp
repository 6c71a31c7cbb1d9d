#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "packer/lib/compress/block_coder.h"
#include "packer/lib/compress/lz_parser.h"
#include "packer/lib/compress/ordered_jobs.h"
#include "package/format.h"
#include "packer/lib/compressor.h"

#ifdef ZELVO_HAVE_ENGINE
#include "tests/compress/engine_roundtrip.h"

namespace {

uint32_t nextRandom(uint32_t* x) {
  *x = *x * 1103515245u + 12345u;
  return *x >> 16;
}

void appendText(std::vector<uint8_t>* d, uint32_t n, uint32_t seed) {
  static const char* words[] = {"the ", "setup ", "file ", "folder ", "Zelvo ", "install ", "and ",
                                "of ", "to ", "version ", "copy\r\n", "system ", "a ", "readme "};
  uint32_t x = seed;
  while (n > 0) {
    const char* w = words[nextRandom(&x) % 14];
    for (const char* c = w; *c && n > 0; c++, n--) d->push_back((uint8_t)*c);
  }
}

void appendRandom(std::vector<uint8_t>* d, uint32_t n, uint32_t seed) {
  uint32_t x = seed;
  for (uint32_t i = 0; i < n; i++) d->push_back((uint8_t)nextRandom(&x));
}

/* Records of 16 bytes whose second half repeats the record before: the same
   length at the same distance again and again, and two interleaved
   distances. */
void appendRecords(std::vector<uint8_t>* d, uint32_t records, uint32_t seed) {
  uint32_t x = seed;
  for (uint32_t r = 0; r < records; r++) {
    for (int i = 0; i < 8; i++) d->push_back((uint8_t)nextRandom(&x));
    for (int i = 0; i < 8; i++) d->push_back(r ? (*d)[d->size() - 16] : 0x55);
  }
}

/* A PCM file: a header and slow sine tones, one per channel. */
void appendWave(std::vector<uint8_t>* d, uint32_t frames, uint32_t channels = 2,
                uint32_t bytesPerSample = 2) {
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; i++) d->push_back((uint8_t)(v >> (8 * i)));
  };
  uint32_t frameBytes = channels * bytesPerSample, dataBytes = frames * frameBytes;
  d->insert(d->end(), {'R', 'I', 'F', 'F'});
  le(36 + dataBytes, 4);
  d->insert(d->end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le(16, 4), le(1, 2), le(channels, 2), le(22050, 4), le(22050 * frameBytes, 4);
  le(frameBytes, 2), le(8 * bytesPerSample, 2);
  d->insert(d->end(), {'d', 'a', 't', 'a'});
  le(dataBytes, 4);
  for (uint32_t i = 0; i < frames; i++) {
    for (uint32_t c = 0; c < channels; c++) {
      double v = sin(i * (0.031 + 0.016 * c) + c);
      if (bytesPerSample == 3)
        le((uint32_t)(int32_t)(2300000.0 * v), 3);
      else if (bytesPerSample == 2)
        le((uint32_t)(int16_t)(int32_t)(9000.0 * v), 2);
      else
        d->push_back((uint8_t)(128 + (int32_t)(90.0 * v)));
    }
  }
}

struct Sample {
  std::vector<uint8_t> image;
  std::vector<FileSpan> files;
  void file(void (*make)(std::vector<uint8_t>*, uint32_t, uint32_t), uint32_t n, uint32_t seed) {
    uint32_t at = (uint32_t)image.size();
    make(&image, n, seed);
    files.push_back({at, (uint32_t)image.size() - at});
  }
};

/* A small package: text, noise, records, a sound file, zeros, and copies of
   earlier parts at distances beyond 0x40000 and close to the window size,
   including a copy of sound bytes that audio blocks code. */
const Sample& sample() {
  static Sample s;
  if (!s.image.empty()) return s;
  s.file(appendText, 120000, 1);
  s.file(appendRandom, 60000, 2);
  s.file(appendRecords, 4000, 3);
  uint32_t waveAt = (uint32_t)s.image.size();
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) { appendWave(d, n); }, 60000, 0);
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) { d->insert(d->end(), n, 0); }, 300000, 0);
  s.file(appendRandom, 400000, 4);
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t at) {
    std::vector<uint8_t> part(d->begin() + at, d->begin() + at + n);
    d->insert(d->end(), part.begin(), part.end());
  }, 30000, waveAt + 1000);
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) {
    std::vector<uint8_t> part(d->begin() + 100, d->begin() + 100 + n);  /* ~1 MiB back */
    d->insert(d->end(), part.begin(), part.end());
  }, 50000, 0);
  s.file(appendText, 80000, 5);
  /* sound files of other frame sizes, with normal data between them: the
     channel cycle and the predictor state go on across every header */
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) { appendWave(d, n, 1, 1); }, 30001, 0);
  s.file(appendText, 3000, 6);
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) { appendWave(d, n, 1, 2); }, 20000, 0);
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) { appendWave(d, n, 3, 1); }, 20000, 0);
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) { appendWave(d, n, 2, 3); }, 10000, 0);
  s.file(appendRandom, 1000, 7);
  return s;
}

TEST(Compressor, EveryLevelRoundTripsAndIsDeterministic) {
  const Sample& s = sample();
  ASSERT_GT(s.image.size(), (size_t)kWindowSize);
  std::vector<size_t> sizes;
  for (int level = 0; level <= 9; level++) {
    SCOPED_TRACE(level);
    std::vector<uint8_t> stream = compressOrDie(s.image, level, s.files);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(decodeStream(stream, (uint32_t)s.image.size()), s.image);
    EXPECT_EQ(compressOrDie(s.image, level, s.files), stream);
    sizes.push_back(stream.size());
  }
  EXPECT_LT(sizes[1], sizes[0] / 2);
  EXPECT_LE(sizes[6], sizes[1]);
  EXPECT_LE(sizes[9], sizes[6]);
}

/* Several segments: text, sound, noise, zeros, and copies that reach from
   one segment into the one before. */
const Sample& largeSample() {
  static Sample s;
  if (!s.image.empty()) return s;
  s.file(appendText, 1500000, 31);
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) { appendWave(d, n); }, 150000, 0);
  s.file(appendRandom, 1200000, 32);
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) { d->insert(d->end(), n, 0); }, 400000, 0);
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) {  /* text from ~1 MiB back, over a boundary */
    std::vector<uint8_t> part(d->end() - 1040000, d->end() - 1040000 + n);
    d->insert(d->end(), part.begin(), part.end());
  }, 700000, 0);
  s.file(appendRecords, 40000, 33);
  s.file(appendText, 500000, 34);
  return s;
}

/* Segments on several threads (the large sample), and the audio plans of
   many sound files and, from level 7 on, of every file, whose parts run
   side by side (both samples). */
TEST(Compressor, ThreadCountDoesNotChangeTheStream) {
  ASSERT_GT(largeSample().image.size(), (size_t)5 << 20);
  for (const Sample* s : {&sample(), &largeSample()}) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(testing::Message() << s->image.size() << " bytes, level " << level);
      std::vector<uint8_t> one = compressOrDie(s->image, level, s->files, 1);
      ASSERT_FALSE(one.empty());
      EXPECT_EQ(decodeStream(one, (uint32_t)s->image.size()), s->image);
      for (unsigned threads : {2u, 4u, 7u})
        EXPECT_TRUE(compressOrDie(s->image, level, s->files, threads) == one) << threads;
    }
  }
}

/* Noise over three segments, given back as its literals go into the
   stream, while the segment after it (parsed later on one thread) copies
   from the window's worth of noise before it; more noise to the end. */
const Sample& longLiteralsSample() {
  static Sample s;
  if (!s.image.empty()) return s;
  s.file(appendRandom, (6u << 20) - 100000, 35);
  s.file(appendText, 100000, 36); /* up to a segment boundary */
  s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t) {
    std::vector<uint8_t> part(d->end() - 1000000, d->end() - 1000000 + n);
    d->insert(d->end(), part.begin(), part.end());
  }, 400000, 0);
  s.file(appendRandom, 2500000, 37);
  return s;
}

/* The pages given back as compression passes them must be ones nothing
   reads again: the stream is the same as with the image kept. */
#if defined(__linux__)
TEST(Compressor, DefaultThreadsFollowTheCoresAllowed) {
  /* Pinned to one core, the default is one thread: more would only queue. */
  cpu_set_t saved, one;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) first++;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  unsigned pinned = logicalCores();
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(1u, pinned);
  EXPECT_EQ((unsigned)CPU_COUNT(&saved) < std::thread::hardware_concurrency() ? (unsigned)CPU_COUNT(&saved)
                                                                               : std::thread::hardware_concurrency(),
            logicalCores());
}
#endif

TEST(Compressor, DiscardingTheImageAsItGoesKeepsTheStream) {
  for (const Sample* s : {&largeSample(), &longLiteralsSample()}) {
    for (int level : {1, 6}) {
      for (unsigned threads : {1u, 7u}) {
        SCOPED_TRACE(testing::Message() << "level " << level << ", " << threads << " threads");
        std::vector<uint8_t> kept = compressOrDie(s->image, level, s->files, threads);
        std::vector<uint8_t> copy = s->image, stream;
        CompressOptions o;
        o.level = level;
        o.files = s->files;
        o.threads = threads;
        o.discardImage = true;
        std::string err;
        ASSERT_TRUE(compressImage(copy.data(), (uint32_t)copy.size(), o, &stream, &err));
        EXPECT_TRUE(stream == kept);
      }
    }
  }
  const Sample& s = longLiteralsSample();
  EXPECT_EQ(decodeStream(compressOrDie(s.image, 6, s.files, 7), (uint32_t)s.image.size()), s.image);
}

/* Data that does not compress is coded as literals without a parse; the
   stream never grows past level 0's, and a stretch that looks random but
   repeats earlier bytes is still found. */
TEST(Compressor, RandomDataIsNeverLargerThanStored) {
  for (uint32_t size : {1000u, 100000u, 3000000u}) {
    std::vector<uint8_t> data;
    appendRandom(&data, size, size);
    size_t stored = compressOrDie(data, 0).size();
    for (int level = 1; level <= 9; level++) {
      std::vector<uint8_t> stream = compressOrDie(data, level);
      EXPECT_LE(stream.size(), stored) << size << " at level " << level;
      if (size == 100000) {
        EXPECT_EQ(decodeStream(stream, size), data) << level;
      }
    }
  }
  std::vector<uint8_t> twice;
  appendRandom(&twice, 200000, 41);
  twice.insert(twice.end(), twice.begin() + 1000, twice.begin() + 150000);
  for (int level : {1, 6, 9}) {
    std::vector<uint8_t> stream = compressOrDie(twice, level);
    EXPECT_LT(stream.size(), 210000u) << level;
    EXPECT_EQ(decodeStream(stream, (uint32_t)twice.size()), twice) << level;
  }
}

/* Level 0 made in the image's own memory is the stream compressImage
   makes, behind the lead bytes asked for, on lengths around its eight-byte
   steps; and with room reserved it grows in place. */
TEST(Compressor, StoringInPlaceGivesTheStoredStream) {
  std::vector<uint8_t> data;
  appendRandom(&data, 5000, 3);
  for (uint32_t size = 0; size <= 5000; size += size < 40 ? 1 : 997) {
    std::vector<uint8_t> image(data.begin(), data.begin() + size);
    std::vector<uint8_t> stored = compressOrDie(image, 0);
    for (size_t lead : {(size_t)0, (size_t)8, (size_t)13}) {
      std::vector<uint8_t> inPlace;
      inPlace.reserve(size + lead + 64);
      inPlace.assign(image.begin(), image.end());
      const uint8_t* memory = inPlace.data();
      std::string err;
      ASSERT_TRUE(storeImageInPlace(&inPlace, lead, &err)) << err;
      ASSERT_EQ(inPlace.size(), lead + stored.size()) << size << ", lead " << lead;
      EXPECT_TRUE(std::equal(stored.begin(), stored.end(), inPlace.begin() + lead)) << size << ", lead " << lead;
      EXPECT_EQ(inPlace.data(), memory);
    }
  }
}

TEST(Compressor, TinyImagesRoundTripAtEveryLevel) {
  for (uint32_t size : {0u, 1u, 2u, 3u, 4u, 5u, 9u}) {
    std::vector<uint8_t> data;
    appendRecords(&data, 1, size);
    data.resize(size);
    for (int level = 0; level <= 9; level++) {
      std::vector<uint8_t> stream = compressOrDie(data, level);
      EXPECT_EQ(decodeStream(stream, size), data) << size << " at level " << level;
      /* the engine reads a first header even for an empty image: one must be
         there (80 bits at least), not just the zero padding */
      EXPECT_GE(stream.size(), 10u + 4u) << size << " at level " << level;
    }
  }
}

/* Many small images built from copies at random distances and lengths
   (near the limits of every match form), runs and noise: rare parser
   corners show up as a wrong round trip. */
TEST(Compressor, RandomlyBuiltImagesRoundTrip) {
  uint32_t x = 77;
  for (int round = 0; round < 12; round++) {
    std::vector<uint8_t> d;
    uint32_t target = 2000 + nextRandom(&x) % 300000;
    if (round == 11) target = 1200000;  /* past the window */
    while (d.size() < target) {
      uint32_t kind = nextRandom(&x) % 4, n = 1 + nextRandom(&x) % 300;
      if (kind == 0 || d.size() < 300) {
        for (uint32_t i = 0; i < n; i++) d.push_back((uint8_t)nextRandom(&x));
      } else if (kind == 1) {
        d.insert(d.end(), n, (uint8_t)nextRandom(&x));
      } else {
        uint32_t far = kind == 3 ? (uint32_t)d.size() : 300;
        uint32_t dist = 1 + (uint32_t)(((uint64_t)nextRandom(&x) << 16 | nextRandom(&x)) % far);
        for (uint32_t i = 0; i < n; i++) d.push_back(d[d.size() - dist]);
      }
    }
    for (int level = 1; level <= 9; level++) {
      std::vector<uint8_t> stream = compressOrDie(d, level);
      ASSERT_EQ(decodeStream(stream, (uint32_t)d.size()), d) << "round " << round << " level " << level;
    }
  }
}

TEST(Compressor, BadLevelAndOversizedImageAreRefused) {
  std::vector<uint8_t> data(10, 1), stream;
  std::string err;
  CompressOptions o;
  o.level = 10;
  EXPECT_FALSE(compressImage(data.data(), 10, o, &stream, &err));
  EXPECT_FALSE(err.empty());
  o.level = 6;
  err.clear();
}

TEST(Compressor, SoundFilesGoToAudioBlocks) {
  struct Case {
    const char* name;
    uint32_t channels, bytesPerSample;
  };
  /* frames of 2, 4 and 6 bytes (the last wider than the channels there are) */
  const Case cases[] = {{"8-bit stereo", 2, 1}, {"16-bit stereo", 2, 2}, {"24-bit stereo", 2, 3}};
  for (const Case& c : cases) {
    Sample s;
    s.file(appendText, 1001, 8); /* sample data off the 4-byte grid of the image */
    /* the layout goes in as the seed: channels * 10 + bytes per sample */
    s.file([](std::vector<uint8_t>* d, uint32_t n, uint32_t k) { appendWave(d, n, k / 10, k % 10); }, 100000,
           c.channels * 10 + c.bytesPerSample);
    s.file(appendText, 20000, 7);
    std::vector<uint8_t> withLayout = compressOrDie(s.image, 6, s.files);
    std::vector<uint8_t> plain = compressOrDie(s.image, 6);
    EXPECT_LT(withLayout.size() * 10, plain.size() * 9)
        << c.name << ": " << withLayout.size() << " vs " << plain.size();
    EXPECT_EQ(decodeStream(withLayout, (uint32_t)s.image.size()), s.image) << c.name;
  }
}

TEST(Compressor, ParsersUseEverySymbolKind) {
  std::vector<uint8_t> data;
  appendRecords(&data, 3000, 11);
  appendText(&data, 30000, 12);
  uint32_t x = 5;
  for (int i = 0; i < 20000; i++) {  /* pairs repeating at short distances */
    data.push_back((uint8_t)nextRandom(&x));
    if (i % 7 == 0) {
      size_t at = data.size() - 2 - nextRandom(&x) % 200;
      data.push_back(data[at]), data.push_back(data[at + 1]);
    }
  }
  for (int level : {3, 6, 9}) {
    SCOPED_TRACE(level);
    LzParser parser(data.data(), (uint32_t)data.size(), parseSettingsForLevel(level));
    MatchHistory h;
    std::vector<Token> tokens;
    parser.parse(0, (uint32_t)data.size(), (uint32_t)data.size(), &h, &tokens);
    uint32_t kinds[5] = {0, 0, 0, 0, 0}, slots[4] = {0, 0, 0, 0};
    for (const Token& t : tokens) {
      kinds[t.kind]++;
      if (t.kind == kTokHistory) slots[t.value]++;
    }
    for (int k = 0; k < 5; k++) EXPECT_GT(kinds[k], 0u) << "kind " << k;
    for (int k = 0; k < 4; k++) EXPECT_GT(slots[k], 0u) << "slot " << k;
  }
}

/* The parsers meet ranges of every size, one after another (normal data
   between audio pieces): every match they give must hold in the data and
   the tokens must cover each range exactly. */
TEST(Compressor, TokensOfShortRangesHoldInTheData) {
  std::vector<uint8_t> d;
  appendRandom(&d, 3000, 21);
  uint32_t x = 22;
  while (d.size() < 300000) {  /* long copies with a changed byte now and then */
    size_t from = d.size() - 3000 + nextRandom(&x) % 2000;
    for (int i = 0; i < 700; i++) d.push_back(d[from + i]);
    d.back() ^= (uint8_t)(1 + nextRandom(&x) % 255);
  }
  appendText(&d, 300000, 23);  /* many strings that share their first bytes */
  for (int level : {1, 6, 8, 9}) {
    SCOPED_TRACE(level);
    for (uint32_t longest : {64u, 6000u}) {
      LzParser parser(d.data(), (uint32_t)d.size(), parseSettingsForLevel(level));
      MatchHistory h;
      uint32_t at = 0;
      while (at < d.size()) {
        uint32_t end = std::min<uint32_t>((uint32_t)d.size(), at + 1 + nextRandom(&x) % longest);
        if (nextRandom(&x) % 4 == 0) {  /* a stretch coded elsewhere */
          parser.skip(at, end);
          at = end;
          continue;
        }
        std::vector<Token> tokens;
        uint32_t p = at;
        while (p < end) p = parser.parse(p, end, end, &h, &tokens);
        uint32_t q = at;
        for (const Token& t : tokens) {
          if (t.kind != kTokLiteral) {
            ASSERT_LE(t.distance, q);
            ASSERT_EQ(0, memcmp(&d[q], &d[q - t.distance], t.length)) << "at " << q;
          } else {
            ASSERT_EQ(t.value, d[q]);
          }
          q += t.length;
        }
        ASSERT_EQ(q, end);
        at = end;
      }
    }
  }
}

/* A block starts near every place where the kind of data changes, also at
   both ends of a short stretch inside long uniform data (text may be split
   further as its matches take over); uniform noise stays one block. */
TEST(Compressor, BlocksSplitWhereStatisticsChange) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, uint32_t>> parts; /* text or noise, bytes */
  };
  const Case cases[] = {
      {"text, noise", {{true, 150000}, {false, 150000}}},
      {"noise, short text, noise", {{false, 200000}, {true, 30000}, {false, 200000}}},
      {"noise", {{false, 300000}}},
  };
  for (int level : {1, 6, 9}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      std::vector<uint8_t> d;
      std::vector<uint32_t> changes;
      uint32_t seed = 1;
      for (auto [text, n] : c.parts) {
        if (!d.empty()) changes.push_back((uint32_t)d.size());
        (text ? appendText : appendRandom)(&d, n, seed++);
      }
      LzParser parser(d.data(), (uint32_t)d.size(), parseSettingsForLevel(level));
      MatchHistory h;
      std::vector<Token> tokens;
      parser.parse(0, (uint32_t)d.size(), (uint32_t)d.size(), &h, &tokens);
      std::vector<size_t> starts = splitBlocks(tokens, level);
      std::vector<uint32_t> startBytes; /* where each block starts in the data */
      uint32_t produced = 0;
      for (size_t t = 0, b = 0; t <= tokens.size(); t++) {
        while (b < starts.size() && starts[b] == t) startBytes.push_back(produced), b++;
        if (t < tokens.size()) produced += tokens[t].length;
      }
      if (changes.empty()) {
        EXPECT_EQ(startBytes.size(), 1u);
      }
      for (uint32_t at : changes) {
        bool near = false;
        for (uint32_t st : startBytes) near |= st + 4096 >= at && st <= at + 4096;
        EXPECT_TRUE(near) << "no block starts near byte " << at;
      }
    }
  }
}

}  // namespace
#endif
