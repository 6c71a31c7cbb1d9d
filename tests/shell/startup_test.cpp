#include <gtest/gtest.h>

#include "shell_support.h"
#include "tests/support/test_image.h"

// The tests expect exit code 0 after failures too, so the code alone tells nothing about the
// outcome.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail, int show);

namespace {

/* Stands in for the dialog's outcome: a dialog template whose procedure is
   the real one, but with a payload that the worker turns into status 1, or a
   damaged one for -1. */
class StartupTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    good_ = buildTestImage({{"Setup.exe", "MZ"}});
    module_ = buildTestModule(good_.bytes, good_.size());
    // Only a pointer is handed over: whoever replaces module_ has to register its bytes again, as
    // the Setup.exe cases do.
    fakeSetModuleImage(module_.bytes.data());
  }
  int runWinMain() {
    // Cleared for each run, unlike extractStatus, which a test that runs WinMain repeatedly resets
    // itself.
    setupWritten = 0;
    int code = WinMain((HINSTANCE)0x400000, NULL, (LPSTR) "", SW_SHOWDEFAULT);
    // The snapshot has to wait for the worker, or its last entries could be absent.
    fakeJoinThreads();
    log_ = fakeUiLog();
    return code;
  }
  // Skips the two size words of the descriptor and flips one bit of the package header's
  // signature. The change is made in place, so the registered pointer stays valid; a second call
  // would undo it.
  void damagePayload() { module_.bytes[TestModule::kDescriptor + 8 + kHeaderSignature] ^= 1; }

  TestImage good_;
  TestModule module_;
  FakeUiLog log_;
};

TEST_F(StartupTest, SuccessStartsSetupQuotedWithTheFolderAsWorkingDirectory) {
  EXPECT_EQ(runWinMain(), 0);
  EXPECT_EQ(instanceHandle, (HINSTANCE)0x400000);
  EXPECT_EQ(log_.templateId, (uintptr_t)IDD_PROGRESS);
  EXPECT_EQ(log_.dialogParent, (HWND)NULL);
  EXPECT_TRUE(log_.messageBoxes.empty());
  ASSERT_EQ(log_.processes.size(), 1u);
  const FakeProcess& p = log_.processes[0];
  // Without an application name the system takes the program from the command line, so the quotes
  // matter: a folder such as D:\My Temp would otherwise be split at the space.
  EXPECT_TRUE(p.applicationNull);
  EXPECT_EQ(p.commandLine, "\"C:\\TEMP\\Zelvo.40\\Setup.exe\"");
  EXPECT_EQ(p.currentDirectory, "C:\\TEMP\\Zelvo.40\\");
  EXPECT_TRUE(p.processAttributesNull);
  EXPECT_TRUE(p.threadAttributesNull);
  EXPECT_FALSE(p.inheritHandles);
  EXPECT_EQ(p.creationFlags, CREATE_DEFAULT_ERROR_MODE);
  EXPECT_TRUE(p.environmentNull);
  EXPECT_EQ(p.startupCb, sizeof(STARTUPINFOA)); /* 68 in the 32-bit stub */
  // The show value below has an effect only with this flag set.
  EXPECT_EQ(p.startupFlags, STARTF_USESHOWWINDOW);
  EXPECT_EQ(p.showWindow, SW_SHOWNORMAL);
  EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\Setup.exe")), "MZ");
}

TEST_F(StartupTest, FailureEndsQuietly) {
  damagePayload();
  EXPECT_EQ(runWinMain(), 0);
  EXPECT_EQ(extractStatus, -1);
  // Status -1 says that the user has already been told, so WinMain must not add a message of its
  // own.
  ASSERT_EQ(log_.messageBoxes.size(), 1u) << "only the worker's own message";
  EXPECT_EQ(log_.messageBoxes[0].text, TEXT_EN_DATA_DAMAGED);
  EXPECT_TRUE(log_.processes.empty());
}

TEST_F(StartupTest, NoOutcomeShowsStringFiveWithoutOwner) {
  struct Case {
    const char* what;
    void (*fault)();
  } cases[] = {
      {"dialog cannot be created", [] { fakeFailDialog(true); }},
      {"worker cannot be started", [] { fakeFailCreateThread(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeReset();
    fakeSetRoot(root_);
    loadInstallerTexts();
    fakeSetLanguage(kFakeGerman);
    fakeSetModuleImage(module_.bytes.data());
    extractStatus = 0;
    // Applied after the reset and the setup, just before the run; in both cases extractStatus
    // remains 0, which is what leads to string 5.
    c.fault();
    EXPECT_EQ(runWinMain(), 0);
    ASSERT_EQ(log_.messageBoxes.size(), 1u);
    EXPECT_EQ(log_.messageBoxes[0].owner, (HWND)NULL);
    EXPECT_EQ(log_.messageBoxes[0].text, TEXT_DE_UNPACK_ERROR);
    EXPECT_EQ(log_.messageBoxes[0].caption, "Zelvo! Installer");
    EXPECT_EQ(log_.messageBoxes[0].type, MB_OK | MB_ICONHAND);
    EXPECT_TRUE(log_.processes.empty());
  }
}

// The dialog fails, so WinMain finds status 0 and opens its box; the callback then plays a worker
// that finishes late. Setup starts only if the status is looked at again once the box has closed.
TEST_F(StartupTest, SuccessRecordedWhileTheBoxIsOpenStillStartsSetup) {
  fakeFailDialog(true);
  fakeOnMessageBox([](const FakeMessageBox&) {
    // Set before the status, so that whoever sees status 1 also finds this flag in place.
    setupWritten = 1;
    InterlockedExchange(&extractStatus, 1);
  });
  EXPECT_EQ(runWinMain(), 0);
  EXPECT_EQ(log_.messageBoxes.size(), 1u);
  EXPECT_EQ(log_.processes.size(), 1u);
}

TEST_F(StartupTest, StartsOnlyASetupExeThatThisRunWrote) {
  struct Case {
    const char* what;
    std::vector<TestEntry> entries;
    bool starts;
  } cases[] = {
      {"no Setup.exe in the package", {{"readme.txt", "r"}}, false},
      {"Setup.exe only in a folder", {{"sub\\Setup.exe", "MZ"}}, false},
      {"a longer name", {{"Setup.exe.txt", "t"}}, false},
      {"another case, as Windows matches it", {{"SETUP.EXE", "MZ"}}, true},
      {"not first in the table", {{"a.txt", "a"}, {"setup.exe", "MZ"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    /* An earlier run, or someone else, left a Setup.exe in the shared folder. */
    std::filesystem::create_directories(host("C:\\TEMP\\Zelvo.40"));
    // Makes the file exist in every case, so its mere presence can't be what decides the start.
    std::ofstream(host("C:\\TEMP\\Zelvo.40\\Setup.exe"), std::ios::binary) << "left behind";
    TestImage image = buildTestImage(c.entries);
    module_ = buildTestModule(image.bytes, image.size());
    fakeSetModuleImage(module_.bytes.data());
    extractStatus = 0;
    EXPECT_EQ(runWinMain(), 0);
    EXPECT_EQ(extractStatus, 1);
    EXPECT_TRUE(log_.messageBoxes.empty());
    EXPECT_EQ(log_.processes.size(), c.starts ? 1u : 0u);
    // Done at the end of the pass because the next one begins with host(), which needs the root
    // folder set.
    fakeReset();
    fakeSetRoot(root_);
    loadInstallerTexts();
    fakeSetTempPath("C:\\TEMP\\");
  }
}

TEST_F(StartupTest, TargetFolderFromTheTemporaryPath) {
  std::string longPath = "C:\\" + std::string(243, 'x') + "\\";   /* 247 + 9 > 255 */
  std::string tooLong = "C:\\" + std::string(300, 'y') + "\\";    /* does not fit the buffer */
  /* A fresh folder's name is 9 characters longer than the product folder's:
     the temporary path leaves room for the longer one. */
  std::string justFits = "C:\\" + std::string(233, 'z');          /* 236 + '\' + 18 = 255 */
  std::string freshTooLong = "C:\\" + std::string(234, 'z');      /* 237 + '\' + 18 = 256 */
  struct Case {
    const char* what;
    std::string temp;
    bool fails;
    std::string folder;
    std::string createdFirst;
  } cases[] = {
      {"trailing backslash", "C:\\TEMP\\", false, "C:\\TEMP\\Zelvo.40\\", "C:\\TEMP\\"},
      {"no trailing backslash", "D:\\My Temp", false, "D:\\My Temp\\Zelvo.40\\", "D:\\My Temp"},
      {"no temporary path", "", true, "\\temp\\Zelvo.40\\", "\\temp\\"},
      {"product folder would not fit", longPath, false, "\\temp\\Zelvo.40\\", "\\temp\\"},
      {"path larger than the buffer", tooLong, false, "\\temp\\Zelvo.40\\", "\\temp\\"},
      {"a fresh folder's name fits exactly", justFits, false, justFits + "\\Zelvo.40\\", justFits},
      {"a fresh folder's name would not fit", freshTooLong, false, "\\temp\\Zelvo.40\\", "\\temp\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeReset();
    fakeSetRoot(root_);
    loadInstallerTexts();
    fakeSetModuleImage(module_.bytes.data());
    extractStatus = 0;
    if (c.fails)
      fakeFailTempPath();
    else
      fakeSetTempPath(c.temp);
    std::filesystem::create_directories(root_ + "/D");
    EXPECT_EQ(runWinMain(), 0);
    EXPECT_EQ(std::string(targetFolder), c.folder);
    ASSERT_FALSE(fakeFileLog().directories.empty());
    EXPECT_EQ(fakeFileLog().directories[0].path, c.createdFirst);
    ASSERT_EQ(log_.processes.size(), 1u);
    EXPECT_EQ(log_.processes[0].commandLine, "\"" + c.folder + "Setup.exe\"");
    EXPECT_EQ(log_.processes[0].currentDirectory, c.folder);
  }
}

TEST_F(StartupTest, RestrictsDllLoadingBeforeAnythingElse) {
  EXPECT_EQ(runWinMain(), 0);
  EXPECT_EQ(log_.dllDirectoryFlags, std::vector<DWORD>{LOAD_LIBRARY_SEARCH_SYSTEM32});
  // The order counts: a library loaded earlier would still be looked up by the default search,
  // which includes the program's own folder.
  EXPECT_EQ(log_.callsBeforeDllDirectories, 0);

  /* Where the call is missing the installer still runs. */
  fakeReset();
  fakeSetRoot(root_);
  loadInstallerTexts();
  fakeSetModuleImage(module_.bytes.data());
  fakeSetDllDirectoriesAvailable(false);
  extractStatus = 0;
  EXPECT_EQ(runWinMain(), 0);
  EXPECT_TRUE(log_.dllDirectoryFlags.empty());
  EXPECT_EQ(log_.processes.size(), 1u);
}

}  // namespace
