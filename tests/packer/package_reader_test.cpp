/*
 * Packs small images built in memory into descriptors, unpacks them again and walks the result,
 * for sound and for damaged input. layoutImage makes an image from names and contents,
 * makeDescriptor compresses it behind two sizes, unpackDescriptor reverses that, and walkImage
 * checks the image and passes its entries to a callback. Failures come back as false with a text
 * in err. The last test lets the callback write the entries to a scratch folder.
 */
#include "packer/lib/package_reader.h"

#include <gtest/gtest.h>

#include "package/format.h"
#include "packer/lib/codepage.h"
#include "packer/lib/image_builder.h"
#include "test_folder.h"

using namespace zelvo;

namespace {

BuiltImage sampleImage() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {
      {"Setup.exe", std::vector<uint8_t>(3000, 'M')},
      {"data\\table.bin", {}},
      {"data\\text.txt", std::vector<uint8_t>(70000)},
  };
  // The five letters repeat and move up by one every 5000 bytes: byte 0 is 'z', byte 5000 is 'z' +
  // 1. The text compresses well without being a single run.
  for (size_t i = 0; i < entries[2].second.size(); i++) entries[2].second[i] = (uint8_t)("zelvo"[i % 5] + i / 5000);
  BuiltImage image;
  std::string err;
  // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
  EXPECT_TRUE(layoutImage(entries, &image, &err)) << err;
  return image;
}

}  // namespace

TEST(PackageReader, DescriptorUnpacksToTheImageAtEveryLevel) {
  BuiltImage image = sampleImage();
  for (int level = 0; level <= 9; level++) {
    std::vector<uint8_t> descriptor;
    std::string err;
    ASSERT_TRUE(makeDescriptor(image.bytes.data(), (uint32_t)image.bytes.size(), level, image.files,
                               &descriptor, &err))
        << err;
    // The first size counts the bytes after the 8-byte prefix, the second the bytes they unpack
    // to.
    EXPECT_EQ(readLe32(descriptor.data()), descriptor.size() - 8);
    EXPECT_EQ(readLe32(descriptor.data() + 4), image.bytes.size());
    UnpackOutcome outcome;
    ASSERT_TRUE(unpackDescriptor(descriptor.data(), descriptor.size(), &outcome, &err)) << err;
    EXPECT_FALSE(outcome.stoppedByBound);
    EXPECT_FALSE(outcome.truncated);
    EXPECT_EQ(outcome.image, image.bytes) << "level " << level;
  }
}

TEST(PackageReader, HostileDescriptorsAreRefusedOrUnpackedSafely) {
  std::string err;
  UnpackOutcome outcome;
  uint8_t tiny[7] = {0};
  EXPECT_FALSE(unpackDescriptor(tiny, sizeof tiny, &outcome, &err));

  uint8_t huge[8];
  writeLe32(huge, 0);
  writeLe32(huge + 4, kMaxImageSize + 1);
  EXPECT_FALSE(unpackDescriptor(huge, sizeof huge, &outcome, &err));
  EXPECT_NE(err.find("allocate"), std::string::npos) << err;

  /* A payload cut short decodes whatever is left and fails verification. */
  BuiltImage image = sampleImage();
  std::vector<uint8_t> descriptor;
  ASSERT_TRUE(makeDescriptor(image.bytes.data(), (uint32_t)image.bytes.size(), 6, image.files, &descriptor, &err));
  // The stored compressed size stays as it was and now claims more than is there. Unpacking still
  // returns true, flags the loss and keeps the image at its full size, so it takes the walk to
  // reject the contents.
  descriptor.resize(descriptor.size() / 2);
  ASSERT_TRUE(unpackDescriptor(descriptor.data(), descriptor.size(), &outcome, &err)) << err;
  EXPECT_TRUE(outcome.truncated);
  EXPECT_EQ(outcome.image.size(), image.bytes.size());
  EXPECT_FALSE(walkImage(outcome.image.data(), (uint32_t)outcome.image.size(),
                         [](const EntryView&, std::string*) { return true; }, &err));
}

TEST(PackageReader, WalkStopsAtTheFirstDamagedEntryAfterTheGoodOnes) {
  BuiltImage image = sampleImage();
  std::vector<std::string> seen;
  auto collect = [&](const EntryView& e, std::string*) {
    seen.push_back(std::string(e.name, e.nameLength));
    return true;
  };
  std::string err;
  ASSERT_TRUE(walkImage(image.bytes.data(), (uint32_t)image.bytes.size(), collect, &err)) << err;
  EXPECT_EQ(seen.size(), 3u);

  image.bytes.back() ^= 1; /* last byte of the third file's data */
  seen.clear();
  EXPECT_FALSE(walkImage(image.bytes.data(), (uint32_t)image.bytes.size(), collect, &err));
  // Entries are handed on as the walk reaches them, so the two before the damage have been seen
  // when it fails. The message counts from 1.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_NE(err.find("entry 3"), std::string::npos) << err;

  image.bytes[10] ^= 1; /* the signature */
  EXPECT_FALSE(walkImage(image.bytes.data(), (uint32_t)image.bytes.size(), collect, &err));
  EXPECT_FALSE(walkImage(image.bytes.data(), 20, collect, &err)) << "shorter than a header";
}

TEST(PackageReader, EntriesAreWrittenBelowTheFolderWithHostNames) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {
      {"a\\b\\caf\xE9.txt", {'x', 'y'}}, {"top", {}}};
  BuiltImage image;
  std::string err;
  ASSERT_TRUE(layoutImage(entries, &image, &err)) << err;
  ScratchFolder out;
  out.write("top", "old contents are replaced");
  ASSERT_TRUE(walkImage(image.bytes.data(), (uint32_t)image.bytes.size(),
                        [&](const EntryView& e, std::string* why) {
                          return writeEntryBelow(out.path(), e, image.bytes.data(), kDefaultCodePage, why);
                        },
                        &err))
      << err;
  // The byte E9 is é in the default code page and becomes C3 A9 in the host's UTF-8 name, while
  // the backslashes become folders.
  EXPECT_EQ(std::filesystem::file_size(out.path() / "a/b/caf\xC3\xA9.txt"), 2u);
  EXPECT_EQ(std::filesystem::file_size(out.path() / "top"), 0u);

  /* A file where the entry needs a folder: an error naming the path. */
  ScratchFolder blocked;
  blocked.write("a", "a file, not a folder");
  EXPECT_FALSE(walkImage(image.bytes.data(), (uint32_t)image.bytes.size(),
                         [&](const EntryView& e, std::string* why) {
                           return writeEntryBelow(blocked.path(), e, image.bytes.data(), kDefaultCodePage, why);
                         },
                         &err));
  // The callback's false ends the walk, and the text it left in why arrives in err. Just the ASCII
  // part of the name is compared.
  EXPECT_NE(err.find("caf"), std::string::npos) << err;
}
