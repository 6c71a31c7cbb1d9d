/*
 * Walks images that are whole, damaged or badly named, and checks which entries reach the callback
 * and what the message says. An entry is handed over only after it has passed its own checks, so
 * those before the damage are seen and the damaged one is not.
 */
#include "packer/lib/image_walk.h"

#include <gtest/gtest.h>

#include "sample_image.h"

using namespace zelvo;

TEST(ImageWalk, WalkStopsAtTheFirstDamagedEntryAfterTheGoodOnes) {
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
  EXPECT_EQ(seen.size(), 2u);
  // Messages count entries from 1, so the third is entry 3 although only two were collected.
  EXPECT_NE(err.find("entry 3"), std::string::npos) << err;

  image.bytes[10] ^= 1; /* the signature */
  EXPECT_FALSE(walkImage(image.bytes.data(), (uint32_t)image.bytes.size(), collect, &err));
  EXPECT_FALSE(walkImage(image.bytes.data(), 20, collect, &err)) << "shorter than a header";
}

TEST(ImageWalk, NamesInMessagesAreShownEscaped) {
  /* A name that would clear the screen and retitle the terminal, in an
     entry the stub refuses ('/' inside it). */
  BuiltImage image;
  std::string err;
  // layoutImage() takes the name as it is, which lets a test build an image that the walk must
  // refuse.
  ASSERT_TRUE(layoutImage({{"\x1B[2J\x1B]0;owned\x07/x", {'x'}}}, &image, &err)) << err;
  EXPECT_FALSE(walkImage(image.bytes.data(), (uint32_t)image.bytes.size(),
                         [](const EntryView&, std::string*) { return true; }, &err));
  EXPECT_NE(err.find("\\x1B[2J\\x1B]0;owned\\x07/x"), std::string::npos) << err;
  // One raw escape byte anywhere in the message would be enough to reach the terminal, so the
  // whole text is searched.
  EXPECT_EQ(err.find('\x1B'), std::string::npos);
}
