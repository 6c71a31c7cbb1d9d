#include "packer/lib/payload.h"

#include <gtest/gtest.h>

#include "package/format.h"
#include "packer/lib/image_walk.h"
#include "sample_image.h"

using namespace zelvo;

TEST(Payload, DescriptorUnpacksToTheImageAtEveryLevel) {
  BuiltImage image = sampleImage();
  for (int level = 0; level <= 9; level++) {
    std::vector<uint8_t> descriptor;
    std::string err;
    ASSERT_TRUE(makeDescriptor(image.bytes.data(), (uint32_t)image.bytes.size(), level, image.files,
                               &descriptor, &err))
        << err;
    EXPECT_EQ(readLe32(descriptor.data()), descriptor.size() - 8);
    EXPECT_EQ(readLe32(descriptor.data() + 4), image.bytes.size());
    UnpackOutcome outcome;
    ASSERT_TRUE(unpackDescriptor(descriptor.data(), descriptor.size(), &outcome, &err)) << err;
    EXPECT_FALSE(outcome.stoppedByBound);
    EXPECT_FALSE(outcome.truncated);
    EXPECT_EQ(outcome.image, image.bytes) << "level " << level;
  }
}

TEST(Payload, HostileDescriptorsAreRefusedOrUnpackedSafely) {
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
  descriptor.resize(descriptor.size() / 2);
  ASSERT_TRUE(unpackDescriptor(descriptor.data(), descriptor.size(), &outcome, &err)) << err;
  EXPECT_TRUE(outcome.truncated);
  EXPECT_EQ(outcome.image.size(), image.bytes.size());
  EXPECT_FALSE(walkImage(outcome.image.data(), (uint32_t)outcome.image.size(),
                         [](const EntryView&, std::string*) { return true; }, &err));
}
