#include "package/extract_worker.h"

#include <gtest/gtest.h>

#include "package/payload_locator.h"
#include "shell/progress_dialog.h"
#include "shell_support.h"
#include "tests/support/test_image.h"

namespace {

// Set to 99 before a run, a value the status does not take, so a command that never came can be
// told from one that came early.
LONG statusAtCommand;

/* The real dialog procedure, watched: what ExtractStatus was when the
   worker's command arrived. */
INT_PTR CALLBACK watchingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Read before the real procedure handles the command, as that is the moment the worker's order
  // of steps matters.
  if (message == WM_COMMAND) statusAtCommand = extractStatus;
  return progressDialogProc(dialog, message, wParam, lParam);
}

class ExtractWorkerTest : public ShellTest {
 protected:
  /* Runs the dialog, and with it the worker, over the module that carries
     image as its payload. */
  void extract(const TestImage& image) {
    module_ = buildTestModule(image.bytes, image.size());
    fakeSetModuleImage(module_.bytes.data());
    extractModule();
  }
  void extractModule() {
    fakeSetModuleImage(module_.bytes.data());
    statusAtCommand = 99;
    DialogBoxParamA(NULL, MAKEINTRESOURCE(IDD_PROGRESS), NULL, watchingProc, 0);
    fakeJoinThreads();
    log_ = fakeUiLog();
  }
  bool exists(const std::string& win32Path) {
    struct stat st;
    return stat(host(win32Path).c_str(), &st) == 0;
  }
  bool targetFolderEmpty() { return std::filesystem::is_empty(host("C:\\TEMP\\Zelvo.40")); }
  void expectDamaged() {
    ASSERT_EQ(log_.messageBoxes.size(), 1u);
    EXPECT_EQ(log_.messageBoxes[0].text, TEXT_EN_DATA_DAMAGED);
    EXPECT_EQ(log_.messageBoxes[0].caption, "Zelvo! Installer");
    EXPECT_EQ(log_.messageBoxes[0].type, MB_OK | MB_ICONHAND);
    EXPECT_EQ(log_.messageBoxes[0].owner, log_.lastDialog);
    EXPECT_TRUE(log_.messageBoxes[0].ownerOpen) << "the dialog must stay up behind the box";
    EXPECT_EQ(extractStatus, -1);
    EXPECT_EQ(log_.dialogResult, 1);
    EXPECT_TRUE(log_.posted.empty()) << "failure ends the dialog directly";
    EXPECT_FALSE(log_.dialogTimedOut);
  }

  TestModule module_;
  FakeUiLog log_;
};

TEST_F(ExtractWorkerTest, WritesEveryFileThenPostsIdokWithStatusAlreadySet) {
  TestImage image = buildTestImage({{"Setup.exe", "MZ setup"},
                                    {"DATA\\SOUND\\a.wav", std::string(70000, 'w')},
                                    {"empty.txt", ""}});
  extract(image);

  EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\Setup.exe")), "MZ setup");
  EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\DATA\\SOUND\\a.wav")), std::string(70000, 'w'));
  EXPECT_TRUE(exists("C:\\TEMP\\Zelvo.40\\empty.txt"));
  EXPECT_EQ(extractStatus, 1);
  // Whoever waits for the dialog looks at the status once it closes, so posting first could show
  // it a 0.
  EXPECT_EQ(statusAtCommand, 1) << "status must be set before the dialog is told to end";
  ASSERT_EQ(log_.posted.size(), 1u);
  EXPECT_EQ(log_.posted[0].message, (UINT)WM_COMMAND);
  EXPECT_EQ(log_.posted[0].wParam, (WPARAM)IDOK);
  EXPECT_EQ(log_.posted[0].lParam, 0);
  EXPECT_EQ(log_.dialogResult, 1);
  EXPECT_TRUE(log_.messageBoxes.empty());
  // The status is stored by a single interlocked exchange with the value 1.
  EXPECT_EQ(log_.exchanges, std::vector<LONG>{1});
  EXPECT_EQ(fakeFileLog().openHandles, 0);

  /* Unpacking and writing both advanced the bar, to just below the end: the
     table is counted in the total but is no file data. */
  HWND bar = GetDlgItem(log_.lastDialog, IDC_PROGRESS_BAR);
  // The table's share of the total is not counted as written, so the bar may stop at 99.
  EXPECT_GE(fakeUserData(bar), 99);
  EXPECT_LE(fakeUserData(bar), 100);
}

TEST_F(ExtractWorkerTest, EmptyTableSucceedsWritingNothing) {
  extract(buildTestImage({}));
  EXPECT_EQ(extractStatus, 1);
  EXPECT_TRUE(targetFolderEmpty());
  EXPECT_EQ(log_.dialogResult, 1);
}

TEST_F(ExtractWorkerTest, DamagedHeaderShowsStringTwoAndWritesNothing) {
  TestImage image = buildTestImage({{"a.txt", "aaa"}});
  image.bytes[kHeaderSignature + 21] = '!'; /* the signature's NUL */
  extract(image);
  expectDamaged();
  EXPECT_TRUE(targetFolderEmpty());
}

TEST_F(ExtractWorkerTest, BadSecondEntryKeepsTheFirstFileAndStopsThere) {
  struct Case {
    const char* what;
    void (*damage)(TestImage&);
  } cases[] = {
      {"checksum", [](TestImage& i) { i.bytes[i.field(i.recordOffsets[1] + kEntryDataOffset)] ^= 1; }},
      {"bounds", [](TestImage& i) {
         /* data ending one byte past dataLimit */
         i.setField(i.recordOffsets[1] + kEntryDataOffset,
                    i.field(kHeaderDataLimit) - i.field(i.recordOffsets[1] + kEntryDataLength) + 1);
         i.reseal();
       }},
      {"unsafe name", [](TestImage& i) {
         memcpy(i.data() + i.recordOffsets[1] + kEntryFixedSize, "..\\x", 4);
         i.reseal();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeReset();
    fakeSetRoot(root_);
    std::filesystem::remove_all(root_ + "/C/TEMP/Zelvo.40");
    std::filesystem::create_directories(root_ + "/C/TEMP/Zelvo.40");
    loadInstallerTexts();
    extractStatus = 0;
    TestImage image = buildTestImage({{"one.txt", "first"}, {"bcde", "second"}, {"three.txt", "3"}});
    c.damage(image);
    extract(image);
    expectDamaged();
    EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\one.txt")), "first");
    EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40\\bcde"));
    EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40\\three.txt"));
  }
}

TEST_F(ExtractWorkerTest, WriteFailureNamesTheFullPathInEitherLanguage) {
  struct Case {
    WORD language;
    const char* expected;
  } cases[] = {
      {kFakeEnglish,
       "Error copying the file: \"C:\\TEMP\\Zelvo.40\\sub\\two.txt\"\r\n"
       "Maybe the harddisc is full or you have no write permissions."},
      {kFakeGerman,
       "Fehler beim Kopieren der Datei: \"C:\\TEMP\\Zelvo.40\\sub\\two.txt\"\r\n"
       "Evtl. ist die Festplatte voll oder es sind keine Schreibrechte vorhanden?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    fakeReset();
    fakeSetRoot(root_);
    std::filesystem::remove_all(root_ + "/C/TEMP/Zelvo.40");
    std::filesystem::create_directories(root_ + "/C/TEMP/Zelvo.40");
    loadInstallerTexts();
    fakeSetLanguage(c.language);
    extractStatus = 0;
    /* A folder where the second file must go. */
    std::filesystem::create_directories(host("C:\\TEMP\\Zelvo.40\\sub\\two.txt"));
    extract(buildTestImage({{"one.txt", "first"}, {"sub\\two.txt", "2"}, {"three.txt", "3"}}));
    ASSERT_EQ(log_.messageBoxes.size(), 1u);
    EXPECT_EQ(log_.messageBoxes[0].text, c.expected);
    EXPECT_TRUE(log_.messageBoxes[0].ownerOpen);
    EXPECT_EQ(extractStatus, -1);
    EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\one.txt")), "first");
    EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40\\three.txt"));
  }
}

TEST_F(ExtractWorkerTest, StatusIsSetOnlyAfterTheUserConfirmed) {
  LONG statusWhileUp = 99;
  // Runs while the box is up. A result of 0 in place of the initial 99 also proves that the box
  // appeared.
  fakeOnMessageBox([&](const FakeMessageBox&) { statusWhileUp = extractStatus; });
  TestImage image = buildTestImage({{"a", "a"}});
  image.bytes[0] ^= 1;
  extract(image);
  EXPECT_EQ(statusWhileUp, 0);
  EXPECT_EQ(extractStatus, -1);
}

TEST_F(ExtractWorkerTest, MissingOrHostilePayloadSectionIsADamagedPackage) {
  struct Case {
    const char* what;
    void (*damage)(TestModule&);
  } cases[] = {
      {"no section", [](TestModule& m) { m.bytes[TestModule::kSection + 1] = 'x'; }},
      {"no PE header", [](TestModule& m) { m.bytes[TestModule::kPeOffset] = 0; }},
      {"section beyond the image",
       [](TestModule& m) { m.setField(TestModule::kSectionAddress, m.field(TestModule::kSizeOfImage)); }},
      {"section shorter than the sizes", [](TestModule& m) { m.setField(TestModule::kSectionVirtualSize, 7); }},
  };
  TestImage image = buildTestImage({{"a.txt", "a"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeReset();
    fakeSetRoot(root_);
    loadInstallerTexts();
    extractStatus = 0;
    // Built anew for each case, so damage does not add up. The section size of 7 is one byte less
    // than the two sizes need.
    module_ = buildTestModule(image.bytes, image.size());
    c.damage(module_);
    extractModule();
    expectDamaged();
  }
}

/* ---- the locator on its own ---- */

TEST(PayloadLocatorTest, FindsTheDescriptorAndClampsItsSizeToTheSection) {
  std::vector<uint8_t> payload(100, 0xAB);
  TestModule m = buildTestModule(payload, 5000);
  PayloadView view;
  ASSERT_EQ(locatePayload(m.bytes.data(), &view), 1);
  // The view points into the module itself, just past the two sizes.
  EXPECT_EQ(view.payload, m.bytes.data() + TestModule::kDescriptor + 8);
  EXPECT_EQ(view.compressedSize, 100u);
  EXPECT_EQ(view.unpackedSize, 5000u);

  /* A stored size larger than the section holds. */
  m.setField(TestModule::kDescriptor, 0xFFFFFFFFu);
  ASSERT_EQ(locatePayload(m.bytes.data(), &view), 1);
  // The section holds 108 bytes, 8 of them sizes, so 100 is the most that can be reported.
  EXPECT_EQ(view.compressedSize, 100u);
  /* Raw data shorter than the virtual size: only the raw bytes count. */
  m.setField(TestModule::kSectionRawSize, 58);
  ASSERT_EQ(locatePayload(m.bytes.data(), &view), 1);
  // 58 raw bytes less the 8 of the sizes leave 50; the stored size is still the oversized one.
  EXPECT_EQ(view.compressedSize, 50u);
}

TEST(PayloadLocatorTest, RejectsHeadersThatPointOutside) {
  struct Case {
    const char* what;
    // A 32-bit value written at a byte offset in the module. Headers ending at kSection + 39 cut
    // the 40-byte section header one byte short, and 0xFFFFF800 added to the section's address
    // passes 32 bits.
    uint32_t at, value;
  } cases[] = {
      {"PE offset past the first page", 0x3C, 0x2000},
      {"PE offset inside the DOS header", 0x3C, 0x10},
      {"headers larger than the image", TestModule::kSizeOfHeaders, 0x100000},
      {"section table past the headers", TestModule::kSizeOfHeaders, TestModule::kSection + 39},
      {"section size wraps", TestModule::kSectionVirtualSize, 0xFFFFF800u},
      {"section inside the headers", TestModule::kSectionAddress, 0x200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestModule m = buildTestModule(std::vector<uint8_t>(16, 1), 100);
    m.setField(c.at, c.value);
    PayloadView view;
    EXPECT_EQ(locatePayload(m.bytes.data(), &view), 0);
  }
  /* Too many sections for the header area. */
  TestModule m = buildTestModule(std::vector<uint8_t>(16, 1), 100);
  // The low byte of the section count, 2 bytes into the file header after the 4-byte signature.
  // 255 headers of 40 bytes would take 10,200 bytes.
  m.bytes[TestModule::kPeOffset + 6] = 0xFF;
  PayloadView view;
  EXPECT_EQ(locatePayload(m.bytes.data(), &view), 0);
}

}  // namespace
