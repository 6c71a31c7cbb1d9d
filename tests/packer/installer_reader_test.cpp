#include "packer/lib/installer_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "package/format.h"
#include "packer/lib/image_builder.h"
#include "packer/lib/image_walk.h"
#include "packer/lib/pe_file.h"
#include "test_folder.h"

using namespace zelvo;

namespace {

/* names entries of small files, then noise bytes that do not compress. */
BuiltImage imageOf(int names, size_t noiseBytes) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  uint32_t x = 12345;
  // Made by a generator with a fixed start, so the noise is the same in every run. As it does not
  // compress, the packed form stays about as long as the noise itself.
  std::vector<uint8_t> noise(noiseBytes);
  for (uint8_t& b : noise) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 23);
  // With this entry and the noise at the end the image has names + 2 entries, in the order in
  // which they are added here.
  entries.push_back({"Setup.exe", std::vector<uint8_t>(4000, 'M')});
  for (int i = 0; i < names; i++)
    entries.push_back({"docs\\chapter-" + std::to_string(i) + "-with-a-longer-name.txt",
                       std::vector<uint8_t>(i % 7, (uint8_t)i)});
  entries.push_back({"zz\\noise.bin", noise});
  BuiltImage image;
  std::string err;
  EXPECT_TRUE(layoutImage(entries, &image, &err)) << err;
  return image;
}

/* A table of more than a MiB, more than the listing's first run decodes, and
   data that runs well past it. */
BuiltImage largeImage() { return imageOf(20000, 6 << 20); }

std::vector<uint8_t> descriptorOf(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> descriptor;
  std::string err;
  EXPECT_TRUE(makeDescriptor(image.data(), (uint32_t)image.size(), 1, {}, &descriptor, &err)) << err;
  return descriptor;
}

struct Listed {
  std::string name;
  uint32_t dataLength, dataCrc, dataOffset;
  // Compares all four fields, so two lists are equal only if names, lengths, checksums and offsets
  // all agree.
  bool operator==(const Listed&) const = default;
};

Listed listed(const EntryView& e) { return {std::string(e.name, e.nameLength), e.dataLength, e.dataCrc, e.dataOffset}; }

/* The header's two checksums made right again after the table was changed. */
void resealHeader(std::vector<uint8_t>* image) {
  // Lets a test damage one record and still get past the check of the header, so that the record
  // itself is what gets refused.
  CrcTable table;
  initCrcTable(&table);
  uint8_t* p = image->data();
  // The table's checksum goes in first, so that the header's is taken over the header as it
  // finally stands.
  writeLe32(p + kHeaderTableCrc, crcBlock(&table, p + readLe32(p + kHeaderTableOffset),
                                          readLe32(p + kHeaderTableLength), PackageSeed));
  writeLe32(p + kHeaderCrc, crcBlock(&table, p + kHeaderCrcStart, kHeaderCrcLength, PackageSeed));
}

}  // namespace

TEST(ListDescriptor, DecodesOnlyTheTableAndListsWhatTheFullWalkFinds) {
  BuiltImage image = largeImage();
  std::vector<uint8_t> descriptor = descriptorOf(image.bytes);
  std::vector<Listed> full, early;
  std::string err;
  ASSERT_TRUE(walkImage(image.bytes.data(), (uint32_t)image.bytes.size(),
                        [&](const EntryView& e, std::string*) {
                          full.push_back(listed(e));
                          return true;
                        },
                        &err))
      << err;
  // Receives how many bytes of the image were decoded, the only outward sign that the listing
  // stopped early.
  uint64_t decoded = 0;
  ASSERT_TRUE(listDescriptor(descriptor.data(), descriptor.size(), [&](const EntryView& e) { early.push_back(listed(e)); },
                             &err, &decoded))
      << err;
  EXPECT_EQ(early, full);
  // Guards the test itself: if the table fitted into 1 MiB, the listing would never have to go on
  // after its first run, and that path would not be tested.
  EXPECT_GT(readLe32(image.bytes.data() + kHeaderTableLength), 1u << 20) << "the table fits the first run";
  EXPECT_LT(decoded, image.bytes.size()) << "the whole image was decoded";

  /* A small image is decoded whole and listed the same way. */
  std::vector<std::pair<std::string, std::vector<uint8_t>>> few = {{"Setup.exe", {'M', 'Z'}}, {"a.txt", {}}};
  BuiltImage small;
  ASSERT_TRUE(layoutImage(few, &small, &err)) << err;
  std::vector<uint8_t> smallDescriptor = descriptorOf(small.bytes);
  // Still holds the 20002 entries of the large image.
  early.clear();
  ASSERT_TRUE(listDescriptor(smallDescriptor.data(), smallDescriptor.size(),
                             [&](const EntryView& e) { early.push_back(listed(e)); }, &err))
      << err;
  EXPECT_EQ(early.size(), 2u);
}

TEST(ListDescriptor, DamagedDataDoesNotStopTheListingButFailsTheFullWalk) {
  BuiltImage image = largeImage();
  std::vector<uint8_t> descriptor = descriptorOf(image.bytes);
  // Noise is stored nearly as it is, so a changed byte here spoils file data and leaves the table,
  // which lies at the front, readable.
  descriptor[descriptor.size() - 1000] ^= 0x55; /* deep inside the noise */
  size_t entries = 0;
  std::string err;
  EXPECT_TRUE(listDescriptor(descriptor.data(), descriptor.size(), [&](const EntryView&) { entries++; }, &err))
      << err;
  // 20000 chapters, Setup.exe and the noise. The listing does not check the data, so the damaged
  // entry is listed too.
  EXPECT_EQ(entries, 20002u);

  UnpackOutcome outcome;
  // Unpacking succeeds in spite of the damage. It is the walk over the result that finds it, so a
  // caller must not take a successful unpack for an intact image.
  ASSERT_TRUE(unpackDescriptor(descriptor.data(), descriptor.size(), &outcome, &err)) << err;
  EXPECT_FALSE(walkImage(outcome.image.data(), (uint32_t)outcome.image.size(),
                         [](const EntryView&, std::string*) { return true; }, &err));
}

TEST(ListDescriptor, DamagedHeaderOrRecordStopsTheListingThere) {
  const BuiltImage good = imageOf(20, 64 * 1024);
  // A record starts with the length of its name, and the name follows the fixed part. The third
  // record is therefore two fixed parts and two names further on, and the names take 9 + 37 = 46
  // bytes.
  const uint32_t first = readLe32(good.bytes.data() + kHeaderTableOffset);
  /* the third record: after Setup.exe and the first chapter */
  const uint32_t third = first + 2 * kEntryFixedSize + readLe32(good.bytes.data() + first) +
                         readLe32(good.bytes.data() + first + kEntryFixedSize + readLe32(good.bytes.data() + first));
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    // How many entries are listed before the error: 0 when the header is refused, 2 when the third
    // record is.
    size_t listed;
    const char* message;
  };
  const Case cases[] = {
      {"signature", [](std::vector<uint8_t>& i) { i[kHeaderSignature] ^= 1; }, 0, "header"},
      {"table checksum", [&](std::vector<uint8_t>& i) { i[first + 30] ^= 1; }, 0, "header"},
      {"data past dataLimit",
       [&](std::vector<uint8_t>& i) {
         // The data starts exactly at the limit and is one byte long, so it ends one byte beyond:
         // the smallest step over the edge.
         writeLe32(i.data() + third + kEntryDataOffset, readLe32(i.data() + kHeaderDataLimit));
         writeLe32(i.data() + third + kEntryDataLength, 1);
         resealHeader(&i);
       },
       2, "entry 3"},
      {"name that leaves the folder",
       [&](std::vector<uint8_t>& i) {
         // Overwrites the first three letters of docs\chapter-1, which gives ..\s\chapter-1. The
         // length stays the same, so the records after it do not move.
         memcpy(i.data() + third + kEntryFixedSize, "..\\", 3);
         resealHeader(&i);
       },
       2, "entry 3"},
      {"record past the image",
       [&](std::vector<uint8_t>& i) {
         // This is the length of the name. At about 2 GiB it points far beyond the image, and the
         // listing must notice before it reads the name.
         writeLe32(i.data() + third, 0x7FFFFFF0u);
         resealHeader(&i);
       },
       2, "entry 3"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = good.bytes;
    c.damage(image);
    // The image is packed after it was damaged, so the packed data decodes without trouble and the
    // fault lies in the image alone.
    std::vector<uint8_t> descriptor = descriptorOf(image);
    size_t entries = 0;
    std::string err;
    EXPECT_FALSE(listDescriptor(descriptor.data(), descriptor.size(), [&](const EntryView&) { entries++; }, &err))
        << c.what;
    EXPECT_EQ(entries, c.listed) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
}

// A header that fails its checksum is found on the first run, however large
// a table it claims: nothing more is decoded, nothing held for the table.
TEST(ListDescriptor, HeaderThatFailsIsFoundBeforeTheClaimedTableIsDecoded) {
  std::vector<uint8_t> image(8 << 20, 0);
  memcpy(image.data() + kHeaderSignature, ZELVO_SIGNATURE, kSignatureLength);
  writeLe32(image.data() + kHeaderTableOffset, kImageHeaderSize);
  writeLe32(image.data() + kHeaderTableLength, (uint32_t)image.size() - kImageHeaderSize);
  writeLe32(image.data() + kHeaderDataLimit, (uint32_t)image.size());
  std::vector<uint8_t> descriptor = descriptorOf(image); /* headerCrc left at 0: wrong */
  uint64_t decoded = 0;
  std::string err;
  EXPECT_FALSE(listDescriptor(descriptor.data(), descriptor.size(), [](const EntryView&) {}, &err, &decoded));
  EXPECT_NE(err.find("header"), std::string::npos) << err;
  EXPECT_LT(decoded, 2u << 20);
}

TEST(InstallerReader, ListNamesARefusedEntryInTheInstallersCodePage) {
  /* "Ж/x" in code page 1251: the '/' makes the stub refuse it. */
  BuiltImage image;
  std::string err;
  ASSERT_TRUE(layoutImage({{"\xC6/x", {'x'}}}, &image, &err)) << err;
  std::vector<uint8_t> descriptor = descriptorOf(image.bytes);
  // Without the last argument the byte \xC6 would be read in another code page. In Windows-1252,
  // for one, it is a different letter.
  EXPECT_FALSE(listDescriptor(descriptor.data(), descriptor.size(), [](const EntryView&) {}, &err, nullptr, 1251));
  EXPECT_NE(err.find("(\xD0\x96/x)"), std::string::npos) << err;
}

TEST(InputFile, ReleasedPagesReadBackFromTheFile) {
  ScratchFolder folder;
  std::string content(200000, '\0');
  // i * 31 alone repeats every 256 bytes, which would make all blocks of 4096 alike. Adding the
  // block number tells them apart, so a page read back from the wrong place would show.
  for (size_t i = 0; i < content.size(); i++) content[i] = (char)(i * 31 + i / 4096);
  std::string path = folder.write("installer.exe", content).string();
  InputFile file;
  std::string err;
  ASSERT_TRUE(file.open(path, &err)) << err;
  ASSERT_EQ(file.size(), content.size());
  // Gives up everything up to the end. The pointer stays usable, and the comparison below reads
  // the pages in again.
  file.release(file.data() + file.size());
  EXPECT_EQ(std::string((const char*)file.data(), file.size()), content);
  EXPECT_FALSE(file.changed());

  InputFile missing;
  EXPECT_FALSE(missing.open((folder.path() / "missing.exe").string(), &err));
  EXPECT_NE(err.find("missing.exe"), std::string::npos) << err;
  // The object whose open just failed is used again. An empty file is a case of its own, because a
  // mapping of length zero is not possible.
  ASSERT_TRUE(missing.open(folder.write("empty", "").string(), &err)) << err;
  EXPECT_EQ(missing.size(), 0u);
}

/* Another program truncating a mapped file must not end the reader: the
   pages it lost read as zeros, changed() tells, and the process's bus-error
   handling is as before once the file is closed. */
TEST(InputFile, TruncatedWhileMappedReadsAsChangedInsteadOfCrashing) {
  ScratchFolder folder;
  std::string content(300000, 'z');
  std::string path = folder.write("installer.exe", content).string();
  struct sigaction before;
  // With a null pointer for the new action this only reads the present one.
  sigaction(SIGBUS, nullptr, &before);
  {
    InputFile file;
    std::string err;
    ASSERT_TRUE(file.open(path, &err)) << err;
    ASSERT_EQ(truncate(path.c_str(), 10000), 0);
    size_t zs = 0;
    // Touches every byte up to the old size, including the pages that are gone, where a plain
    // mapping would raise SIGBUS.
    for (size_t i = 0; i < file.size(); i++) zs += file.data()[i] == 'z';
    EXPECT_TRUE(file.changed());
    EXPECT_GE(zs, 10000u); /* what the file still holds reads as it was */
    // Fewer than 300000, since the lost pages no longer read as z.
    EXPECT_LT(zs, content.size());
  }
  // The inner block has ended by now, so the file is closed and its handler must be gone.
  struct sigaction after;
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(InstallerReader, FileTruncatedDuringTheRunIsAReadErrorNotDamage) {
  std::vector<uint8_t> stub;
  std::string err;
  if (!readFile(ZELVO_TEST_STUB, &stub, &err)) GTEST_SKIP() << "no stub at " << ZELVO_TEST_STUB;
  std::vector<uint8_t> installer;
  // The 4 MiB of noise make the installer far longer than the 65536 bytes it is cut to, so most of
  // the payload is still unread when it vanishes.
  ASSERT_TRUE(embedDescriptor(stub, descriptorOf(imageOf(10, 4 << 20).bytes), &installer, &err)) << err;
  ScratchFolder folder;
  std::string path = folder.write("installer.exe", std::string(installer.begin(), installer.end())).string();

  InstallerReader reader;
  ASSERT_EQ(openInstaller(path, 0, &reader, &err), OpenStatus::kOpened) << err;
  bool truncated = false;
  UnpackOutcome outcome;
  /* After the first piece: the engine has read a little of the payload and
     the rest is gone. */
  EXPECT_FALSE(unpackInstaller(&reader, &outcome, &err, [&](uint32_t, uint32_t) {
    // Cuts the file only once, and only sets the flag if that worked. The flag is checked below,
    // so the test cannot pass without the file having been cut.
    if (!truncated) truncated = truncate(path.c_str(), 65536) == 0;
  }));
  ASSERT_TRUE(truncated);
  EXPECT_TRUE(reader.file.changed());
  // Zeros in place of the payload look like damage to the decoder. The reader has to ask whether
  // the file changed before it blames the contents.
  EXPECT_EQ(err, kChangedWhileRead);

  /* The same file whole again reads intact. */
  folder.write("installer.exe", std::string(installer.begin(), installer.end()));
  // A new reader, as the first has already seen its file change.
  InstallerReader again;
  ASSERT_EQ(openInstaller(path, 0, &again, &err), OpenStatus::kOpened) << err;
  EXPECT_TRUE(unpackInstaller(&again, &outcome, &err)) << err;
  EXPECT_TRUE(walkImage(outcome.image.data(), (uint32_t)outcome.image.size(), [](const EntryView&, std::string*) {
    return true;
  }, &err)) << err;
}

/* pack's self-check: the installer must unpack to exactly the image it was
   made from, whichever byte is damaged, and a non-installer is an error. */
TEST(InstallerReader, UnpacksToImageOnlyForTheExactImage) {
  std::vector<uint8_t> stub;
  std::string err;
  if (!readFile(ZELVO_TEST_STUB, &stub, &err)) GTEST_SKIP() << "no stub at " << ZELVO_TEST_STUB;
  BuiltImage image = imageOf(10, 3 << 20);
  // Size and digest are all that the check gets of the original, so the image itself need not be
  // kept.
  const uint64_t size = image.bytes.size(), digest = imageDigest(image.bytes.data(), image.bytes.size());
  std::vector<uint8_t> descriptor = descriptorOf(image.bytes), installer;
  ASSERT_TRUE(embedDescriptor(stub, descriptor, &installer, &err)) << err;
  ASSERT_TRUE(unpacksToImage(installer.data(), installer.size(), size, digest, &err)) << err;
  // The installer is intact here and only the expectation is wrong, first in the digest, then in
  // the size. Both must be compared for these to fail.
  EXPECT_FALSE(unpacksToImage(installer.data(), installer.size(), size, digest ^ 1, &err));
  EXPECT_FALSE(unpacksToImage(installer.data(), installer.size(), size - 1, digest, &err));

  // Finds where the descriptor sits by looking for its first 64 bytes. If they are not found, at
  // equals the installer's size and the next line stops the test.
  size_t at = (size_t)(std::search(installer.begin(), installer.end(), descriptor.begin(), descriptor.begin() + 64) -
                       installer.begin());
  ASSERT_LT(at, installer.size());
  /* the payload's first byte, one in the table's part, one in the data */
  for (size_t offset : {size_t(8), size_t(200), descriptor.size() / 2}) {
    SCOPED_TRACE(offset);
    // A fresh copy for each offset, so that just one byte is wrong at a time.
    std::vector<uint8_t> damaged = installer;
    damaged[at + offset] ^= 0x10;
    err.clear();
    EXPECT_FALSE(unpacksToImage(damaged.data(), damaged.size(), size, digest, &err)) << err;
  }
  // A bare stub carries no descriptor. The message has to say that there is none, which is
  // different from a package that is damaged.
  EXPECT_FALSE(unpacksToImage(stub.data(), stub.size(), size, digest, &err));
  EXPECT_NE(err.find("no "), std::string::npos) << err;
}
