/*
 * Sample layouts found in WAVE and bitmap headers, and the parsers'
 * behaviour on damaged or hostile headers: every file is placed right before
 * an inaccessible page, so a read past its end faults at once.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "packer/lib/compress/audio_encoder.h"

namespace {

/* Bytes that end exactly where a PROT_NONE page begins. */
class GuardedBytes {
 public:
  // The size is rounded up to whole pages and one more page is added for the guard. With 4096-byte
  // pages, 144 bytes give two pages (8192), and the data starts at 8192 - 4096 - 144 = 3952, so
  // its last byte is at 4095. An empty vector gets the guard page alone, and then even reading the
  // first byte faults.
  explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_ = ((bytes.size() + page - 1) / page + 1) * page;
    base_ = (uint8_t*)mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The protection must start on a page boundary, which is why the slack goes in front of the
    // data and not behind it. A read slightly before the data is therefore not caught.
    mprotect(base_ + size_ - page, page, PROT_NONE);
    data_ = base_ + size_ - page - bytes.size();
    if (!bytes.empty()) memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { munmap(base_, size_); }
  // A copy would hold the same mapping, and both destructors would unmap it.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  uint8_t* base_;
  uint8_t* data_;
  // Length of the whole mapping, guard page included, as munmap needs it.
  size_t size_;
};

// Low byte first, as RIFF and BMP files store numbers; bits above the lowest 16 are dropped.
void put16(std::vector<uint8_t>* v, uint32_t x) {
  v->push_back((uint8_t)x);
  v->push_back((uint8_t)(x >> 8));
}
void put32(std::vector<uint8_t>* v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
void putTag(std::vector<uint8_t>* v, const char* tag) {
  for (int i = 0; i < 4; i++) v->push_back((uint8_t)tag[i]);
}

// The defaults describe a valid 8-bit mono PCM file, so a test changes just the fields its case is
// about.
struct WaveSpec {
  uint32_t tag = 1;
  uint32_t channels = 1;
  uint32_t bits = 8;
  int32_t blockAlign = -1;     /* -1: channels * bits / 8 */
  uint32_t fmtSize = 16;
  uint32_t dataBytes = 100;    /* actually present */
  // Wider than the 32-bit field it fills, so that 0xFFFFFFFF can be requested and still differ
  // from -1.
  int64_t dataSizeField = -1;  /* -1: dataBytes */
  bool listChunk = false;      /* an odd-sized chunk before fmt */
};

// Without extras the samples start at 12 (RIFF header) + 8 + 16 (fmt chunk) + 8 (data chunk
// header) = 44. A 40-byte fmt body moves them to 68, and the LIST chunk adds 14 bytes, giving 58.
// The expected offsets in the tests come from these sums.
std::vector<uint8_t> makeWave(const WaveSpec& s) {
  std::vector<uint8_t> v;
  putTag(&v, "RIFF");
  put32(&v, 0); /* the RIFF size is not relied on */
  putTag(&v, "WAVE");
  if (s.listChunk) {
    putTag(&v, "LIST");
    put32(&v, 5);
    v.insert(v.end(), {'a', 'b', 'c', 'd', 'e', 0}); /* 5 bytes and the pad byte */
  }
  putTag(&v, "fmt ");
  put32(&v, s.fmtSize);
  put16(&v, s.tag);
  put16(&v, s.channels);
  put32(&v, 22050);
  put32(&v, 22050 * s.channels * s.bits / 8);
  put16(&v, s.blockAlign >= 0 ? (uint32_t)s.blockAlign : s.channels * s.bits / 8);
  put16(&v, s.bits);
  // Only sizes above 16 add bytes. For a smaller fmtSize the size field shrinks while the 16 bytes
  // above are still written.
  for (uint32_t i = 16; i < s.fmtSize; i++) v.push_back(0);
  if (s.tag == 0xFFFE && s.fmtSize >= 40) {
    // The sub-format GUID fills the last 16 bytes of the 40-byte body, and its first two bytes
    // carry the format tag.
    v[v.size() - 16] = 1; /* sub-format: PCM */
  }
  putTag(&v, "data");
  put32(&v, s.dataSizeField >= 0 ? (uint32_t)s.dataSizeField : s.dataBytes);
  for (uint32_t i = 0; i < s.dataBytes; i++) v.push_back((uint8_t)(i * 7));
  return v;
}

struct BitmapSpec {
  uint32_t infoSize = 40;
  int32_t width = 8;
  int32_t height = 4;
  uint32_t bits = 24;
  uint32_t compression = 0;
  uint32_t paletteBytes = 0;
  // 0 is a real request for a file without pixels, so the default has to be negative.
  int64_t pixelBytes = -1; /* -1: exactly the rows */
};

std::vector<uint8_t> makeBitmap(const BitmapSpec& s) {
  std::vector<uint8_t> v;
  v.push_back('B');
  v.push_back('M');
  put32(&v, 0);
  put32(&v, 0);
  put32(&v, 14 + s.infoSize + s.paletteBytes);
  put32(&v, s.infoSize);
  // The 12-byte core header stores width and height in 16 bits and has no compression field; the
  // longer headers use 32 bits for each.
  if (s.infoSize == 12) {
    put16(&v, (uint32_t)s.width);
    put16(&v, (uint32_t)s.height);
    put16(&v, 1);
    put16(&v, s.bits);
  } else {
    put32(&v, (uint32_t)s.width);
    put32(&v, (uint32_t)s.height);
    put16(&v, 1);
    put16(&v, s.bits);
    put32(&v, s.compression);
    while (v.size() < 14 + s.infoSize) v.push_back(0);
  }
  v.resize(v.size() + s.paletteBytes, 0x55);
  // Rows are padded to a multiple of 4 bytes: 7 pixels of 24 bits are 168 bits, (168 + 31) / 32 =
  // 6 words, so 24 bytes. A negative width makes the product negative, and the loop below then
  // writes no pixels.
  int64_t stride = ((int64_t)s.width * s.bits + 31) / 32 * 4;
  // A negative height marks rows stored top-down; the row count is its magnitude.
  int64_t rows = s.height < 0 ? -(int64_t)s.height : s.height;
  int64_t bytes = s.pixelBytes >= 0 ? s.pixelBytes : stride * rows;
  for (int64_t i = 0; i < bytes; i++) v.push_back((uint8_t)i);
  return v;
}

struct Expect {
  int32_t found;
  uint32_t offset, length, channels;
};

// Runs the parser on a guarded copy of the file. A refusal becomes all zeros, whatever the parser
// left in the layout.
Expect parse(const std::vector<uint8_t>& file) {
  GuardedBytes g(file);
  AudioLayout l = {};
  int32_t found = findAudioLayout(g.data(), (uint32_t)file.size(), &l);
  if (!found) return {0, 0, 0, 0};
  return {1, l.offset, l.length, l.channels};
}

void expectEq(const Expect& want, const Expect& got, const char* name) {
  EXPECT_EQ(want.found, got.found) << name;
  // After a mismatch in found, comparing the other fields would only add noise.
  if (want.found && got.found) {
    EXPECT_EQ(want.offset, got.offset) << name;
    EXPECT_EQ(want.length, got.length) << name;
    EXPECT_EQ(want.channels, got.channels) << name;
  }
}

TEST(AudioLayout, WaveFramesGiveTheChannelCount) {
  struct Case {
    const char* name;
    WaveSpec spec;
    Expect want;
  };
  WaveSpec mono8, stereo8, mono16, stereo16, mono24, stereo24, three16, mono32, ext, list, longField,
      partialFrame, streaming;
  stereo8.channels = 2;
  mono24.bits = 24;
  stereo24.bits = 24;
  stereo24.channels = 2;
  three16.bits = 16;
  three16.channels = 3;
  mono32.bits = 32;
  mono16.bits = 16;
  stereo16.channels = 2;
  stereo16.bits = 16;
  ext.tag = 0xFFFE;
  ext.fmtSize = 40;
  ext.bits = 16;
  list.listChunk = true;
  longField.dataSizeField = 1000; /* claims more than the file holds */
  partialFrame.channels = 2;
  partialFrame.bits = 16;
  partialFrame.dataBytes = 103; /* 25 whole frames and 3 bytes */
  streaming.dataSizeField = 0xFFFFFFFF;
  const Case cases[] = {
      {"8-bit mono", mono8, {1, 44, 100, 1}},
      {"8-bit stereo", stereo8, {1, 44, 100, 2}},
      {"16-bit mono", mono16, {1, 44, 100, 2}},
      {"16-bit stereo", stereo16, {1, 44, 100, 4}},
      /* frames of 3 and 4 bytes: a channel per byte; wider ones a channel
         per byte of a sample, cut to whole frames all the same */
      {"24-bit mono", mono24, {1, 44, 99, 3}},
      {"32-bit mono", mono32, {1, 44, 100, 4}},
      {"24-bit stereo", stereo24, {1, 44, 96, 3}},
      {"16-bit, three channels", three16, {1, 44, 96, 2}},
      {"extensible PCM", ext, {1, 68, 100, 2}},
      {"odd chunk before fmt", list, {1, 58, 100, 1}},
      {"data size past the end", longField, {1, 44, 100, 1}},
      {"partial last frame", partialFrame, {1, 44, 100, 4}},
      {"size field all ones", streaming, {1, 44, 100, 1}},
  };
  for (const Case& c : cases) expectEq(c.want, parse(makeWave(c.spec)), c.name);
}

TEST(AudioLayout, UnsuitableOrBrokenWavesAreRefused) {
  struct Case {
    const char* name;
    WaveSpec spec;
  };
  WaveSpec adpcm, bits12, align, shortFmt, extNotPcm, noData, tooMany, zeroChannels;
  adpcm.tag = 2;
  bits12.bits = 12;
  // An 8-bit mono frame is 1 byte, so 3 contradicts the other fields.
  align.blockAlign = 3;
  shortFmt.fmtSize = 14;
  extNotPcm.tag = 0xFFFE;
  extNotPcm.fmtSize = 18; /* too short to name a sub-format */
  noData.dataBytes = 0;
  tooMany.channels = 9;
  zeroChannels.channels = 0;
  const Case cases[] = {
      {"compressed format", adpcm},  {"12-bit", bits12},
      {"block align disagrees", align},
      {"fmt chunk too short", shortFmt}, {"extensible without sub-format", extNotPcm},
      {"no sample bytes", noData},   {"nine channels", tooMany},
      {"no channels", zeroChannels},
  };
  for (const Case& c : cases) expectEq({0, 0, 0, 0}, parse(makeWave(c.spec)), c.name);

  std::vector<uint8_t> noDataChunk = makeWave(WaveSpec());
  noDataChunk.resize(36); /* RIFF header and fmt chunk only */
  expectEq({0, 0, 0, 0}, parse(noDataChunk), "no data chunk");
  std::vector<uint8_t> notWave = makeWave(WaveSpec());
  memcpy(notWave.data() + 8, "AVI ", 4);
  expectEq({0, 0, 0, 0}, parse(notWave), "RIFF but not WAVE");
}

TEST(AudioLayout, BitmapPixelArrays) {
  struct Case {
    const char* name;
    BitmapSpec spec;
    Expect want;
  };
  BitmapSpec rgb, rgba, indexed, topDown, core, padded, bitfields, truncated;
  rgba.bits = 32;
  indexed.bits = 8;
  // 256 entries of 4 bytes, which puts the pixels at 14 + 40 + 1024 = 1078.
  indexed.paletteBytes = 1024;
  indexed.width = 12;
  topDown.height = -4;
  core.infoSize = 12;
  padded.width = 7; /* 21 bytes a row, padded to 24 */
  bitfields.bits = 32;
  bitfields.compression = 3;
  truncated.pixelBytes = 50; /* 16 whole pixels and 2 bytes */
  const Case cases[] = {
      {"24-bit", rgb, {1, 54, 96, 3}},
      {"32-bit", rgba, {1, 54, 128, 4}},
      {"8-bit with palette", indexed, {1, 1078, 48, 1}},
      {"top-down rows", topDown, {1, 54, 96, 3}},
      {"core header", core, {1, 26, 96, 3}},
      {"padded rows", padded, {1, 54, 96, 3}},
      {"32-bit bit fields", bitfields, {1, 54, 128, 4}},
      {"pixels cut short", truncated, {1, 54, 48, 3}},
  };
  for (const Case& c : cases) expectEq(c.want, parse(makeBitmap(c.spec)), c.name);
}

TEST(AudioLayout, UnsuitableOrBrokenBitmapsAreRefused) {
  struct Case {
    const char* name;
    BitmapSpec spec;
  };
  BitmapSpec rle, fourBit, sixteen, noWidth, noHeight, oddHeader, noPixels, negativeWidth;
  rle.bits = 8;
  rle.compression = 1;
  fourBit.bits = 4;
  sixteen.bits = 16;
  noWidth.width = 0;
  noHeight.height = 0;
  oddHeader.infoSize = 20;
  noPixels.pixelBytes = 0;
  negativeWidth.width = -10;
  const Case cases[] = {
      {"run-length coded", rle}, {"4-bit", fourBit},        {"16-bit", sixteen},
      {"width 0", noWidth},      {"height 0", noHeight},    {"unknown header size", oddHeader},
      {"no pixel bytes", noPixels}, {"negative width", negativeWidth},
  };
  for (const Case& c : cases) expectEq({0, 0, 0, 0}, parse(makeBitmap(c.spec)), c.name);

  std::vector<uint8_t> farOffset = makeBitmap(BitmapSpec());
  // The offset is the little-endian field in bytes 10 to 13. It was 54 and becomes 0x7F0000FF, far
  // past the end yet still positive as a signed 32-bit number.
  farOffset[10] = 0xFF; /* pixel array beyond the file */
  farOffset[13] = 0x7F;
  expectEq({0, 0, 0, 0}, parse(farOffset), "pixel offset past the end");
}

/* Every prefix of a valid header and many random corruptions: the parsers
   must stay inside the file and only ever report a layout within it. */
TEST(AudioLayout, DamagedHeadersStayInsideTheFile) {
  WaveSpec ext;
  ext.tag = 0xFFFE;
  ext.fmtSize = 40;
  ext.bits = 16;
  ext.listChunk = true;
  BitmapSpec bmp;
  std::vector<std::vector<uint8_t>> seeds = {makeWave(ext), makeBitmap(bmp)};
  BitmapSpec core;
  core.infoSize = 12;
  seeds.push_back(makeBitmap(core));
  // The fixed start value makes each run produce the same corruptions, so a failure can be
  // repeated.
  uint32_t x = 12345;
  for (const std::vector<uint8_t>& seed : seeds) {
    // Starts at the empty file and includes the complete one. A prefix may be refused or accepted;
    // only an accepted layout is checked.
    for (size_t n = 0; n <= seed.size(); n++) {
      std::vector<uint8_t> prefix(seed.begin(), seed.begin() + n);
      Expect e = parse(prefix);
      if (e.found) {
        // Added in 64 bits, since a 32-bit sum could wrap round and pass.
        EXPECT_LE((uint64_t)e.offset + e.length, n);
        EXPECT_EQ(0u, e.length % e.channels);
      }
    }
    for (int round = 0; round < 3000; round++) {
      std::vector<uint8_t> file = seed;
      for (int k = 0; k < 4; k++) {
        x = x * 1103515245u + 12345u;
        // Changes stay within the first 80 bytes, where the header fields are, instead of being
        // spent mostly on samples or pixels.
        size_t at = (x >> 8) % 80 % file.size();
        x = x * 1103515245u + 12345u;
        // Half of the changes write a random byte; the rest write 0xFF or 0, which push sizes and
        // counts towards their limits.
        file[at] = (x >> 24) & 1 ? (uint8_t)(x >> 16) : (uint8_t)((x >> 16) & 1 ? 0xFF : 0);
      }
      x = x * 1103515245u + 12345u;
      // Cuts 0 to 15 bytes off the end, so size fields that were left intact can also claim too
      // much.
      file.resize(file.size() - (x >> 16) % 16);
      Expect e = parse(file);
      if (e.found) {
        ASSERT_LE((uint64_t)e.offset + e.length, file.size());
        // Has to come before the remainder below, which would divide by zero; a failed ASSERT
        // leaves the test at once.
        ASSERT_GE(e.channels, 1u);
        ASSERT_LE(e.channels, 4u);
        ASSERT_EQ(0u, e.length % e.channels);
        ASSERT_GT(e.length, 0u);
      }
    }
  }
}

}  // namespace
