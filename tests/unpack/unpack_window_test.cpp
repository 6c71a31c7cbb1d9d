#include <gtest/gtest.h>

#include "tests/unpack/engine_fixture.h"

namespace {

struct Sink : ::testing::Test {
  std::vector<uint8_t> window = std::vector<uint8_t>(kWindowSize);
  std::vector<uint8_t> image;
  ProgressMeter meter;

  void SetUp() override {
    fakeReset();
    clearUnpacker();
    for (size_t i = 0; i < window.size(); i++) window[i] = (uint8_t)(i * 31 + (i >> 8));
    unpacker.window = window.data();
  }
  void TearDown() override { currentMeter = nullptr; }
  void imageOf(uint32_t size) {
    image.assign(size, 0xEE);
    unpacker.sink.take = copyToImage;
    unpacker.sink.cursor = image.data();
    unpacker.sink.end = image.data() + size;
    initProgressMeter(&meter, 100000, fakeCreateWindow(1002));
    currentMeter = &meter;
  }
  size_t written() const { return (size_t)(unpacker.sink.cursor - image.data()); }
};

TEST_F(Sink, WriteIsAcceptedUpToTheImageEndAndRefusedWholeBeyond) {
  imageOf(10);
  EXPECT_EQ(writeToImage(window.data(), 0), 0);
  EXPECT_EQ(writeToImage(window.data(), 4), 4);
  EXPECT_EQ(writeToImage(window.data() + 4, 7), -1);  // one byte too many: nothing copied
  EXPECT_EQ(written(), 4u);
  EXPECT_EQ(image[4], 0xEE);
  // Progress counts accepted bytes only, so the refused 7 add nothing.
  EXPECT_EQ(meter.done, 4u);
  EXPECT_EQ(writeToImage(window.data() + 4, 6), 6);   // exactly what is left
  EXPECT_EQ(unpacker.sink.cursor, unpacker.sink.end);
  EXPECT_EQ(0, memcmp(image.data(), window.data(), 10));
  EXPECT_EQ(meter.done, 10u);
}

TEST_F(Sink, LongPiecesArriveWholeAtEveryAlignment) {
  /* pieces long enough for the streamed copy, with every alignment of the
     image position and tails of every length mod 64 */
  const uint32_t counts[] = {1u << 16, (1u << 16) + 1, (1u << 16) + 63, kWindowSize - 269};
  for (uint32_t at = 0; at < 16; at++) {
    for (uint32_t count : counts) {
      // With at no more than 15, at least 33 filler bytes remain behind the piece to reveal an
      // overrun.
      imageOf(count + 48);
      // Varies the source alignment too: at 3 and count 65537 give 65558 & 63 = 22.
      uint32_t from = (at * 7 + count) & 63;
      unpacker.sink.cursor += at;
      ASSERT_EQ(writeToImage(window.data() + from, count), (int32_t)count) << at << " " << count;
      ASSERT_EQ(written(), at + count);
      EXPECT_EQ(meter.done, count);
      ASSERT_EQ(0, memcmp(image.data() + at, window.data() + from, count)) << at << " " << count;
      for (uint32_t i = 0; i < at; i++) ASSERT_EQ(image[i], 0xEE) << at << " " << count;
      for (uint32_t i = at + count; i < image.size(); i++) ASSERT_EQ(image[i], 0xEE) << at << " " << count;
    }
  }
}

TEST_F(Sink, FlushOfWrappedBytesGoesInTwoPieces) {
  imageOf(384);
  unpacker.flushedPos = kWindowSize - 256;
  unpacker.unpackPos = 128;
  EXPECT_EQ(flushWindow(), 128u);
  EXPECT_EQ(unpacker.flushedPos, 128u);
  EXPECT_EQ(0, memcmp(image.data(), window.data() + kWindowSize - 256, 256));
  EXPECT_EQ(0, memcmp(image.data() + 256, window.data(), 128));
  EXPECT_EQ(meter.done, 384u);
}

TEST_F(Sink, RefusedFirstPieceDoesNotStopTheSecond) {
  // Room for 200: the 256 bytes before the window end are refused whole, then the 128 from its
  // start fit.
  imageOf(200);
  unpacker.flushedPos = kWindowSize - 256;
  unpacker.unpackPos = 128;
  flushWindow();
  EXPECT_EQ(written(), 128u);
  EXPECT_EQ(0, memcmp(image.data(), window.data(), 128));
  EXPECT_EQ(unpacker.flushedPos, 128u);  // the refused bytes are not offered again
  EXPECT_EQ(meter.done, 128u);
}

TEST_F(Sink, FlushAtTheWindowEndIsOnePiece) {
  imageOf(300);
  unpacker.flushedPos = kWindowSize - 269;
  // The position is one past the last byte, not yet wrapped to 0.
  unpacker.unpackPos = kWindowSize;  // after a final literal at the last position
  flushWindow();
  EXPECT_EQ(written(), 269u);
  EXPECT_EQ(0, memcmp(image.data(), window.data() + kWindowSize - 269, 269));
}

TEST_F(Sink, EmptyFlushReportsZero) {
  imageOf(0);
  unpacker.flushedPos = unpacker.unpackPos = 77;
  flushWindow();
  EXPECT_EQ(written(), 0u);
  EXPECT_EQ(meter.done, 0u);
}

}  // namespace
