/* The worker with the real engine over payloads built symbol by symbol:
   the heap it holds does not grow with the image, images past 2^31 bytes
   unpack (sizes and offsets above 2 GiB are not taken for negative), and a
   drive without room for the files gets the copy-error message before
   anything is written. The files' data are zeros (matches at distance 1),
   so a stream of a few MB makes an image of GBs; writes of GBs go to the
   stand-in's discarding files. */
#include <malloc.h>

#include <atomic>

#include <gtest/gtest.h>

#include "package/checksum.h"
#include "shell/progress_dialog.h"
#include "shell_support.h"
#include "tests/unpack/stream_builder.h"
#include "unpack/engine.h"

/* Heap bytes in use and their peak, counted by usable size. */
namespace {
std::atomic<int64_t> heapInUse{0}, heapPeak{0};
void heapAdd(void* p) {
  if (!p) return;
  int64_t now = heapInUse += (int64_t)malloc_usable_size(p);
  int64_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}
void heapSub(void* p) {
  if (p) heapInUse -= (int64_t)malloc_usable_size(p);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  heapAdd(p);
  return p;
}
void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  heapAdd(p);
  return p;
}
void* realloc(void* old, size_t n) {
  heapSub(old);
  void* p = __libc_realloc(old, n);
  heapAdd(p ? p : (n ? old : nullptr));
  return p;
}
void free(void* p) {
  heapSub(p);
  __libc_free(p);
}
}

namespace {

struct ZeroFile {
  std::string name;
  uint32_t length;
};

/* The CRC of count zero bytes. */
uint32_t zeroCrc(const CrcTable* t, uint64_t count) {
  static const std::vector<uint8_t> zeros(1 << 20, 0);
  uint32_t r = PackageSeed;
  while (count) {
    uint32_t n = count < zeros.size() ? (uint32_t)count : (uint32_t)zeros.size();
    r = crcBlock(t, zeros.data(), n, r);
    count -= n;
  }
  return r;
}

/* A module whose payload unpacks to a header, the table of files, and the
   files' zeros. */
TestModule zeroPackage(const std::vector<ZeroFile>& files, uint32_t* imageSize) {
  CrcTable t;
  initCrcTable(&t);
  std::vector<uint8_t> head(kImageHeaderSize, 0);
  memcpy(head.data() + kHeaderSignature, ZELVO_SIGNATURE, kSignatureLength);
  uint64_t tableLength = 4;
  for (const ZeroFile& f : files) tableLength += kEntryFixedSize + f.name.size() + 1;
  uint64_t offset = kImageHeaderSize + tableLength;
  for (const ZeroFile& f : files) {
    size_t at = head.size();
    head.resize(at + kEntryFixedSize + f.name.size() + 1, 0);
    writeLe32(&head[at] + kEntryNameAreaLength, (uint32_t)f.name.size() + 1);
    writeLe32(&head[at] + kEntryDataCrc, zeroCrc(&t, f.length));
    writeLe32(&head[at] + kEntryDataLength, f.length);
    writeLe32(&head[at] + kEntryDataOffset, (uint32_t)offset);
    memcpy(&head[at] + kEntryFixedSize, f.name.data(), f.name.size());
    offset += f.length;
  }
  head.resize(head.size() + 4, 0);
  EXPECT_LT(offset, (uint64_t)1 << 32);
  writeLe32(head.data() + kHeaderTableLength, (uint32_t)tableLength);
  writeLe32(head.data() + kHeaderTableOffset, kImageHeaderSize);
  writeLe32(head.data() + kHeaderTableCrc,
            crcBlock(&t, head.data() + kImageHeaderSize, (uint32_t)tableLength, PackageSeed));
  writeLe32(head.data() + kHeaderDataLimit, (uint32_t)offset);
  writeLe32(head.data() + kHeaderCrc, crcBlock(&t, head.data() + kHeaderCrcStart, kHeaderCrcLength, PackageSeed));

  StreamBuilder b;
  b.literals(head);
  uint64_t zeros = offset - head.size();
  if (zeros) {
    b.literal(0);
    zeros--;
  }
  for (; zeros >= 258; zeros -= 258) b.matchOf(258, 1); /* the longest at a short distance */
  for (; zeros; zeros--) b.literal(0);
  std::vector<uint8_t> payload = scramble(b.bytes());
  *imageSize = (uint32_t)offset;
  return buildTestModule(payload, (uint32_t)offset);
}

class StreamScaleTest : public ShellTest {
 protected:
  void run(const TestModule& module) {
    fakeSetModuleImage(module.bytes.data());
    DialogBoxParamA(NULL, MAKEINTRESOURCE(IDD_PROGRESS), NULL, progressDialogProc, 0);
    fakeJoinThreads();
  }
};

TEST_F(StreamScaleTest, PeakHeapDoesNotGrowWithTheImage) {
  int64_t peaks[2];
  const uint32_t sizes[2] = {2u << 20, 48u << 20};
  for (int i = 0; i < 2; i++) {
    uint32_t imageSize;
    TestModule module = zeroPackage({{"Setup.exe", 1000}, {"data\\big.bin", sizes[i]}, {"last.txt", 10}},
                                    &imageSize);
    std::filesystem::remove_all(host("C:\\TEMP\\Zelvo.40"));
    std::filesystem::create_directories(host("C:\\TEMP\\Zelvo.40")); /* start-up makes it */
    extractStatus = 0;
    heapPeak = heapInUse.load();
    int64_t before = heapInUse.load();
    run(module);
    peaks[i] = heapPeak - before;
    ASSERT_EQ(extractStatus, 1);
    EXPECT_EQ(std::filesystem::file_size(host("C:\\TEMP\\Zelvo.40\\data\\big.bin")), sizes[i]);
  }
  /* the window and the table, whatever the image; the stand-in's own logs
     grow a little with the writes */
  EXPECT_LT(peaks[0], 3 << 20) << "a 2 MiB image";
  EXPECT_LT(peaks[1] - peaks[0], 512 << 10) << peaks[0] << " then " << peaks[1];
}

TEST_F(StreamScaleTest, ImagesPast2GiBUnpackWithSizesAndOffsetsAbove2GiB) {
  fakeDiscardWrites(true);
  uint32_t imageSize;
  /* the first file is longer than 2^31 bytes, the second begins past it */
  const uint32_t big = 0x80000000u + 12345;
  TestModule module = zeroPackage({{"big.bin", big}, {"after.bin", 70000}}, &imageSize);
  ASSERT_GT(imageSize, 0x80000000u);
  run(module);
  EXPECT_EQ(extractStatus, 1);
  EXPECT_TRUE(fakeUiLog().messageBoxes.empty());
  EXPECT_EQ(fakeFileLog().discarded, (uint64_t)big + 70000);
  EXPECT_TRUE(std::filesystem::exists(host("C:\\TEMP\\Zelvo.40\\after.bin")));
  /* the bar counted unpacking and writing, more than 2^32 bytes, to 100 */
  HWND bar = GetDlgItem(fakeUiLog().lastDialog, IDC_PROGRESS_BAR);
  EXPECT_EQ(fakeUserData(bar), 100);
}

TEST_F(StreamScaleTest, NoRoomForTheFilesIsTheCopyErrorBeforeAnythingIsWritten) {
  uint32_t imageSize;
  TestModule module = zeroPackage({{"a.bin", 300000}, {"sub\\b.bin", 200000}}, &imageSize);
  struct Case {
    uint64_t free;
    bool fits;
  } cases[] = {{499999, false}, {500000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    std::filesystem::remove_all(host("C:\\TEMP\\Zelvo.40"));
    /* Start-up makes the target folder; without it (no name could be
       made) the room is asked of the folder above. */
    if (c.fits) std::filesystem::create_directories(host("C:\\TEMP\\Zelvo.40"));
    fakeReset();
    fakeSetRoot(root_);
    loadInstallerTexts();
    extractStatus = 0;
    fakeSetFreeSpace(c.free);
    run(module);
    if (c.fits) {
      EXPECT_EQ(extractStatus, 1);
      continue;
    }
    EXPECT_EQ(extractStatus, -1);
    ASSERT_EQ(fakeUiLog().messageBoxes.size(), 1u);
    EXPECT_EQ(fakeUiLog().messageBoxes[0].text,
              std::string(TEXT_EN_COPY_ERROR_HEAD) + "C:\\TEMP\\Zelvo.40\\" + TEXT_EN_COPY_ERROR_TAIL);
    EXPECT_TRUE(fakeFileLog().creates.empty());
    EXPECT_TRUE(fakeFileLog().directories.empty());
    /* asked through the nearest folder there is: the target is not made yet */
    ASSERT_FALSE(fakeFileLog().freeSpaceQueries.empty());
    EXPECT_EQ(fakeFileLog().freeSpaceQueries.back().path, "C:\\TEMP\\");
  }
}

TEST_F(StreamScaleTest, AnOutcomeInTheFirstPieceEndsTheRunThere) {
  /* the refusal comes with the table, in the first of 48 pieces: the engine
     stops there, under either loop */
  uint32_t imageSize;
  TestModule module = zeroPackage({{"big.bin", 48u << 20}}, &imageSize);
  for (int fast = 1; fast >= 0; fast--) {
    SCOPED_TRACE(fast);
    fakeReset();
    fakeSetRoot(root_);
    loadInstallerTexts();
    extractStatus = 0;
    fakeSetFreeSpace(1000);
    unpackUseFastLoop(fast);
    run(module);
    unpackUseFastLoop(1);
    EXPECT_EQ(extractStatus, -1);
    EXPECT_LE(unpacker.sink.offered, (uint64_t)2 << 20) << "of " << imageSize;
  }
}

}  // namespace
