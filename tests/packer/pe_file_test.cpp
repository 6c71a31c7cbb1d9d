#include "packer/lib/pe_file.h"

#include <string.h>

#include <gtest/gtest.h>

#include "package/format.h"
#include "tests/packer/test_stub.h"
#include "packer/lib/payload.h"

using namespace zelvo;

namespace {

// Correct framing around a byte pattern that is no compressed stream. The unpacked size is
// arbitrary, as the tests using this compare bytes and do not unpack them.
std::vector<uint8_t> sampleDescriptor(uint32_t payloadLength) {
  std::vector<uint8_t> d(8 + payloadLength);
  writeLe32(d.data(), payloadLength);
  writeLe32(d.data() + 4, 12345);
  for (uint32_t i = 0; i < payloadLength; i++) d[8 + i] = (uint8_t)(i * 7 + 1);
  return d;
}

// The field at 0x3C holds the offset of the PE signature; the 4 skips the signature, giving the
// COFF file header. This and the helpers after it check no bounds, so they need a file whose
// headers are intact.
uint32_t peHeader(const std::vector<uint8_t>& f) { return readLe32(f.data() + 0x3C) + 4; }
// The COFF file header is 20 bytes long and the optional header follows it directly.
uint32_t optionalHeader(const std::vector<uint8_t>& f) { return peHeader(f) + 20; }
uint16_t sectionCount(const std::vector<uint8_t>& f) { return f[peHeader(f) + 2] | f[peHeader(f) + 3] << 8; }
// The section table starts after the optional header, whose size is read from the file, and its
// entries take 40 bytes. An index equal to the section count gives the end of the table, which the
// tests below use as well.
uint32_t sectionHeader(const std::vector<uint8_t>& f, int i) {
  uint32_t sizeOfOptional = f[peHeader(f) + 16] | f[peHeader(f) + 17] << 8;
  return optionalHeader(f) + sizeOfOptional + 40 * i;
}

class PeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    stub = loadTestStub();
    if (stub.empty()) GTEST_SKIP() << "no stub at " << ZELVO_TEST_STUB;
  }
  std::vector<uint8_t> stub;
};

}  // namespace

TEST_F(PeFile, EmbeddedDescriptorIsFoundAgainThroughTheSectionTable) {
  // No payload, a single byte, both sides of 512, and a large one. With the 8 bytes of sizes in
  // front, 511 makes a descriptor of 519 bytes.
  for (uint32_t length : {0u, 1u, 511u, 512u, 100000u}) {
    std::vector<uint8_t> descriptor = sampleDescriptor(length), installer;
    std::string err;
    ASSERT_TRUE(embedDescriptor(stub, descriptor, &installer, &err)) << err;
    size_t offset = 0, size = 0;
    ASSERT_TRUE(findDescriptor(installer.data(), installer.size(), &offset, &size, &err)) << err;
    EXPECT_EQ(std::vector<uint8_t>(installer.begin() + offset, installer.begin() + offset + size), descriptor);

    /* The new section: last, initialised read-only data, sized to the
       descriptor, at the file's aligned end; the image covers it. */
    const uint8_t* opt = installer.data() + optionalHeader(installer);
    int n = sectionCount(installer);
    EXPECT_EQ(n, sectionCount(stub) + 1);
    const uint8_t* s = installer.data() + sectionHeader(installer, n - 1);
    // The name field is 8 bytes padded with NULs, so reading it as a C string needs a name shorter
    // than that.
    EXPECT_EQ(std::string((const char*)s), ZELVO_PAYLOAD_SECTION);
    // The virtual size is the exact descriptor length; the raw size at offset 16 is the one
    // rounded for the file.
    EXPECT_EQ(readLe32(s + 8), descriptor.size());
    // Initialised data (0x40) together with readable memory (0x40000000).
    EXPECT_EQ(readLe32(s + 36), 0x40000040u);
    uint32_t fileAlignment = readLe32(opt + 36), sectionAlignment = readLe32(opt + 32);
    EXPECT_EQ(readLe32(s + 20) % fileAlignment, 0u);
    // Raw pointer plus raw size meets the end of the file, so nothing follows the new section.
    EXPECT_EQ(readLe32(s + 20) + readLe32(s + 16), installer.size());
    // Offset 56 is SizeOfImage, which the PE format wants as a multiple of the section alignment.
    EXPECT_EQ(readLe32(opt + 56) % sectionAlignment, 0u);
    EXPECT_GE(readLe32(opt + 56), readLe32(s + 12) + readLe32(s + 8));
    // The checksum is taken over the finished file with its own field, at offset 64, left out.
    EXPECT_EQ(readLe32(opt + 64), peChecksum(installer.data(), installer.size(), optionalHeader(installer) + 64));
    // The DOS header is kept up to the field that locates the PE header.
    EXPECT_EQ(std::vector<uint8_t>(installer.begin(), installer.begin() + 0x3C),
              std::vector<uint8_t>(stub.begin(), stub.begin() + 0x3C));
  }
}

/* Data that does not compress: the descriptor is as large as the image, and
   the installer is made in its memory, not beside a copy of it. */
/* The programs we ship as the linker can make them safest: constant data
   (the resources too) not writable, nothing both writable and executable,
   relocatable (DYNAMIC_BASE), data never run (NX_COMPAT), no structured
   exception handler accepted (NO_SEH: neither program registers one), and
   a checksum that matches after the resources were made read-only. An
   installer keeps the stub's sections as they are. */
TEST_F(PeFile, ShippedProgramsCarryTheHardeningFlags) {
  const uint32_t kWrite = 0x80000000u, kExecute = 0x20000000u;
  const uint16_t kDynamicBase = 0x40, kNxCompat = 0x100, kNoSeh = 0x400;
  std::vector<uint8_t> installer, zelvoExe;
  std::string err;
  ASSERT_TRUE(embedDescriptor(stub, sampleDescriptor(100), &installer, &err)) << err;
  struct Program {
    const char* name;
    const std::vector<uint8_t>& bytes;
    bool hasResources;
  };
  std::vector<Program> programs = {{"stub", stub, true}, {"installer", installer, true}};
#ifdef ZELVO_TEST_ZELVO_EXE
  if (readFile(ZELVO_TEST_ZELVO_EXE, &zelvoExe, &err)) programs.push_back({"zelvo.exe", zelvoExe, false});
#endif
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const std::vector<uint8_t>& f = p.bytes;
    const uint8_t* opt = f.data() + optionalHeader(f);
    uint16_t dll = opt[70] | opt[71] << 8;
    EXPECT_EQ(dll & (kDynamicBase | kNxCompat | kNoSeh), kDynamicBase | kNxCompat | kNoSeh) << std::hex << dll;
    EXPECT_EQ(readLe32(opt + 64), peChecksum(f.data(), f.size(), optionalHeader(f) + 64));
    bool resources = false;
    for (int i = 0; i < sectionCount(f); i++) {
      const uint8_t* s = f.data() + sectionHeader(f, i);
      std::string name((const char*)s, strnlen((const char*)s, 8));
      uint32_t flags = readLe32(s + 36);
      EXPECT_NE(flags & (kWrite | kExecute), kWrite | kExecute) << name;
      if (name == ".rdata" || name == ".rsrc" || name == ".reloc") EXPECT_EQ(flags & kWrite, 0u) << name;
      resources |= name == ".rsrc";
    }
    if (p.hasResources) EXPECT_TRUE(resources);
  }
}

/* Data that does not compress: the descriptor is as large as the image, and
   the installer is made in its memory, not beside a copy of it. */
TEST_F(PeFile, InstallerIsMadeInTheDescriptorsOwnMemory) {
  std::vector<uint8_t> image(300000);
  uint32_t x = 12345;
  for (uint8_t& b : image) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
  for (int level : {0, 6}) {
    std::vector<uint8_t> descriptor, installer;
    std::string err;
    ASSERT_TRUE(makeDescriptor(image.data(), (uint32_t)image.size(), level, {}, &descriptor, &err)) << err;
    // Taken before the move below, after which descriptor may no longer be used to look it up.
    const uint8_t* memory = descriptor.data();
    ASSERT_TRUE(embedDescriptor(stub, std::move(descriptor), &installer, &err)) << err;
    // Moving a vector hands over its buffer, and growing one past its capacity changes the
    // address. The pointers match only if makeDescriptor reserved room for the stub as well as the
    // payload.
    EXPECT_EQ(installer.data(), memory) << level;
  }
}

TEST_F(PeFile, StubsThatCannotTakeThePayloadAreRefused) {
  std::vector<uint8_t> installer, descriptor = sampleDescriptor(16);
  std::string err;
  // Shows that the stub and descriptor are acceptable before the damage; the installer serves
  // again in the last check.
  ASSERT_TRUE(embedDescriptor(stub, descriptor, &installer, &err)) << err;

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  };
  // In a PE32 optional header the data directories start at 96, and the certificate entry is the
  // fifth, 32 bytes on, with its size 4 bytes further. The magic 0x020B marks the 64-bit form. For
  // the missing room, one non-zero byte is put where the next section header would go.
  const Case cases[] = {
      {"empty file", [](std::vector<uint8_t>& f) { f.clear(); }, "MZ"},
      {"not an executable", [](std::vector<uint8_t>& f) { f.assign(4096, 'x'); }, "MZ"},
      {"PE header beyond the end", [](std::vector<uint8_t>& f) { writeLe32(f.data() + 0x3C, 0xFFFFFFF0u); }, "PE"},
      {"64-bit optional header",
       [](std::vector<uint8_t>& f) { f[optionalHeader(f)] = 0x0B, f[optionalHeader(f) + 1] = 0x02; }, "PE32"},
      {"signed", [](std::vector<uint8_t>& f) { writeLe32(f.data() + optionalHeader(f) + 96 + 32 + 4, 0x100); },
       "signed"},
      {"no room for a section header",
       [](std::vector<uint8_t>& f) { f[sectionHeader(f, sectionCount(f)) + 3] = 1; }, "room"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = stub, out;
    c.damage(bad);
    EXPECT_FALSE(embedDescriptor(bad, descriptor, &out, &err)) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
  // An installer cannot serve as a stub: its payload section is noticed and a second one refused.
  EXPECT_FALSE(embedDescriptor(installer, descriptor, &installer, &err));
  EXPECT_NE(err.find("already"), std::string::npos) << err;
}

TEST_F(PeFile, DamagedOrForeignInstallersAreRefusedWithoutReadingOutOfBounds) {
  std::vector<uint8_t> installer, descriptor = sampleDescriptor(3000);
  std::string err;
  ASSERT_TRUE(embedDescriptor(stub, descriptor, &installer, &err)) << err;
  // Computed once from the good installer. The cases that use it leave the header layout alone, so
  // the offset also fits their copies.
  const uint32_t last = sectionHeader(installer, sectionCount(installer) - 1);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // The descriptor is 8 + 3000 bytes, so a virtual size of 7 cannot hold the two sizes, and a
  // compressed size of 3001 claims one byte too many. In a section header, 8 is the virtual size,
  // 16 the raw size and 20 the raw pointer.
  const Case cases[] = {
      {"the bare stub", [&](std::vector<uint8_t>& f) { f = stub; }},
      {"truncated inside the payload", [](std::vector<uint8_t>& f) { f.resize(f.size() - 2000); }},
      {"truncated inside the headers", [](std::vector<uint8_t>& f) { f.resize(300); }},
      {"section count past the file",
       [](std::vector<uint8_t>& f) { f[peHeader(f) + 2] = 0xFF, f[peHeader(f) + 3] = 0xFF; }},
      {"raw pointer past the file", [&](std::vector<uint8_t>& f) { writeLe32(f.data() + last + 20, 0xFFFFFF00u); }},
      {"raw data pointer that the loader would round down",
       [&](std::vector<uint8_t>& f) {
         /* Still inside the file and still holding the descriptor's bytes:
            only the loader's rounding tells it from the real thing. */
         writeLe32(f.data() + last + 20, readLe32(f.data() + last + 20) + 8);
         // The size shrinks by what the pointer gained, so the section still ends where it did.
         writeLe32(f.data() + last + 16, readLe32(f.data() + last + 16) - 8);
         // A zero compressed size at the shifted place fits the section, which leaves the pointer
         // as the reason to refuse.
         writeLe32(f.data() + readLe32(f.data() + last + 20), 0);
       }},
      {"virtual size below the two sizes", [&](std::vector<uint8_t>& f) { writeLe32(f.data() + last + 8, 7); }},
      {"virtual size beyond the raw data", [&](std::vector<uint8_t>& f) { writeLe32(f.data() + last + 8, 0x7FFFFFFF); }},
      {"compressedSize beyond the section",
       [&](std::vector<uint8_t>& f) { writeLe32(f.data() + readLe32(f.data() + last + 20), 3001); }},
      {"two payload sections",
       [&](std::vector<uint8_t>& f) {
         // Gives the section before the last the payload's name, 40 bytes being one header.
         memcpy(f.data() + last - 40, ZELVO_PAYLOAD_SECTION, sizeof ZELVO_PAYLOAD_SECTION - 1);
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = installer;
    c.damage(bad);
    size_t offset, size;
    // Cleared so that the check for a message cannot pass on the text of an earlier case.
    err.clear();
    EXPECT_FALSE(findDescriptor(bad.data(), bad.size(), &offset, &size, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
}

TEST_F(PeFile, CertificateAppendedAfterSigningIsTolerated) {
  std::vector<uint8_t> installer, descriptor = sampleDescriptor(64);
  std::string err;
  ASSERT_TRUE(embedDescriptor(stub, descriptor, &installer, &err)) << err;
  uint32_t certificate = (uint32_t)installer.size();
  installer.resize(installer.size() + 1000, 0x5A);
  // Unlike the other directories, the certificate entry holds a file offset and not a virtual
  // address, so the old file size goes in directly.
  writeLe32(installer.data() + optionalHeader(installer) + 96 + 32, certificate);
  writeLe32(installer.data() + optionalHeader(installer) + 96 + 36, 1000);
  size_t offset, size;
  ASSERT_TRUE(findDescriptor(installer.data(), installer.size(), &offset, &size, &err)) << err;
  // The 1000 appended bytes do not count towards the descriptor.
  EXPECT_EQ(size, descriptor.size());
}

TEST_F(PeFile, CodePageRecordComesBackAndLeavesThePayloadAlone) {
  std::vector<uint8_t> descriptor = sampleDescriptor(700), installer, recorded;
  std::string err;
  ASSERT_TRUE(embedDescriptor(stub, descriptor, &installer, &err)) << err;
  uint32_t codePage = 0;
  // The three results are 0 for no record, 1 for a record found and -1 for a damaged one.
  EXPECT_EQ(readCodePageRecord(installer.data(), installer.size(), &codePage, &err), 0);

  recorded = installer;
  ASSERT_TRUE(recordCodePage(&recorded, 1251, &err)) << err;
  EXPECT_EQ(readCodePageRecord(recorded.data(), recorded.size(), &codePage, &err), 1) << err;
  EXPECT_EQ(codePage, 1251u);
  /* The payload section and its bytes are where the stub looks for them. */
  size_t offset, size;
  ASSERT_TRUE(findDescriptor(recorded.data(), recorded.size(), &offset, &size, &err)) << err;
  EXPECT_EQ(std::vector<uint8_t>(recorded.begin() + offset, recorded.begin() + offset + size), descriptor);
  // Compares the headers of the earlier sections, the payload's included, byte for byte; the
  // record's own header comes after this range.
  EXPECT_EQ(std::vector<uint8_t>(recorded.begin() + sectionHeader(installer, 0),
                                 recorded.begin() + sectionHeader(installer, sectionCount(installer))),
            std::vector<uint8_t>(installer.begin() + sectionHeader(installer, 0),
                                 installer.begin() + sectionHeader(installer, sectionCount(installer))));
  const uint8_t* opt = recorded.data() + optionalHeader(recorded);
  EXPECT_EQ(readLe32(opt + 64), peChecksum(recorded.data(), recorded.size(), optionalHeader(recorded) + 64));

  // A second record is refused even though it names a different code page.
  EXPECT_FALSE(recordCodePage(&recorded, 1250, &err));
  EXPECT_NE(err.find("already"), std::string::npos) << err;
  std::vector<uint8_t> bare = stub;
  EXPECT_FALSE(recordCodePage(&bare, 1250, &err));

  const uint32_t last = sectionHeader(recorded, sectionCount(recorded) - 1);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // The last header belongs to the record. Renaming the header before it, which is the payload's,
  // makes two sections with the record's name.
  const Case cases[] = {
      {"cut off", [](std::vector<uint8_t>& f) { f.resize(f.size() - 512); }},
      {"smaller than the code page", [&](std::vector<uint8_t>& f) { writeLe32(f.data() + last + 8, 3); }},
      {"two records", [&](std::vector<uint8_t>& f) { memcpy(f.data() + last - 40, ZELVO_CODEPAGE_SECTION, 8); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = recorded;
    c.damage(bad);
    err.clear();
    EXPECT_EQ(readCodePageRecord(bad.data(), bad.size(), &codePage, &err), -1) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
}

TEST(PeChecksum, MatchesTheFoldedWordSumPlusLength) {
  /* Words 0x0001 + 0xFFFF fold to 0x0001; the checksum field is skipped;
     an odd last byte counts as a low byte. */
  std::vector<uint8_t> f = {0x01, 0x00, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};
  // The 4 is the offset of the skipped field. 0x0001 + 0xFFFF = 0x10000 folds to 1, the odd byte
  // adds 2 and the length 9, giving 12.
  EXPECT_EQ(peChecksum(f.data(), f.size(), 4), 0x0001u + 0x0002u + 9u);
}

/* The checksum as one word at a time with the carry folded after each, for
   comparison with the lane sums on lengths around the 8-byte loads and the
   lanes' fold, odd and even field offsets, and words that sum to multiples
   of 0xFFFF. */
uint32_t wordByWordChecksum(const uint8_t* file, size_t size, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; i += 2) {
    uint32_t word = file[i] | (i + 1 < size ? file[i + 1] << 8 : 0);
    if (i == checksumOffset || i == checksumOffset + 2) word = 0;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return (uint32_t)(sum + size);
}

TEST(PeChecksum, LaneSumsEqualTheWordByWordFold) {
  uint32_t seed = 12345;
  auto next = [&] { return (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24); };
  std::vector<uint8_t> random(((size_t)8 << 15) * 2 + 37), ones(random.size(), 0xFF), zeros(random.size(), 0);
  for (uint8_t& b : random) b = next();
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; n++) lengths.push_back(n);
  for (size_t n : {(size_t)8 << 15, ((size_t)8 << 15) + 1, ((size_t)8 << 15) + 9, random.size()}) lengths.push_back(n);
  for (const std::vector<uint8_t>* data : {&random, &ones, &zeros})
    for (size_t n : lengths)
      for (size_t field : {(size_t)0, (size_t)3, (size_t)4, n > 2 ? n - 2 : 0, n > 1 ? n - 1 : 0, n + 8})
        ASSERT_EQ(peChecksum(data->data(), n, field), wordByWordChecksum(data->data(), n, field))
            << "length " << n << ", field at " << field << ", data " << (int)(*data)[0];
}
