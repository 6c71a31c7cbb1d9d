#include "packer/lib/extract.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "packer/lib/codepage.h"
#include "packer/lib/image_builder.h"
#include "packer/lib/image_walk.h"
#include "test_folder.h"

using namespace zelvo;

TEST(Extract, EntriesAreWrittenBelowTheFolderWithHostNames) {
  // The names are as an image stores them: backslashes between folders and one byte per character.
  // \xE9 is the accented e that the host has to see as the UTF-8 pair \xC3\xA9.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {
      {"a\\b\\caf\xE9.txt", {'x', 'y'}}, {"top", {}}};
  BuiltImage image;
  std::string err;
  ASSERT_TRUE(layoutImage(entries, &image, &err)) << err;
  ScratchFolder out;
  // The entry of this name is empty, so a size of 0 afterwards proves that the old text was cut
  // off and not just written over from the start.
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

namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Extracts entries below folder through one ExtractFolder, as zelvo extract
   does; false with *err at the first entry that fails. */
bool extractAll(const Entries& entries, const fs::path& folder, std::string* err,
                int codePage = kDefaultCodePage) {
  BuiltImage image;
  if (!layoutImage(entries, &image, err)) return false;
  ExtractFolder below(folder, codePage);
  return walkImage(image.bytes.data(), (uint32_t)image.bytes.size(),
                   [&](const EntryView& e, std::string* why) { return below.write(e, image.bytes.data(), why); },
                   err);
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  // Folders are listed along with files, and the iterator does not descend into folder links. Its
  // order is unspecified, hence the sort before names are compared.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(Extract, LinksInsideTheFolderAreNeverFollowed) {
  ScratchFolder out, elsewhere;
  fs::path victim = elsewhere.write("victim", "not yours");
  fs::path shared = elsewhere.write("shared", "hard-linked");
  fs::create_symlink(victim, out.path() / "README.TXT");
  // Both names lead to one file, so writing into HARD.TXT in place would change shared as well.
  // Only putting a new file under the name leaves shared as it was.
  fs::create_hard_link(shared, out.path() / "HARD.TXT");
  fs::create_directory_symlink(elsewhere.path(), out.path() / "HELP");
  std::string err;

  /* A file link, or a file with another hard link, is replaced by the file. */
  ASSERT_TRUE(extractAll({{"README.TXT", bytes("new")}, {"HARD.TXT", bytes("also new")}}, out.path(), &err)) << err;
  EXPECT_EQ(contents(victim), "not yours");
  EXPECT_EQ(contents(shared), "hard-linked");
  EXPECT_FALSE(fs::is_symlink(out.path() / "README.TXT"));
  EXPECT_EQ(contents(out.path() / "README.TXT"), "new");
  EXPECT_EQ(contents(out.path() / "HARD.TXT"), "also new");

  /* A folder link is refused, and nothing lands where it points. */
  EXPECT_FALSE(extractAll({{"HELP\\index.htm", bytes("x")}}, out.path(), &err));
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
  // The error alone would not prove this: a file could be written through the link before the
  // refusal.
  EXPECT_FALSE(fs::exists(elsewhere.path() / "index.htm"));
  EXPECT_EQ(namesIn(elsewhere.path()), (std::vector<std::string>{"shared", "victim"}));
}

TEST(Extract, NamesThatDifferInCaseLandOnTheFileWindowsWouldWrite) {
  ScratchFolder out;
  std::string err;
  ASSERT_TRUE(extractAll({{"Data\\a.txt", bytes("a")},
                          {"DATA\\b.txt", bytes("b")},
                          {"readme.txt", bytes("first")},
                          {"README.TXT", bytes("second")}},
                         out.path(), &err))
      << err;
  // The spelling that came first stays: DATA\b.txt lands in Data, and README.TXT replaces the
  // contents of readme.txt without renaming it. On a host that tells case apart, plain writing
  // would leave two folders and two files.
  EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"Data", "Data/a.txt", "Data/b.txt", "readme.txt"}));
  EXPECT_EQ(contents(out.path() / "readme.txt"), "second");
}

TEST(Extract, ALetterAndTheAccentAfterItStayTwoCharactersAsOnWindows) {
  /* Windows converts each byte of these code pages to a character of its
     own: "A" and a combining grave are not the precomposed "A" with grave. */
  struct Case {
    int codePage;
    Entries entries;
    std::vector<std::string> written;
  } cases[] = {
      {1258,
       {{"A\xCC.txt", bytes("composed")}, {"\xC0.txt", bytes("precomposed")}},
       {"A\xCC\x80.txt", "\xC3\x80.txt"}},
      {1255, {{"\xE9\xC4", bytes("yod, hiriq")}}, {"\xD7\x99\xD6\xB4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    ScratchFolder out;
    std::string err;
    ASSERT_TRUE(extractAll(c.entries, out.path(), &err, c.codePage)) << err;
    EXPECT_EQ(namesIn(out.path()), c.written);
  }
}

TEST(Extract, FileWhoseWriteFailsIsRemovedAndEarlierFilesStay) {
  ScratchFolder out;
  out.write("big.bin", "the copy from an earlier run");
  std::string err;
  /* A file size limit stands in for a full disk: the write fails part way. */
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. 100000 bytes let
  // a.txt through and stop big.bin, which has 300000.
  small.rlim_cur = 100000;
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write return an error, which is what the test needs.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = extractAll({{"a.txt", bytes("kept")}, {"big.bin", std::vector<uint8_t>(300000, 'b')}, {"z.txt", bytes("z")}},
                       out.path(), &err);
  // Limit and signal handling are put back before the checks, so that the rest of the test program
  // can write files of any size again.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("big.bin"), std::string::npos) << err;
  EXPECT_EQ(contents(out.path() / "a.txt"), "kept");
  // z.txt is missing as well, because the walk ended at big.bin.
  EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"a.txt", "big.bin"})) << "no partial or temporary file";
  EXPECT_EQ(contents(out.path() / "big.bin"), "the copy from an earlier run");
}
