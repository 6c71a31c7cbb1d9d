/* Where start-up puts the files: the product folder when it is this user's
   alone, a fresh protected folder beside it otherwise. The whole installer
   runs (WinMain) over the stand-in's owners, access lists and links. */
#include <regex>

#include <gtest/gtest.h>

#include "shell/target_folder.h"
#include "shell_support.h"
#include "tests/support/test_image.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail, int show);

namespace {

namespace fs = std::filesystem;

const char kUser[] = "S-1-5-21-1-2-3-1000"; /* the stand-in's default user */
const char kOtherUser[] = "S-1-5-21-1-2-3-1001";
const char kProduct[] = "C:\\TEMP\\Zelvo.40";

/* Full control, passed on to everything below, for the user, SYSTEM and
   Administrators, and nothing else: what a folder made here carries. */
const std::vector<FakeAce> kProtected = {
    {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, kUser},
    {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, kFakeSystemSid},
    {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
     kFakeAdministratorsSid},
};

std::vector<FakeAce> protectedPlus(FakeAce extra) {
  std::vector<FakeAce> aces = kProtected;
  aces.push_back(extra);
  return aces;
}

void expectProtected(const std::string& folder, const std::string& user = kUser) {
  FakeSecurity s = fakeSecurity(folder);
  ASSERT_TRUE(s.exists) << folder;
  EXPECT_EQ(s.owner, user);
  EXPECT_EQ(s.control, SE_DACL_PRESENT | SE_DACL_PROTECTED);
  ASSERT_EQ(s.aces.size(), 3u);
  const char* sids[] = {user.c_str(), kFakeSystemSid, kFakeAdministratorsSid};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(s.aces[i].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(s.aces[i].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(s.aces[i].mask, FILE_ALL_ACCESS);
    EXPECT_EQ(s.aces[i].sid, sids[i]);
  }
}

class TargetFolderTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    fs::remove_all(host(kProduct));
    TestImage image = buildTestImage({{"Setup.exe", "MZ new"}, {"sub\\data.txt", "data"}});
    module_ = buildTestModule(image.bytes, image.size());
    fakeSetModuleImage(module_.bytes.data());
  }
  /* A new stand-in over an empty temporary folder, for each case. */
  void startAfresh() {
    fakeReset();
    fakeSetRoot(root_);
    loadInstallerTexts();
    fakeSetModuleImage(module_.bytes.data());
    for (const fs::path& p : fs::directory_iterator(host("C:\\TEMP"))) fs::remove_all(p);
  }
  void runWinMain() {
    setupWritten = 0;
    extractStatus = 0;
    WinMain((HINSTANCE)0x400000, NULL, (LPSTR) "", SW_SHOWDEFAULT);
    fakeJoinThreads();
    log_ = fakeUiLog();
  }
  /* The run wrote the package into folder (ending in '\'), the dialog named
     it and Setup.exe started there. */
  void expectInstalledIn(const std::string& folder) {
    EXPECT_EQ(std::string(targetFolder), folder);
    EXPECT_EQ(readHostFile(host(folder + "Setup.exe")), "MZ new");
    EXPECT_EQ(readHostFile(host(folder + "sub\\data.txt")), "data");
    EXPECT_TRUE(log_.messageBoxes.empty());
    HWND line = GetDlgItem(log_.lastDialog, IDC_FOLDER_TEXT);
    EXPECT_EQ(fakeWindowText(line), std::string(TEXT_EN_FOLDER) + folder);
    ASSERT_EQ(log_.processes.size(), 1u);
    EXPECT_EQ(log_.processes[0].commandLine, "\"" + folder + "Setup.exe\"");
    EXPECT_EQ(log_.processes[0].currentDirectory, folder);
  }
  /* A fresh folder beside the product folder, protected, holding the run. */
  void expectFreshFolder() {
    std::string folder = targetFolder;
    EXPECT_TRUE(std::regex_match(folder, std::regex(R"(C:\\TEMP\\Zelvo\.40\.[a-z0-5]{8}\\)"))) << folder;
    expectProtected(folder.substr(0, folder.size() - 1));
    expectInstalledIn(folder);
  }

  TestModule module_;
  FakeUiLog log_;
};

TEST_F(TargetFolderTest, AMissingProductFolderIsCreatedProtected) {
  runWinMain();
  expectProtected(kProduct);
  expectInstalledIn("C:\\TEMP\\Zelvo.40\\");
  EXPECT_EQ(targetFolderMade, 1);
  /* Held while the process runs, so that it cannot be renamed or removed. */
  EXPECT_EQ(fakeFileLog().openHandles, 1);
  EXPECT_NE(targetFolderHandle, INVALID_HANDLE_VALUE);
  const FakeCreateFileCall& held = fakeFileLog().creates[0];
  EXPECT_EQ(held.path, kProduct);
  EXPECT_EQ(held.share, FILE_SHARE_READ | FILE_SHARE_WRITE) << "deletion not shared";
  EXPECT_EQ(held.flags, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
}

TEST_F(TargetFolderTest, AProductFolderSomebodyElseControlsIsLeftAlone) {
  fs::path outside = root_ + "/outside";
  struct Case {
    const char* what;
    void (*make)(const std::string& host, const fs::path& outside);
  } cases[] = {
      {"owned by another user",
       [](const std::string& h, const fs::path&) {
         fs::create_directories(h);
         fakeSetSecurity(kProduct, kOtherUser, kProtected);
       }},
      {"Everyone may add files",
       [](const std::string& h, const fs::path&) {
         fs::create_directories(h);
         fakeSetSecurity(kProduct, kUser, protectedPlus({ACCESS_ALLOWED_ACE_TYPE, 0, FILE_WRITE_DATA, kFakeEveryoneSid}));
       }},
      {"another user may change its permissions",
       [](const std::string& h, const fs::path&) {
         fs::create_directories(h);
         fakeSetSecurity(kProduct, kUser, protectedPlus({ACCESS_ALLOWED_ACE_TYPE, 0, WRITE_DAC, kOtherUser}));
       }},
      {"Everyone may write what is created below it",
       [](const std::string& h, const fs::path&) {
         fs::create_directories(h);
         fakeSetSecurity(kProduct, kUser,
                         protectedPlus({ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE,
                                        GENERIC_WRITE, kFakeEveryoneSid}));
       }},
      {"no access list at all",
       [](const std::string& h, const fs::path&) {
         fs::create_directories(h);
         fakeSetSecurity(kProduct, kUser, {}, 0);
       }},
      {"owned by Administrators, the process not elevated",
       [](const std::string& h, const fs::path&) {
         fs::create_directories(h);
         fakeSetSecurity(kProduct, kFakeAdministratorsSid, kProtected);
       }},
      {"a junction to a folder of the user's",
       [](const std::string& h, const fs::path& o) { fs::create_symlink(o, h); }},
      {"a file named Zelvo.40",
       [](const std::string& h, const fs::path&) { std::ofstream(h) << "a file"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAfresh();
    fs::remove_all(outside);
    fs::create_directories(outside);
    c.make(host(kProduct), outside);
    runWinMain();
    expectFreshFolder();
    EXPECT_FALSE(fs::exists(host("C:\\TEMP\\Zelvo.40\\Setup.exe")));
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing written through the link";
  }
}

/* What somebody who may delete in the temporary folder could do between
   the creation of a folder and its opening: put a thing of their own in its
   place. The first swapsLeft folders made below C:\TEMP are replaced. */
int swapsLeft;
bool swapForLink;
std::string swapLinkTarget;
void swapCreatedFolder(const std::string& win32Path) {
  if (win32Path.rfind("C:\\TEMP\\Zelvo.40", 0) != 0 || swapsLeft == 0) return;
  swapsLeft--;
  std::string h = fakeHostPath(win32Path);
  fs::remove(h);
  if (swapForLink) {
    fs::create_symlink(swapLinkTarget, h);
  } else {
    fs::create_directories(h);
    fakeSetSecurity(win32Path, kOtherUser, kProtected);
  }
}

TEST_F(TargetFolderTest, AFolderReplacedBeforeItIsOpenedIsLeftAlone) {
  swapLinkTarget = root_ + "/outside";
  struct Case {
    const char* what;
    int swaps;
    bool link;
  } cases[] = {
      {"Zelvo.40 replaced by a link", 1, true},
      {"Zelvo.40 replaced by another user's folder", 1, false},
      {"the fresh folder replaced too", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAfresh();
    fs::remove_all(swapLinkTarget);
    fs::create_directories(swapLinkTarget);
    swapsLeft = c.swaps;
    swapForLink = c.link;
    fakeAfterCreateDirectory(swapCreatedFolder);
    runWinMain();
    fakeAfterCreateDirectory(nullptr);
    EXPECT_EQ(swapsLeft, 0);
    expectFreshFolder();
    EXPECT_EQ(targetFolderMade, 1);
    EXPECT_TRUE(fs::is_empty(swapLinkTarget)) << "nothing written through the link";
    if (!c.link) {
      EXPECT_TRUE(fs::is_empty(host(kProduct))) << "nothing written into the other's folder";
    }
  }
}

TEST_F(TargetFolderTest, AnOwnProtectedFolderIsUsedAsBefore) {
  struct Case {
    const char* what;
    std::vector<FakeAce> aces;
  } cases[] = {
      {"as made by an earlier run", kProtected},
      {"Everyone may read", protectedPlus({ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, kFakeEveryoneSid})},
      {"a denial for Everyone", protectedPlus({ACCESS_DENIED_ACE_TYPE, 0, FILE_ALL_ACCESS, kFakeEveryoneSid})},
      {"CREATOR OWNER for what is created below",
       protectedPlus({ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE,
                      GENERIC_ALL, kFakeCreatorOwnerSid})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAfresh();
    fs::create_directories(host(kProduct));
    std::ofstream(host("C:\\TEMP\\Zelvo.40\\Setup.exe")) << "an earlier run's";
    fakeSetSecurity(kProduct, kUser, c.aces);
    runWinMain();
    expectInstalledIn("C:\\TEMP\\Zelvo.40\\");
    EXPECT_EQ(std::distance(fs::directory_iterator(host("C:\\TEMP")), fs::directory_iterator()), 1)
        << "no other folder made";
  }
}

TEST_F(TargetFolderTest, AnElevatedProcessAcceptsAFolderOfAdministratorsOrSystem) {
  struct Case {
    const char* what;
    const char* user;
    bool elevated;
    const char* owner;
    bool used;
  } cases[] = {
      {"elevated, owned by Administrators", kUser, true, kFakeAdministratorsSid, true},
      {"elevated, owned by SYSTEM", kUser, true, kFakeSystemSid, true},
      {"SYSTEM, owned by Administrators", kFakeSystemSid, true, kFakeAdministratorsSid, true},
      {"not elevated, owned by SYSTEM", kUser, false, kFakeSystemSid, false},
      {"elevated, owned by another user", kUser, true, kOtherUser, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAfresh();
    fakeSetToken(c.user, c.elevated);
    fs::create_directories(host(kProduct));
    fakeSetSecurity(kProduct, c.owner, {kProtected[1], kProtected[2]}); /* SYSTEM, Administrators */
    runWinMain();
    if (c.used) {
      expectInstalledIn("C:\\TEMP\\Zelvo.40\\");
    } else {
      EXPECT_NE(std::string(targetFolder), "C:\\TEMP\\Zelvo.40\\");
      EXPECT_EQ(log_.processes.size(), 1u);
    }
  }
  /* A folder that SYSTEM makes names SYSTEM in its access list. */
  fs::remove_all(host(kProduct));
  fakeSetToken(kFakeSystemSid, true);
  runWinMain();
  expectProtected(kProduct, kFakeSystemSid);
}

TEST_F(TargetFolderTest, AFreshFolderIsNeverOneThatExisted) {
  fs::create_directories(host(kProduct));
  fakeSetSecurity(kProduct, kOtherUser, kProtected);
  /* The first name drawn is taken already, by a folder that would even
     pass as the user's own. */
  fs::create_directories(host("C:\\TEMP\\Zelvo.40.aaaaaaaa"));
  fakeQueueRandom(std::vector<uint8_t>(8, 0));
  fakeQueueRandom({1, 2, 3, 25, 26, 31, 32, 255});
  runWinMain();
  expectInstalledIn("C:\\TEMP\\Zelvo.40.bcdz05a5\\");
  expectProtected("C:\\TEMP\\Zelvo.40.bcdz05a5");
  EXPECT_TRUE(fs::is_empty(host("C:\\TEMP\\Zelvo.40.aaaaaaaa")));
}

/* No fresh folder could be made: the run goes on under a name the platform
   refuses, so that every write fails, and nothing goes anywhere, not even
   into a folder of a drawn name that somebody else made. */
TEST_F(TargetFolderTest, WhenNoFolderCanBeMadeTheFirstFileFailsToBeWritten) {
  struct Case {
    const char* what;
    const char* temp;
    void (*make)();
  } cases[] = {
      /* A file where the temporary folder should be: nothing can be made in it. */
      {"the temporary folder is a file", "C:\\blocked\\",
       [] { std::ofstream(fakeHostPath("C:\\blocked")) << "a file"; }},
      {"every name drawn exists", "C:\\TEMP\\",
       [] {
         fs::create_directories(fakeHostPath(kProduct));
         fakeSetSecurity(kProduct, kOtherUser, kProtected);
         fs::create_directories(fakeHostPath("C:\\TEMP\\Zelvo.40.aaaaaaaa"));
         for (int i = 0; i < 16; i++) fakeQueueRandom(std::vector<uint8_t>(8, 0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startAfresh();
    c.make();
    fakeSetTempPath(c.temp);
    runWinMain();
    std::string folder = std::string(c.temp) + "Zelvo.40.????????\\";
    EXPECT_EQ(std::string(targetFolder), folder);
    EXPECT_EQ(targetFolderMade, 0);
    EXPECT_EQ(targetFolderHandle, INVALID_HANDLE_VALUE);
    size_t freshTried = 0;
    for (const FakeCreateDirectoryCall& d : fakeFileLog().directories) {
      EXPECT_FALSE(d.succeeded) << d.path;
      freshTried += d.path.rfind(std::string(c.temp) + "Zelvo.40.", 0) == 0 &&
                    d.path.find('?') == std::string::npos;
    }
    EXPECT_EQ(freshTried, 16u);
    ASSERT_EQ(log_.messageBoxes.size(), 1u);
    EXPECT_EQ(log_.messageBoxes[0].text,
              std::string(TEXT_EN_COPY_ERROR_HEAD) + folder + "Setup.exe" + TEXT_EN_COPY_ERROR_TAIL);
    EXPECT_TRUE(log_.processes.empty());
  }
  EXPECT_TRUE(fs::is_empty(host("C:\\TEMP\\Zelvo.40.aaaaaaaa")));
  EXPECT_TRUE(fs::is_empty(host(kProduct)));
  EXPECT_EQ(readHostFile(host("C:\\blocked")), "a file");
}

TEST_F(TargetFolderTest, ThePrivateTemporaryFolderWhereKernel32OffersIt) {
  fs::create_directories(root_ + "/C/Windows/SystemTemp");
  fakeSetTempPath2("C:\\Windows\\SystemTemp\\");
  runWinMain();
  expectInstalledIn("C:\\Windows\\SystemTemp\\Zelvo.40\\");
  expectProtected("C:\\Windows\\SystemTemp\\Zelvo.40");

  /* Its answer is held to the same length rule. */
  startAfresh();
  fakeSetTempPath2("C:\\" + std::string(300, 'y') + "\\");
  runWinMain();
  EXPECT_EQ(std::string(targetFolder), "\\temp\\Zelvo.40\\");
}

TEST_F(TargetFolderTest, AJunctionInsideTheFolderFailsAsAWriteError) {
  fs::path outside = root_ + "/outside";
  fs::create_directories(outside);
  fs::create_directories(host(kProduct));
  fs::create_symlink(outside, host("C:\\TEMP\\Zelvo.40\\sub"));
  runWinMain();
  ASSERT_EQ(log_.messageBoxes.size(), 1u);
  EXPECT_EQ(log_.messageBoxes[0].text, std::string(TEXT_EN_COPY_ERROR_HEAD) +
                                           "C:\\TEMP\\Zelvo.40\\sub\\data.txt" +
                                           TEXT_EN_COPY_ERROR_TAIL);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(log_.processes.empty());
}

}  // namespace
