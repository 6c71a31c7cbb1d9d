#include "packer/lib/extract.h"

#include <gtest/gtest.h>

#include "packer/lib/codepage.h"
#include "packer/lib/image_builder.h"
#include "packer/lib/image_walk.h"
#include "test_folder.h"

using namespace zelvo;

TEST(Extract, EntriesAreWrittenBelowTheFolderWithHostNames) {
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
  EXPECT_NE(err.find("caf"), std::string::npos) << err;
}
