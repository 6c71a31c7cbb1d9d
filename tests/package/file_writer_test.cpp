#include "package/file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "winapi/fake/fake_win32.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct FileWriter : ::testing::Test {
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("zelvo-writer-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "C" / "Temp");
    fakeReset();
    fakeSetRoot(root.string());
    bar = fakeCreateWindow(1002);
    meter = ProgressMeter{0, 1 << 30, (1 << 30) / 100, 0, bar, 0, 0};
  }
  void TearDown() override { fs::remove_all(root); }
  std::string host(const std::string& p) { return fakeHostPath(p); }
  std::vector<uint32_t> writeSizes() {
    std::vector<uint32_t> v;
    for (const FakeWriteCall& w : fakeFileLog().writes) v.push_back(w.requested);
    return v;
  }

  fs::path root;
  HWND bar;
  ProgressMeter meter;
};

/* The target folder of most cases: "C:\\Temp\\". */
const uint32_t kTemp = 8;

TEST_F(FileWriter, CreatesMissingFoldersFromTheTargetFolderDown) {
  fs::create_directories(host("C:\\Temp\\Zelvo.40"));
  const char* path = "C:\\Temp\\Zelvo.40\\one\\two\\f.bin";
  ASSERT_EQ(writeEntryFile(path, 17, (const uint8_t*)"abc", 3, &meter), 1);
  const FakeFileLog& log = fakeFileLog();
  EXPECT_EQ(log.creates.size(), 1u);
  ASSERT_EQ(log.directories.size(), 2u);
  EXPECT_EQ(log.directories[0].path, "C:\\Temp\\Zelvo.40\\one");
  EXPECT_EQ(log.directories[1].path, "C:\\Temp\\Zelvo.40\\one\\two");
  EXPECT_EQ(slurp(host(path)), "abc");
  EXPECT_EQ(log.openHandles, 0);

  /* Folders that exist are not made again. */
  fakeReset();
  ASSERT_EQ(writeEntryFile("C:\\Temp\\Zelvo.40\\one\\g.bin", 17, (const uint8_t*)"d", 1, &meter), 1);
  EXPECT_TRUE(fakeFileLog().directories.empty());
}

TEST_F(FileWriter, NeverCreatesTheTargetFolderOrAnythingAboveIt) {
  /* The target folder is made, with its own access list, before the
     writer runs: a missing one means it could not be made. */
  const char* path = "C:\\Temp\\Zelvo.40\\Setup.exe";
  EXPECT_EQ(writeEntryFile(path, 17, (const uint8_t*)"MZ", 2, &meter), 0);
  EXPECT_TRUE(fakeFileLog().directories.empty());
  EXPECT_FALSE(fs::exists(host("C:\\Temp\\Zelvo.40")));
  EXPECT_EQ(fakeFileLog().openHandles, 0);
}

TEST_F(FileWriter, OpensANewFileBesideTheFinalNameWithTheSharingAndFlagsTheInstallerNeeds) {
  ASSERT_EQ(writeEntryFile("C:\\Temp\\a.txt", kTemp, (const uint8_t*)"x", 1, &meter), 1);
  const FakeCreateFileCall& c = fakeFileLog().creates[0];
  EXPECT_EQ(c.path, "C:\\Temp\\a.txt~0");
  EXPECT_EQ(c.access, GENERIC_WRITE);
  EXPECT_EQ(c.share, (DWORD)FILE_SHARE_READ);
  EXPECT_EQ(c.disposition, (DWORD)CREATE_NEW);
  EXPECT_EQ(c.flags, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_EQ(fakeFileLog().moves.size(), 1u);
  EXPECT_EQ(fakeFileLog().moves[0].from, "C:\\Temp\\a.txt~0");
  EXPECT_EQ(fakeFileLog().moves[0].to, "C:\\Temp\\a.txt");
  EXPECT_EQ(slurp(host("C:\\Temp\\a.txt")), "x");
  EXPECT_FALSE(fs::exists(host("C:\\Temp\\a.txt~0")));
}

TEST_F(FileWriter, ATakenTemporaryNameIsLeftAloneAndTheNextDigitTaken) {
  /* a file of the package, or one left by a run that was cut off */
  std::ofstream(host("C:\\Temp\\a.txt~0")) << "keep";
  std::ofstream(host("C:\\Temp\\a.txt~1")) << "keep too";
  ASSERT_EQ(writeEntryFile("C:\\Temp\\a.txt", kTemp, (const uint8_t*)"x", 1, &meter), 1);
  EXPECT_EQ(slurp(host("C:\\Temp\\a.txt~0")), "keep");
  EXPECT_EQ(slurp(host("C:\\Temp\\a.txt~1")), "keep too");
  EXPECT_EQ(slurp(host("C:\\Temp\\a.txt")), "x");
  EXPECT_FALSE(fs::exists(host("C:\\Temp\\a.txt~2")));
}

TEST_F(FileWriter, AFileWhereAFolderMustBeFailsAtOnce) {
  std::ofstream(host("C:\\Temp\\blocker")) << "a file where a folder must go";
  EXPECT_EQ(writeEntryFile("C:\\Temp\\blocker\\sub\\f.txt", kTemp, (const uint8_t*)"x", 1, &meter), 0);
  const FakeFileLog& log = fakeFileLog();
  EXPECT_TRUE(log.directories.empty());
  EXPECT_TRUE(log.creates.empty());
  EXPECT_EQ(log.openHandles, 0);
}

TEST_F(FileWriter, FoldersAreCutAtSeparatorsNotAtASecondByte0x5C) {
  /* Under code page 932, 0x95 0x5C is one character: a cut after 0x95
     would name a folder that the platform shortens by its lead byte. */
  fakeSetAnsiCodePage(932);
  fs::create_directories(host("C:\\Temp\\Zelvo.40"));
  const char* path = "C:\\Temp\\Zelvo.40\\d\\\x95\x5C.txt";
  ASSERT_EQ(writeEntryFile(path, 17, (const uint8_t*)"x", 1, &meter), 1);
  std::vector<std::string> folders;
  for (const FakeCreateDirectoryCall& d : fakeFileLog().directories) folders.push_back(d.path);
  EXPECT_EQ(folders, (std::vector<std::string>{"C:\\Temp\\Zelvo.40\\d"}));
  EXPECT_EQ(slurp((root / "C/Temp/Zelvo.40/d/\x95\x5C.txt").string()), "x");
}

/* Links below the target folder, each leading outside it: nothing is
   written, created or truncated through them, and the write fails. */
TEST_F(FileWriter, RefusesALinkWhereAFolderOrTheFileMustBe) {
  fs::path outside = root / "outside";
  struct Case {
    const char* what;
    const char* path;
    const char* link;     /* below C:\\Temp */
    const char* target;   /* below outside */
  } cases[] = {
      {"a junction as a folder", "C:\\Temp\\in\\sub\\f.txt", "in\\sub", "dir"},
      {"a junction as a deeper folder", "C:\\Temp\\in\\sub\\deep\\f.txt", "in\\sub", "dir"},
      {"a link as the file", "C:\\Temp\\in\\f.txt", "in\\f.txt", "file.txt"},
      {"a link as the file to a missing one", "C:\\Temp\\in\\f.txt", "in\\f.txt", "missing.txt"},
      {"a junction as the file", "C:\\Temp\\in\\f.txt", "in\\f.txt", "dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    fs::remove_all(host("C:\\Temp\\in"));
    fs::create_directories(outside / "dir" / "deep");
    std::ofstream(outside / "file.txt") << "kept";
    fs::create_directories(host("C:\\Temp\\in"));
    fs::create_symlink(outside / c.target, host(std::string("C:\\Temp\\") + c.link));
    fakeReset();
    EXPECT_EQ(writeEntryFile(c.path, kTemp, (const uint8_t*)"new", 3, &meter), 0);
    EXPECT_EQ(fakeFileLog().openHandles, 0);
    EXPECT_EQ(slurp((outside / "file.txt").string()), "kept");
    EXPECT_FALSE(fs::exists(outside / "missing.txt"));
    EXPECT_FALSE(fs::exists(outside / "dir" / "f.txt"));
    EXPECT_FALSE(fs::exists(outside / "dir" / "deep" / "f.txt"));
  }
}

TEST_F(FileWriter, ChunksOf64KiBEachReported) {
  struct Case {
    uint32_t size;
    std::vector<uint32_t> chunks;
  };
  const Case cases[] = {
      {0, {}}, {1, {1}}, {65536, {65536}}, {65537, {65536, 1}}, {200000, {65536, 65536, 65536, 3392}},
  };
  for (const Case& c : cases) {
    fakeReset();
    meter.done = 0;
    std::vector<uint8_t> data(c.size);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7);
    ASSERT_EQ(writeEntryFile("C:\\Temp\\chunks.bin", kTemp, data.data(), c.size, &meter), 1) << c.size;
    EXPECT_EQ(writeSizes(), c.chunks) << c.size;
    EXPECT_EQ(meter.done, c.size);
    std::string back = slurp(host("C:\\Temp\\chunks.bin"));
    EXPECT_EQ(back, std::string(data.begin(), data.end())) << c.size;
  }
}

TEST_F(FileWriter, ReplacesAnExistingFile) {
  std::ofstream(host("C:\\Temp\\r.txt")) << "a much longer old content";
  ASSERT_EQ(writeEntryFile("C:\\Temp\\r.txt", kTemp, (const uint8_t*)"new", 3, &meter), 1);
  EXPECT_EQ(slurp(host("C:\\Temp\\r.txt")), "new");
}

TEST_F(FileWriter, FailedOrShortWriteLeavesNothingAndKeepsTheOldFile) {
  std::vector<uint8_t> data(3 * 65536, 'z');
  for (int mode = 0; mode < 2; mode++) {
    fakeReset();
    meter.done = 0;
    std::ofstream(host("C:\\Temp\\s.bin")) << "old";
    if (mode == 0) fakeFailWrite(2);
    else fakeShortWrite(2, 100);
    EXPECT_EQ(writeEntryFile("C:\\Temp\\s.bin", kTemp, data.data(), (uint32_t)data.size(), &meter), 0);
    EXPECT_EQ(fakeFileLog().openHandles, 0);
    EXPECT_EQ(fakeFileLog().writes.size(), 2u) << "nothing written after the failure";
    EXPECT_EQ(meter.done, 65536u) << "only the first chunk was reported";
    EXPECT_EQ(slurp(host("C:\\Temp\\s.bin")), "old");
    EXPECT_FALSE(fs::exists(host("C:\\Temp\\s.bin~0")));
    EXPECT_TRUE(fakeFileLog().moves.empty());
  }
}

TEST_F(FileWriter, DiscardWithFoldersRemovesOnlyTheFoldersMadeForTheFile) {
  fs::create_directories(host("C:\\Temp\\Zelvo.40\\kept"));
  EntryFile file;
  ASSERT_EQ(openEntryFile(&file, "C:\\Temp\\Zelvo.40\\kept\\new\\deeper\\f.bin", 17), 1);
  ASSERT_TRUE(fs::exists(host("C:\\Temp\\Zelvo.40\\kept\\new\\deeper\\f.bin~0")));
  writeEntryData(&file, (const uint8_t*)"abc", 3, &meter);
  discardEntryFile(&file, 1);
  EXPECT_EQ(fakeFileLog().openHandles, 0);
  EXPECT_FALSE(fs::exists(host("C:\\Temp\\Zelvo.40\\kept\\new")));
  EXPECT_TRUE(fs::exists(host("C:\\Temp\\Zelvo.40\\kept")));
}

TEST_F(FileWriter, ReadOnlyFileOrFolderInTheWayFails) {
  std::ofstream(host("C:\\Temp\\ro.txt")) << "old";
  fs::permissions(host("C:\\Temp\\ro.txt"), fs::perms::owner_read);
  EXPECT_EQ(writeEntryFile("C:\\Temp\\ro.txt", kTemp, (const uint8_t*)"x", 1, &meter), 0);
  EXPECT_EQ(slurp(host("C:\\Temp\\ro.txt")), "old");
  EXPECT_FALSE(fs::exists(host("C:\\Temp\\ro.txt~0")));
  fs::create_directories(host("C:\\Temp\\dir"));
  EXPECT_EQ(writeEntryFile("C:\\Temp\\dir", kTemp, (const uint8_t*)"x", 1, &meter), 0);
  EXPECT_FALSE(fs::exists(host("C:\\Temp\\dir~0")));
}

TEST_F(FileWriter, FailedCreateFileWithoutBackslashTriesTheNextNameWithoutFolders) {
  fakeSetCurrentDirectory("\\Temp");
  fakeFailCreateFile(1);
  EXPECT_EQ(writeEntryFile("plain.txt", 0, (const uint8_t*)"x", 1, &meter), 1);
  ASSERT_EQ(fakeFileLog().creates.size(), 2u);
  EXPECT_EQ(fakeFileLog().creates[1].path, "plain.txt~1");
  EXPECT_TRUE(fakeFileLog().directories.empty());
  EXPECT_EQ(slurp(host("C:\\Temp\\plain.txt")), "x");
}

}  // namespace
