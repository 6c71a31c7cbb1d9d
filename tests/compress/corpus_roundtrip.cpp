/* The sample package, every file one span of one image, through the encoder
   at every level and back through the engine. */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/compress/engine_roundtrip.h"

namespace {

namespace fs = std::filesystem;

// Each span is an offset and a length into `image`; the spans lie end to end in sorted path order.
struct Corpus {
  std::vector<uint8_t> image;
  std::vector<FileSpan> files;
};

const Corpus& corpus() {
  static Corpus c;
  // An empty corpus is a valid result, so a flag rather than `image.empty()` marks the work as
  // done.
  static bool loaded = false;
  if (loaded) return c;
  loaded = true;
  const char* dir = getenv("ZELVO_CORPUS");
  if (!dir || !fs::is_directory(dir)) return c;
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) paths.push_back(e.path());
  // Directory iteration order is unspecified; sorting keeps the image layout the same from run to
  // run.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Taken before the append, while the image size is still this file's offset: files of 10 and 5
    // bytes give {0, 10} and {10, 5}.
    c.files.push_back({(uint32_t)c.image.size(), (uint32_t)d.size()});
    c.image.insert(c.image.end(), d.begin(), d.end());
  }
  return c;
}

class CorpusLevel : public ::testing::TestWithParam<int> {};

TEST_P(CorpusLevel, RoundTripsThroughTheEngine) {
  const Corpus& c = corpus();
  if (c.image.empty()) GTEST_SKIP() << "ZELVO_CORPUS is not set";
  std::vector<uint8_t> stream = compressOrDie(c.image, GetParam(), c.files);
  ASSERT_FALSE(stream.empty());
  std::vector<uint8_t> out = decodeStream(stream, (uint32_t)c.image.size());
  ASSERT_EQ(out.size(), c.image.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers.
  EXPECT_TRUE(out == c.image);
  if (GetParam() == 6) {
    EXPECT_TRUE(compressOrDie(c.image, 6, c.files) == stream) << "not deterministic";
  }
}

TEST(Corpus, ThreadCountDoesNotChangeTheStream) {
  const Corpus& c = corpus();
  if (c.image.empty()) GTEST_SKIP() << "ZELVO_CORPUS is not set";
  std::vector<uint8_t> one = compressOrDie(c.image, 6, c.files, 1);
  for (unsigned threads : {2u, 4u, 7u}) EXPECT_TRUE(compressOrDie(c.image, 6, c.files, threads) == one) << threads;
}

// The end of Range is exclusive, so this runs levels 0 to 9.
INSTANTIATE_TEST_SUITE_P(Levels, CorpusLevel, ::testing::Range(0, 10));

}  // namespace
