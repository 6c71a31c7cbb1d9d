/*
 * The sample package through the packer's encoder and back through the
 * engine, at several levels and on both decoding loops: every file comes
 * back byte for byte.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "packer/lib/compressor.h"
#include "tests/unpack/engine_fixture.h"

namespace {

// Holds the files end to end in one image: files[i] gives the place of file i in it and names[i]
// its path for failure messages, so both lists must grow together.
struct Corpus {
  std::vector<uint8_t> image;
  std::vector<FileSpan> files;
  std::vector<std::string> names;
};

const Corpus& corpus() {
  // Read from disk on the first call only, then shared by the tests of every level.
  static Corpus c = [] {
    Corpus c;
    const char* dir = getenv("ZELVO_CORPUS");
    if (!dir) return c;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file()) paths.push_back(e.path());
    // Directory iteration has no fixed order; sorting keeps the image layout the same from run to
    // run.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The offset is the image size before the append below, so files of 5 and 7 bytes get the
      // spans {0, 5} and {5, 7}.
      c.files.push_back({(uint32_t)c.image.size(), (uint32_t)bytes.size()});
      c.names.push_back(p.string());
      c.image.insert(c.image.end(), bytes.begin(), bytes.end());
    }
    return c;
  }();
  return c;
}

struct RoundTrip : ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, EveryFileComesBack) {
  const Corpus& c = corpus();
  if (c.files.empty()) GTEST_SKIP() << "ZELVO_CORPUS is not set";
  ASSERT_GT(c.files.size(), 40u);
  CompressOptions options;
  options.level = GetParam();
  options.files = c.files;
  std::vector<uint8_t> stream;
  std::string err;
  ASSERT_TRUE(compressImage(c.image.data(), (uint32_t)c.image.size(), options, &stream, &err)) << err;
  // Both loops decode the same stream, so a failure on just one points at that loop.
  for (int fast = 0; fast < 2; fast++) {
    unpackUseFastLoop(fast);
    EngineRun run = runEngine(stream, (uint32_t)c.image.size());
    EXPECT_EQ(unpackStoppedByBound(), 0);
    EXPECT_EQ(run.meter.done, c.image.size());
    // Comparing span by span names each file that differs.
    for (size_t i = 0; i < c.files.size(); i++) {
      const FileSpan& f = c.files[i];
      EXPECT_TRUE(std::equal(c.image.begin() + f.offset, c.image.begin() + f.offset + f.length,
                             run.image.begin() + f.offset))
          << c.names[i] << (fast ? " (fast loop)" : " (plain loop)");
    }
  }
  // The loop choice outlives this test, so the fast loop is put back for whatever runs next.
  unpackUseFastLoop(1);
}

INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip, ::testing::Values(0, 1, 6, 9),
                         [](const ::testing::TestParamInfo<int>& i) { return "level" + std::to_string(i.param); });

}  // namespace
