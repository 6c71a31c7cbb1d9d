/* The worker over images laid out every way the format allows, compared
   with the reference: verifying the whole image in memory and writing each
   entry that passes, in table order (what the worker did before it took
   the image as a stream). Same files and folders on disk, same message,
   same outcome, for every layout, damage and piece size. */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "package/checksum.h"
#include "package/extract_worker.h"
#include "package/image_check.h"
#include "shell/progress_dialog.h"
#include "shell_support.h"
#include "tests/shell/identity_unpacker.h"

namespace fs = std::filesystem;

namespace {

struct Record {
  std::string name;
  uint32_t offset, length; /* in the data blob */
};

struct Layout {
  std::string blob;
  std::vector<Record> records;
  bool tableAfterData = false;
};

/* Header, then table and blob in the order asked for; dataOffsets point
   into the blob, tableLength covers the records and the terminating word. */
std::vector<uint8_t> buildImage(const Layout& l) {
  CrcTable t;
  initCrcTable(&t);
  std::vector<uint8_t> table;
  for (const Record& r : l.records) {
    size_t at = table.size();
    table.resize(at + kEntryFixedSize + r.name.size() + 1, 0);
    writeLe32(&table[at] + kEntryNameAreaLength, (uint32_t)r.name.size() + 1);
    writeLe32(&table[at] + kEntryDataLength, r.length);
    writeLe32(&table[at] + kEntryDataCrc,
              crcBlock(&t, (const uint8_t*)l.blob.data() + r.offset, r.length, PackageSeed));
    memcpy(&table[at] + kEntryFixedSize, r.name.data(), r.name.size());
  }
  table.resize(table.size() + 4, 0);
  uint32_t tableOffset = kImageHeaderSize + (l.tableAfterData ? (uint32_t)l.blob.size() : 0);
  uint32_t blobOffset = kImageHeaderSize + (l.tableAfterData ? 0 : (uint32_t)table.size());
  size_t at = 0;
  for (const Record& r : l.records) {
    writeLe32(&table[at] + kEntryDataOffset, blobOffset + r.offset);
    at += kEntryFixedSize + r.name.size() + 1;
  }
  std::vector<uint8_t> img(kImageHeaderSize, 0);
  memcpy(img.data() + kHeaderSignature, ZELVO_SIGNATURE, kSignatureLength);
  if (l.tableAfterData) img.insert(img.end(), l.blob.begin(), l.blob.end());
  img.insert(img.end(), table.begin(), table.end());
  if (!l.tableAfterData) img.insert(img.end(), l.blob.begin(), l.blob.end());
  writeLe32(img.data() + kHeaderTableLength, (uint32_t)table.size());
  writeLe32(img.data() + kHeaderTableOffset, tableOffset);
  writeLe32(img.data() + kHeaderTableCrc, crcBlock(&t, table.data(), (uint32_t)table.size(), PackageSeed));
  writeLe32(img.data() + kHeaderDataLimit, (uint32_t)img.size());
  writeLe32(img.data() + kHeaderCrc, crcBlock(&t, img.data() + kHeaderCrcStart, kHeaderCrcLength, PackageSeed));
  return img;
}

/* Recomputes the table and header checksums after a change. */
void reseal(std::vector<uint8_t>& img) {
  CrcTable t;
  initCrcTable(&t);
  uint32_t off = readLe32(img.data() + kHeaderTableOffset), len = readLe32(img.data() + kHeaderTableLength);
  writeLe32(img.data() + kHeaderTableCrc, crcBlock(&t, img.data() + off, len, PackageSeed));
  writeLe32(img.data() + kHeaderCrc, crcBlock(&t, img.data() + kHeaderCrcStart, kHeaderCrcLength, PackageSeed));
}

uint32_t recordAt(const std::vector<uint8_t>& img, int index) {
  uint32_t r = readLe32(img.data() + kHeaderTableOffset);
  for (int i = 0; i < index; i++) r += kEntryFixedSize + readLe32(img.data() + r);
  return r;
}

/* The reference: the whole image verified in memory, each entry checked
   just before it is written, in table order, into a host folder. */
enum Outcome { kDone, kDamaged };
Outcome referenceExtract(const std::vector<uint8_t>& img, const std::string& hostFolder,
                         uint32_t folderLength) {
  CrcTable t;
  initCrcTable(&t);
  uint32_t size = (uint32_t)img.size();
  if (!verifyImageHeader(&t, img.data(), size)) return kDamaged;
  uint32_t offset = firstEntryOffset(img.data());
  for (;;) {
    EntryView e;
    int found = readEntryRecord(img.data(), size, offset, &e);
    if (found == 0) return kDone;
    if (found < 0 || !verifyEntry(&t, img.data(), &e, folderLength)) return kDamaged;
    std::string path = hostFolder + "/";
    for (const char* c = e.name; *c; c++) path += *c == '\\' ? '/' : *c;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write((const char*)img.data() + e.dataOffset, e.dataLength);
    offset = e.next;
  }
}

/* Every folder and file below root, with the files' contents. */
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const fs::directory_entry& d : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(d.path(), root).string();
    out[rel] = d.is_directory() ? std::string("<folder>") : readHostFile(d.path().string());
  }
  return out;
}

class ImageStreamTest : public ShellTest {
 protected:
  void TearDown() override {
    identityPieceSize = 1 << 20;
    ShellTest::TearDown();
  }
  /* Runs the worker over img and the reference beside it; compares. */
  void compare(const std::vector<uint8_t>& img, const std::string& what) {
    SCOPED_TRACE(what);
    std::string refRoot = root_ + "/reference";
    fs::remove_all(refRoot);
    Outcome expected = referenceExtract(img, refRoot, (uint32_t)strlen(targetFolder));
    for (uint32_t piece : {1u << 20, 64u, 7u}) {
      SCOPED_TRACE(piece);
      fs::remove_all(host("C:\\TEMP\\Zelvo.40"));
      fs::create_directories(host("C:\\TEMP\\Zelvo.40")); /* start-up makes it */
      fakeReset();
      fakeSetRoot(root_);
      loadInstallerTexts();
      extractStatus = 0;
      identityPieceSize = piece;
      TestModule module = buildTestModule(img, (uint32_t)img.size());
      fakeSetModuleImage(module.bytes.data());
      DialogBoxParamA(NULL, MAKEINTRESOURCE(IDD_PROGRESS), NULL, progressDialogProc, 0);
      fakeJoinThreads();
      FakeUiLog log = fakeUiLog();
      if (expected == kDone) {
        EXPECT_EQ(extractStatus, 1);
        EXPECT_TRUE(log.messageBoxes.empty());
      } else {
        EXPECT_EQ(extractStatus, -1);
        ASSERT_EQ(log.messageBoxes.size(), 1u);
        EXPECT_EQ(log.messageBoxes[0].text, TEXT_EN_DATA_DAMAGED);
      }
      EXPECT_EQ(tree(host("C:\\TEMP\\Zelvo.40")), tree(refRoot));
      EXPECT_EQ(fakeFileLog().openHandles, 0);
    }
  }
};

/* A blob of distinct bytes, so that every misplaced byte shows. */
std::string blobOf(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = (char)('a' + i % 23 + (i / 23) % 3);
  return s;
}

TEST_F(ImageStreamTest, EveryLayoutWritesWhatTheWholeImageWouldWithAndWithoutDamage) {
  std::string blob = blobOf(600);
  struct Case {
    const char* what;
    Layout layout;
  } cases[] = {
      {"as the packer lays it out, a duplicate pointing back",
       {blob, {{"a.txt", 0, 200}, {"sub\\b.txt", 200, 150}, {"sub\\deep\\c.txt", 350, 250}, {"d.txt", 0, 200}}}},
      {"table after the data",
       {blob, {{"a.txt", 0, 200}, {"sub\\b.txt", 200, 150}, {"c.txt", 350, 250}}, true}},
      {"data in reverse table order",
       {blob, {{"a.txt", 350, 250}, {"sub\\b.txt", 200, 150}, {"c.txt", 0, 200}}}},
      {"shared and overlapping data",
       {blob, {{"x", 0, 300}, {"y", 100, 300}, {"z", 0, 300}, {"w\\in", 150, 20}, {"v", 590, 10}}}},
      {"an empty table", {blob, {}}},
      {"empty files between",
       {blob, {{"a", 0, 100}, {"e1", 600, 0}, {"b", 100, 100}, {"e2", 0, 0}, {"c", 50, 60}}}},
      {"a duplicate whose first copy a later entry replaced",
       {blob, {{"f", 0, 100}, {"f", 100, 100}, {"g", 0, 100}}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img = buildImage(c.layout);
    compare(img, std::string(c.what) + ", intact");
    int middle = (int)c.layout.records.size() / 2;
    if (c.layout.records.empty()) {
      img[kHeaderSignature + 3] ^= 1;
      compare(img, std::string(c.what) + ", damaged header");
      continue;
    }
    struct Damage {
      const char* what;
      std::function<void(std::vector<uint8_t>&)> apply;
    } damages[] = {
        {"checksum", [&](std::vector<uint8_t>& i) {
           i[recordAt(i, middle) + kEntryDataCrc] ^= 1;
           reseal(i);
         }},
        {"bounds", [&](std::vector<uint8_t>& i) {
           writeLe32(i.data() + recordAt(i, middle) + kEntryDataOffset, (uint32_t)i.size());
           reseal(i);
         }},
        {"name", [&](std::vector<uint8_t>& i) {
           i[recordAt(i, middle) + kEntryFixedSize] = ':';
           reseal(i);
         }},
        {"data byte", [&](std::vector<uint8_t>& i) {
           uint32_t r = recordAt(i, middle);
           if (readLe32(i.data() + r + kEntryDataLength)) i[readLe32(i.data() + r + kEntryDataOffset)] ^= 0x40;
         }},
        {"table", [&](std::vector<uint8_t>& i) { i[recordAt(i, middle) + kEntryDataLength] ^= 1; }},
    };
    for (const Damage& d : damages) {
      std::vector<uint8_t> damaged = img;
      d.apply(damaged);
      compare(damaged, std::string(c.what) + ", damaged " + d.what);
    }
  }
}

TEST_F(ImageStreamTest, RecordsPastTheTableLengthAreWalkedAsTheWholeImageWould) {
  /* tableLength covers the first record only: the others are read all the
     same, from the stream; one runs past the image in the second case. */
  std::string blob = blobOf(300);
  Layout l{blob, {{"one", 0, 100}, {"two", 100, 100}, {"three", 200, 100}}};
  std::vector<uint8_t> img = buildImage(l);
  writeLe32(img.data() + kHeaderTableLength, kEntryFixedSize + 4);
  reseal(img);
  compare(img, "short tableLength");
  std::vector<uint8_t> cut = img;
  writeLe32(cut.data() + recordAt(cut, 2), (uint32_t)cut.size());
  compare(cut, "a record past the image");
}

TEST_F(ImageStreamTest, PackerLayoutIsOnePassAndOnlyBackwardDataCostsMore) {
  std::string blob = blobOf(600);
  struct Case {
    const char* what;
    Layout layout;
    int runs;
  } cases[] = {
      {"in order with a duplicate", {blob, {{"a", 0, 200}, {"b", 200, 400}, {"c", 0, 200}}}, 1},
      {"reverse", {blob, {{"a", 400, 200}, {"b", 200, 200}, {"c", 0, 200}}}, 3},
      {"table after the data", {blob, {{"a", 0, 300}, {"b", 300, 300}}, true}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host("C:\\TEMP\\Zelvo.40"));
    fs::create_directories(host("C:\\TEMP\\Zelvo.40"));
    identityPieceSize = 64;
    identityRuns = 0;
    std::vector<uint8_t> img = buildImage(c.layout);
    TestModule module = buildTestModule(img, (uint32_t)img.size());
    fakeSetModuleImage(module.bytes.data());
    DialogBoxParamA(NULL, MAKEINTRESOURCE(IDD_PROGRESS), NULL, progressDialogProc, 0);
    fakeJoinThreads();
    EXPECT_EQ(extractStatus, 1);
    EXPECT_EQ(identityRuns, c.runs);
    extractStatus = 0;
  }
}

}  // namespace
