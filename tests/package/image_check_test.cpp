#include "package/image_check.h"

#include <gtest/gtest.h>

#include "tests/support/test_image.h"
#include "winapi/fake/fake_win32.h"

namespace {

class ImageCheck : public ::testing::Test {
 protected:
  // The table must be filled before a check runs, since the header and the entry checks both
  // compute checksums with it.
  void SetUp() override { initCrcTable(&t); }
  int header(TestImage& img) { return verifyImageHeader(&t, img.data(), img.size()); }
  CrcTable t;
};

TEST_F(ImageCheck, WellFormedImagePassesEveryCheck) {
  TestImage img = buildTestImage({{"Setup.exe", "MZ..."}, {"data\\a.txt", "hello"}});
  ASSERT_EQ(header(img), 1);
  uint32_t off = firstEntryOffset(img.data());
  EntryView e;
  int n = 0;
  // Each record gives the offset of the next one through e.next. The loop stops with off at the
  // terminating word, so the read after it returns 0 again.
  while (readEntryRecord(img.data(), img.size(), off, &e) == 1) {
    EXPECT_EQ(verifyEntry(&t, img.data(), &e, 20), 1);
    off = e.next;
    n++;
  }
  EXPECT_EQ(n, 2);
  EXPECT_EQ(readEntryRecord(img.data(), img.size(), off, &e), 0);
}

TEST_F(ImageCheck, SignatureIsComparedWithItsNul) {
  TestImage img = buildTestImage({});
  // The signature fills 22 bytes with its NUL, so index 21 is the last one compared.
  img.bytes[kHeaderSignature + 21] = 'x';  // only the final NUL differs
  img.reseal();
  EXPECT_EQ(header(img), 0);
}

TEST_F(ImageCheck, ReservedHeaderByteIsCoveredByTheHeaderChecksum) {
  // Offset 51 is the last byte of the 52-byte header, so this also shows that the checksum reaches
  // its end.
  for (uint32_t offset : {26u, 31u, 48u, 51u}) {
    TestImage img = buildTestImage({});
    img.bytes[offset] ^= 1;
    EXPECT_EQ(header(img), 0) << offset;
  }
}

TEST_F(ImageCheck, TableChecksumCoversTableLengthBytes) {
  TestImage img = buildTestImage({{"a", "1"}});
  img.bytes[img.recordOffsets[0] + 16] ^= 1;  // a reserved record field
  EXPECT_EQ(header(img), 0);
}

TEST_F(ImageCheck, ChecksRunInOrder) {
  // A damaged table behind a wrong signature fails at the signature; the
  // table checksum is not even computed (its offset points nowhere).
  TestImage img = buildTestImage({});
  img.bytes[kHeaderSignature] = 'X';
  img.setField(kHeaderTableOffset, 0xFFFFFF00u);
  EXPECT_EQ(header(img), 0);
}

TEST_F(ImageCheck, EmptyTableListsNoFiles) {
  TestImage img = buildTestImage({});
  ASSERT_EQ(header(img), 1);
  EntryView e;
  EXPECT_EQ(readEntryRecord(img.data(), img.size(), firstEntryOffset(img.data()), &e), 0);
}

TEST_F(ImageCheck, HeaderFieldsReachingPastTheImageAreDamage) {
  struct Case {
    const char* what;
    uint32_t field, value;
  };
  TestImage base = buildTestImage({{"a", "xyz"}});
  uint32_t size = base.size();
  // A table length equal to the image size is too long because the table does not start at 0. With
  // offset 0xFFFFFFF0, offset plus length wraps in 32 bits and would look small.
  const Case cases[] = {
      {"table offset past the end", kHeaderTableOffset, size + 1},
      {"table length past the end", kHeaderTableLength, size},
      {"table offset wrapping", kHeaderTableOffset, 0xFFFFFFF0u},
      {"data limit past the end", kHeaderDataLimit, size + 1},
  };
  for (const Case& c : cases) {
    TestImage img = base;
    img.setField(c.field, c.value);
    img.reseal();
    EXPECT_EQ(header(img), 0) << c.what;
  }
  TestImage small = base;
  EXPECT_EQ(verifyImageHeader(&t, small.data(), 51), 0) << "image below 52 bytes";
}

TEST_F(ImageCheck, RecordsRunningPastTheImageAreDamage) {
  TestImage img = buildTestImage({{"abc", "1"}});
  EntryView e;
  uint32_t rec = img.recordOffsets[0];
  // The size argument is what cuts the image here; the bytes stay intact. A record needs 4 bytes
  // for its first word, 24 for the fixed part and, for "abc" with its NUL, 4 more, so 3, 23 and 27
  // each fall one byte short.
  EXPECT_EQ(readEntryRecord(img.data(), rec + 3, rec, &e), -1) << "terminating word cut";
  EXPECT_EQ(readEntryRecord(img.data(), rec + 23, rec, &e), -1) << "fixed part cut";
  EXPECT_EQ(readEntryRecord(img.data(), rec + 27, rec, &e), -1) << "name area cut";
  EXPECT_EQ(readEntryRecord(img.data(), img.size(), img.size(), &e), -1) << "offset at the end";
  // 0xFFFFFFF0 plus the fixed 24 bytes wraps to 8, so a plain 32-bit sum would pass as in range.
  img.setField(rec, 0xFFFFFFF0u);
  EXPECT_EQ(readEntryRecord(img.data(), img.size(), rec, &e), -1) << "huge name area";
}

TEST_F(ImageCheck, NameWithoutNulInItsAreaIsDamage) {
  TestImage img = buildTestImage({{"abc", "1"}});
  // Index 3 is the NUL after "abc", the only one in the name area.
  img.bytes[img.recordOffsets[0] + kEntryFixedSize + 3] = 'd';
  EntryView e;
  EXPECT_EQ(readEntryRecord(img.data(), img.size(), img.recordOffsets[0], &e), -1);
}

TEST_F(ImageCheck, NextRecordFollowsTheNameAreaNotTheName) {
  TestImage img = buildTestImage({{"a", "1"}, {"b", "2"}}, 5);
  EntryView e;
  ASSERT_EQ(readEntryRecord(img.data(), img.size(), img.recordOffsets[0], &e), 1);
  // nameLength counts just the "a", so the step to the next record has to come from the stored
  // area size.
  EXPECT_EQ(e.nameLength, 1u);
  EXPECT_EQ(e.next, img.recordOffsets[1]);
}

TEST_F(ImageCheck, DataBoundsAreUnsignedWithoutWrapAround) {
  TestImage img = buildTestImage({{"a", "0123456789"}});
  EntryView e;
  ASSERT_EQ(readEntryRecord(img.data(), img.size(), img.recordOffsets[0], &e), 1);
  uint32_t limit = img.field(kHeaderDataLimit);
  EXPECT_EQ(e.dataOffset + e.dataLength, limit);
  EXPECT_EQ(verifyEntry(&t, img.data(), &e, 0), 1) << "ending exactly at dataLimit";
  // verifyEntry reads the limit from the image at each call, so e stays usable while the field
  // changes.
  img.setField(kHeaderDataLimit, limit - 1);
  EXPECT_EQ(verifyEntry(&t, img.data(), &e, 0), 0) << "one byte past dataLimit";
  img.setField(kHeaderDataLimit, limit);
  EntryView wrapped = e;
  // 0xFFFFFFF8 + 10 wraps to 2, which would pass a check of the sum against the limit.
  wrapped.dataOffset = 0xFFFFFFF8u;  // + 10 wraps to a small number
  EXPECT_EQ(verifyEntry(&t, img.data(), &wrapped, 0), 0);
}

TEST_F(ImageCheck, DataChecksum) {
  TestImage img = buildTestImage({{"a", "0123456789"}, {"empty", ""}});
  EntryView e;
  ASSERT_EQ(readEntryRecord(img.data(), img.size(), img.recordOffsets[1], &e), 1);
  EXPECT_EQ(e.dataCrc, PackageSeed) << "an empty file's checksum is the seed";
  EXPECT_EQ(verifyEntry(&t, img.data(), &e, 0), 1);
  ASSERT_EQ(readEntryRecord(img.data(), img.size(), img.recordOffsets[0], &e), 1);
  // This is the last of the ten data bytes, so a checksum that stopped early would miss it.
  img.bytes[e.dataOffset + 9] ^= 0x80;
  EXPECT_EQ(verifyEntry(&t, img.data(), &e, 0), 0);
}

TEST_F(ImageCheck, NameMustFitThePathBuffer) {
  std::string name(300, 'n');
  TestImage img = buildTestImage({{name, "x"}});
  EntryView e;
  ASSERT_EQ(readEntryRecord(img.data(), img.size(), img.recordOffsets[0], &e), 1);
  // The last argument is the length of the path in front of the name. 511 characters leave room
  // for a NUL in 512 bytes; 512 do not.
  EXPECT_EQ(verifyEntry(&t, img.data(), &e, 211), 1) << "211 + 300 = 511 characters fit";
  EXPECT_EQ(verifyEntry(&t, img.data(), &e, 212), 0);
}

TEST_F(ImageCheck, NameIsCheckedAsTheAnsiCodePageConvertsIt) {
  /* Under code page 932 an incomplete character at the end is dropped by
     the platform: "COM1" + 0x81 would open the serial port, "NUL" + 0x81
     discard the data, "Readme.txt." + 0x81 land on Readme.txt. 0x5C after a
     lead byte is the second byte of a character. */
  struct Case {
    const char* name;
    int passes1252, passes932;
  } cases[] = {
      {"COM1\x81", 1, 0},
      {"NUL\x81", 1, 0},
      {"Readme.txt.\x81", 1, 0},
      {"sub\\LPT2\x81", 1, 0},
      {"sub\\LPT2\x81\\x", 1, 1},   /* 0x81 0x5C is one character: no folder LPT2 */
      {"a\x81 b", 1, 0},             /* a lead byte before a byte that cannot follow it */
      {"\x95\x5C.txt", 1, 1},         /* one character whose second byte is 0x5C */
      {"\x82\xA0\\COM1\x82\xA0", 1, 1}, /* hiragana a, a folder, then a name that is no device */
  };
  for (const Case& c : cases) {
    TestImage img = buildTestImage({{c.name, "x"}});
    EntryView e;
    ASSERT_EQ(readEntryRecord(img.data(), img.size(), img.recordOffsets[0], &e), 1);
    for (UINT codePage : {1252u, 932u}) {
      fakeSetAnsiCodePage(codePage);
      EXPECT_EQ(verifyEntry(&t, img.data(), &e, 20), codePage == 932 ? c.passes932 : c.passes1252)
          << c.name << " in " << codePage;
    }
  }
  fakeSetAnsiCodePage(1252);
}

TEST(EntryName, ConvertedNamesAreCheckedAsTheBytesAre) {
  const std::u16string refused[] = {u"", u"COM1", u"a\\NUL.txt", u"Readme.txt.", u"a \\b", u"COM\u00B9",
                                    u"a\\\\b"};
  for (const std::u16string& name : refused)
    EXPECT_EQ(isSafeConvertedName((const uint16_t*)name.data(), (uint32_t)name.size()), 0);
  const std::u16string accepted[] = {u"\u8868.txt", u"COM\u00B4", u"x\\\u3042", u"CON\u0100"};
  for (const std::u16string& name : accepted)
    EXPECT_EQ(isSafeConvertedName((const uint16_t*)name.data(), (uint32_t)name.size()), 1);
}

TEST(EntryName, HostileNamesAreRefused) {
  // Covers rooted paths, colons (drives and streams), dot components at any depth, and device
  // names in either case, with or without an extension.
  const char* refused[] = {
      "",           "\\Windows\\evil.dll", "/etc/passwd",   "C:\\evil.exe",  "c:evil",
      "a:b",        "Setup.exe:stream",    "..",            "..\\evil",      "a\\..\\..\\b",
      "a/../b",     "a\\..",               ".",             "a\\.\\b",       "...\\x",
      "CON",        "con",                 "NUL.txt",       "a\\aux\\b",     "PRN.tar.gz",
      "COM1",       "com9.log",            "LPT1",          "lpt5\\x",       "CON .txt",
  };
  for (const char* name : refused) EXPECT_EQ(isSafeEntryName(name), 0) << "\"" << name << "\"";
}

TEST(EntryName, NamesWindowsWouldTrimSplitOrOpenAsADeviceAreRefused) {
  // The bytes B9, B2 and B3 are the superscript digits 1, 2 and 3 in Windows-1252, which Windows
  // accepts as port numbers.
  const char* refused[] = {
      "SETUP.EXE ", "Setup.exe.", "a.",       "dir.\\f",  "dir \\f",   /* trimmed by Windows */
      "a/b",        "a\\b/c",      "x/",                                /* '/' inside a name */
      "A\\\\B",      "a\\",         "\\\\srv",                          /* empty components */
      "COM\xB9",    "com\xB2.txt", "LPT\xB3",  "a\\lpt\xB9\\b",           /* superscript ports */
  };
  for (const char* name : refused) EXPECT_EQ(isSafeEntryName(name), 0) << "\"" << name << "\"";
}

TEST(EntryName, OrdinaryNamesPass) {
  // Near misses of the refused forms: dots that do not end a component, COM0 and LPT10 outside the
  // ports 1 to 9, and spaces that are not trailing.
  const char* accepted[] = {
      "Setup.exe", "data\\readme.txt", "..a", "a..b\\c", "CONSOLE.txt", "COM",
      "COM0",      "LPT10",            "xcon", "my file.txt", "\xe4rger.txt", ".hidden",
      "COM\xB4",   " lead",            "a .b",
  };
  for (const char* name : accepted) EXPECT_EQ(isSafeEntryName(name), 1) << "\"" << name << "\"";
}

}  // namespace
