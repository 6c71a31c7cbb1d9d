#include "packer/lib/payload.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "package/format.h"
#include "packer/lib/image_walk.h"
#include "sample_image.h"

using namespace zelvo;

namespace {

/* An entry of bytes that do not compress, from a fixed seed. */
std::pair<std::string, std::vector<uint8_t>> noiseEntry(const char* name, size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // The seed steps modulo 2^32 and bits 23 to 30 become the byte, since the low bits of such a
  // generator repeat after short periods. The same seed gives the same bytes on each run.
  for (uint8_t& b : bytes) b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 23);
  return {name, bytes};
}

}  // namespace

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
    // A clean run sets neither flag; equal bytes alone would not show how decoding ended.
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
  writeLe32(huge + 4, 0x80000000u); /* from no payload at all */
  EXPECT_FALSE(unpackDescriptor(huge, sizeof huge, &outcome, &err));
  EXPECT_NE(err.find("more than its 0-byte payload can make"), std::string::npos) << err;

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

TEST(Payload, FollowedRunReportsEachPieceAndLeavesNoHookBehind) {
  /* Several window pieces: 3 MiB that do not compress. */
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {noiseEntry("noise.bin", 3 << 20, 1)};
  BuiltImage image;
  std::string err;
  ASSERT_TRUE(layoutImage(entries, &image, &err)) << err;
  std::vector<uint8_t> descriptor;
  ASSERT_TRUE(makeDescriptor(image.bytes.data(), (uint32_t)image.bytes.size(), 1, image.files, &descriptor, &err));
  const uint8_t* payload = descriptor.data() + 8;
  const uint8_t* payloadEnd = descriptor.data() + descriptor.size();

  std::vector<uint32_t> done;
  std::vector<const uint8_t*> unread;
  UnpackOptions options;
  // The first argument is a running count that must end at the image size, not the size of the
  // latest piece.
  options.progress = [&](uint32_t d, uint32_t total) {
    EXPECT_EQ(total, image.bytes.size());
    done.push_back(d);
  };
  options.payloadRead = [&](const uint8_t* p) { unread.push_back(p); };
  UnpackOutcome outcome;
  ASSERT_TRUE(unpackDescriptor(descriptor.data(), descriptor.size(), &outcome, &err, options)) << err;
  EXPECT_EQ(outcome.image, image.bytes);
  ASSERT_GE(done.size(), 3u);
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), image.bytes.size());
  // Both hooks are called equally often, so the two lists can be read as pairs.
  ASSERT_EQ(unread.size(), done.size());
  EXPECT_TRUE(std::is_sorted(unread.begin(), unread.end()));
  // Some payload must be used up before the first report, hence strictly greater; the last report
  // may stand exactly at the end.
  EXPECT_GT(unread.front(), payload);
  EXPECT_LE(unread.back(), payloadEnd);

  /* The next run, unfollowed, calls neither. */
  size_t calls = done.size();
  // The callbacks hold references to this test's locals, so one kept from the earlier run would
  // point at dead variables once the test returns.
  ASSERT_TRUE(unpackDescriptor(descriptor.data(), descriptor.size(), &outcome, &err)) << err;
  EXPECT_EQ(done.size(), calls);
}

/* A run that hands its image on piece by piece hands on exactly the bytes a
   run that keeps it would have, for a sound and for a damaged stream, and
   for one whose unpackedSize ends inside a long match, where the last piece
   passes the end and is refused. */
TEST(Payload, ImageHandedOnIsTheImageTheKeptRunMakes) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {
      noiseEntry("noise.bin", 3 << 20, 7), {"text.txt", std::vector<uint8_t>(1 << 20, 'a')}};
  BuiltImage image;
  std::string err;
  ASSERT_TRUE(layoutImage(entries, &image, &err)) << err;
  std::vector<uint8_t> sound;
  ASSERT_TRUE(makeDescriptor(image.bytes.data(), (uint32_t)image.bytes.size(), 6, image.files, &sound, &err));
  std::vector<uint8_t> damaged = sound;
  // The noise hardly shrinks and the run of 'a' shrinks to very little, so the middle of the
  // descriptor lies in the noise, well after the first pieces.
  damaged[damaged.size() / 2] ^= 0x40;
  std::vector<uint8_t> cut = sound;
  uint32_t cutSize = (uint32_t)image.bytes.size() - (1 << 19) + 77; /* in the run of 'a' */
  // Just the stored size changes. The stream still decodes to the whole image and so runs past the
  // new end, 524,211 bytes early.
  writeLe32(cut.data() + kDescriptorUnpackedSize, cutSize);
  for (const std::vector<uint8_t>* descriptor : {&sound, &damaged, &cut}) {
    UnpackOutcome kept, passed;
    ASSERT_TRUE(unpackDescriptor(descriptor->data(), descriptor->size(), &kept, &err)) << err;
    if (descriptor == &cut) {
      ASSERT_LT(kept.delivered, cutSize) << "the fixture should end in a refused piece";
    }
    std::vector<uint8_t> pieces;
    size_t calls = 0;
    UnpackOptions options;
    options.imageRead = [&](const uint8_t* p, size_t n) {
      calls++;
      pieces.insert(pieces.end(), p, p + n);
    };
    ASSERT_TRUE(unpackDescriptor(descriptor->data(), descriptor->size(), &passed, &err, options)) << err;
    // With imageRead set, the outcome keeps no image, and delivered is the one record of how much
    // was produced.
    EXPECT_TRUE(passed.image.empty());
    EXPECT_GE(calls, 2u);
    EXPECT_EQ(passed.delivered, kept.delivered);
    EXPECT_EQ(passed.stoppedByBound, kept.stoppedByBound);
    // The pieces are measured against delivered and not against the kept image's size, because a
    // run that stops early delivers less than the image buffer holds.
    ASSERT_EQ(pieces.size(), kept.delivered);
    EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), kept.image.begin()));
  }
}
