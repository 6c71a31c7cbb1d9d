/* Installers packed with options for unattended runs, through WinMain over
   the stand-in: arguments, environment, waiting, exit codes, the silent run,
   cleaning up; and the error box where no one can see it, for every
   installer. */
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "shell/setup_launch.h"
#include "shell_support.h"
#include "tests/support/test_image.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail, int show);

namespace {

const char kFolder[] = "C:\\TEMP\\Zelvo.40\\";
const char kSetup[] = "\"C:\\TEMP\\Zelvo.40\\Setup.exe\"";

TEST(CommandTail, SkipsTheProgramNameAsWindowsReadsIt) {
  struct Case {
    const char *line, *tail;
  } cases[] = {
      {"\"C:\\Program Files\\in stall.exe\" /S \"two words\"", "/S \"two words\""},
      {"C:\\dl\\installer.exe /S", "/S"},
      {"installer.exe \t  /D=C:\\Program Files\\My App", "/D=C:\\Program Files\\My App"},
      {"\"C:\\a b\\i.exe\"", ""},
      {"installer.exe", ""},
      {"\"unterminated name", ""},
      /* the name ends at its closing quote; what follows is the tail */
      {"\"i.exe\"/S", "/S"},
      /* blanks inside the tail, and after it, stay */
      {"i.exe a  \"\"  b ", "a  \"\"  b "},
  };
  for (const Case& c : cases) EXPECT_STREQ(commandTail(c.line), c.tail) << c.line;
}

class UnattendedRunTest : public ShellTest {
 public:
  void SetUp() override {
    ShellTest::SetUp();
    /* The run makes the target folder itself. */
    std::filesystem::remove_all(root_ + "/C/TEMP/Zelvo.40");
    useSamplePackage();
  }
  void useSamplePackage() {
    usePackage({{"Setup.exe", "MZ"}, {"docs\\read me.txt", "r"}, {"docs\\deep\\b.txt", "b"}});
  }
  void usePackage(const std::vector<TestEntry>& entries) {
    image_ = buildTestImage(entries);
    module_ = buildTestModule(image_.bytes, image_.size());
  }
  /* Runs the installer packed with flags and fixed arguments (or with no
     record at all when recorded is false), started with tail. */
  DWORD run(uint32_t flags, const std::string& arguments = "", const char* tail = "",
            bool recorded = true) {
    TestModule module = module_;
    if (recorded) addOptionsSection(&module, flags, arguments);
    fakeSetModuleImage(module.bytes.data());
    installOptions = InstallOptions();
    extractStatus = 0;
    setupWritten = 0;
    DWORD code = (DWORD)WinMain((HINSTANCE)0x400000, NULL, (LPSTR)tail, SW_SHOWDEFAULT);
    fakeJoinThreads();
    log_ = fakeUiLog();
    processes_ = fakeProcessLog();
    return code;
  }
  bool exists(const std::string& win32Path) { return std::filesystem::exists(host(win32Path)); }
  void damagePayload() { module_.bytes[TestModule::kDescriptor + 8 + kHeaderSignature] ^= 1; }
  /* A fresh stand-in between the cases of a table. */
  void freshWorld() {
    fakeReset();
    fakeSetRoot(root_);
    std::filesystem::remove_all(root_ + "/C");
    std::filesystem::create_directories(root_ + "/C/TEMP");
    loadInstallerTexts();
    fakeSetTempPath("C:\\TEMP\\");
    forgetNewPaths();
  }

  TestImage image_;
  TestModule module_;
  FakeUiLog log_;
  FakeProcessLog processes_;
};

TEST_F(UnattendedRunTest, ArgumentsReachSetupExactly) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::string arguments;
    const char* tail;
    std::string want;
  } cases[] = {
      {"the tail, byte for byte", kOptionPassArguments, "",
       "/S \"two words\" a\\\"b C:\\dir\\\\ \"\" /D=C:\\Program Files\\My App",
       std::string(kSetup) + " /S \"two words\" a\\\"b C:\\dir\\\\ \"\" /D=C:\\Program Files\\My App"},
      {"fixed arguments only: the tail is not passed", kOptionWait, "/quiet /norestart", "/ignored",
       std::string(kSetup) + " /quiet /norestart"},
      {"fixed arguments before the tail", kOptionPassArguments, "/fixed \"x y\"", "/S",
       std::string(kSetup) + " /fixed \"x y\" /S"},
      {"an empty tail adds no blank", kOptionPassArguments, "", "", kSetup},
      {"neither", kOptionWait, "", "/S", kSetup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshWorld();
    run(c.flags, c.arguments, c.tail);
    ASSERT_EQ(log_.processes.size(), 1u);
    EXPECT_EQ(log_.processes[0].commandLine, c.want);
    EXPECT_EQ(log_.processes[0].currentDirectory, kFolder);
  }
}

TEST_F(UnattendedRunTest, SetupLearnsTheInstallerAndTheFolderFromItsEnvironment) {
  run(kOptionPassArguments);
  ASSERT_EQ(log_.processes.size(), 1u);
  std::map<std::string, std::string> want = {{"ZELVO_INSTALLER", "C:\\Downloads\\installer.exe"},
                                             {"ZELVO_TARGET_FOLDER", kFolder}};
  EXPECT_EQ(log_.processes[0].environment, want);
  EXPECT_TRUE(log_.processes[0].environmentNull) << "the stub's own environment, inherited";

  /* A name that does not fit is not passed, nor one inherited from a
     parent installer. */
  freshWorld();
  SetEnvironmentVariableA("ZELVO_INSTALLER", "C:\\parent.exe");
  fakeSetModuleFileName("C:\\" + std::string(600, 'n') + ".exe");
  run(kOptionPassArguments);
  ASSERT_EQ(log_.processes.size(), 1u);
  EXPECT_EQ(log_.processes[0].environment.count("ZELVO_INSTALLER"), 0u);

  /* Without the record, nothing is added. */
  freshWorld();
  EXPECT_EQ(run(0, "", "/S", false), 0u);
  ASSERT_EQ(log_.processes.size(), 1u);
  EXPECT_TRUE(log_.processes[0].environment.empty());
  EXPECT_EQ(log_.processes[0].commandLine, kSetup);
  EXPECT_EQ(log_.processes[0].creationFlags, CREATE_DEFAULT_ERROR_MODE);
}

TEST_F(UnattendedRunTest, WaitEndsWithSetupsCodeOnceEveryProcessOfItsJobHasEnded) {
  for (DWORD code : {0u, 7u, 1641u, 3010u, 0xC0000005u}) {
    SCOPED_TRACE(code);
    freshWorld();
    fakeSetExitCode(code);
    fakeSetGrandchildPolls(2);
    EXPECT_EQ(run(kOptionWait), code);
    ASSERT_EQ(log_.processes.size(), 1u);
    EXPECT_EQ(log_.processes[0].creationFlags, CREATE_DEFAULT_ERROR_MODE | CREATE_SUSPENDED);
    std::vector<std::string> want = {"CreateProcessA suspended", "AssignProcessToJobObject",
                                     "ResumeThread",             "WaitForSingleObject",
                                     "job has 1 processes",      "job has 1 processes",
                                     "job has 0 processes",      "GetExitCodeProcess"};
    EXPECT_EQ(processes_.calls, want);
    EXPECT_GT(processes_.slept, 0u);
  }

  /* Without --wait: started, not waited for, 0. */
  freshWorld();
  fakeSetExitCode(7);
  EXPECT_EQ(run(kOptionPassArguments), 0u);
  EXPECT_EQ(processes_.calls, std::vector<std::string>{"CreateProcessA"});
}

TEST_F(UnattendedRunTest, WhereNoJobCanBeAssignedSetupAloneIsWaitedFor) {
  fakeFailAssignJob(true);
  fakeSetExitCode(3010);
  EXPECT_EQ(run(kOptionWait), 3010u);
  std::vector<std::string> want = {"CreateProcessA suspended", "AssignProcessToJobObject", "ResumeThread",
                                   "WaitForSingleObject", "GetExitCodeProcess"};
  EXPECT_EQ(processes_.calls, want);
}

TEST_F(UnattendedRunTest, TheStubsOwnFailuresHaveTheirCodes) {
  struct Case {
    const char* what;
    std::function<void(UnattendedRunTest*)> fault;
    DWORD code;
    size_t boxes;
  } cases[] = {
      {"damaged package", [](UnattendedRunTest* t) { t->damagePayload(); }, 1392, 1},
      {"a file cannot be written", [](UnattendedRunTest*) { fakeFailWrite(2); }, 29, 1},
      {"no Setup.exe in the package", [](UnattendedRunTest* t) { t->usePackage({{"a.txt", "a"}}); }, 2, 0},
      {"Setup.exe cannot be started", [](UnattendedRunTest*) { fakeFailCreateProcess(true); }, 575, 0},
      {"the dialog cannot be created", [](UnattendedRunTest*) { fakeFailDialog(true); }, 1223, 1},
  };
  for (uint32_t flags : {(uint32_t)kOptionWait, (uint32_t)kOptionPassArguments}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (flags == kOptionWait ? ", waiting" : ", not waiting"));
      freshWorld();
      useSamplePackage();
      c.fault(this);
      EXPECT_EQ(run(flags), c.code);
      EXPECT_EQ(log_.messageBoxes.size(), c.boxes);
    }
  }
}

TEST_F(UnattendedRunTest, SilentRunShowsNothingAndStillExtracts) {
  fakeSetExitCode(7);
  EXPECT_EQ(run(kOptionSilent | kOptionWait), 7u);
  EXPECT_EQ(log_.dialogsRun, 0);
  EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\docs\\deep\\b.txt")), "b");
  EXPECT_EQ(log_.processes.size(), 1u);

  for (auto fault : {+[](UnattendedRunTest* t) { t->damagePayload(); },
                     +[](UnattendedRunTest*) { fakeFailWrite(1); }}) {
    freshWorld();
    useSamplePackage();
    fault(this);
    EXPECT_NE(run(kOptionSilent), 0u);
    EXPECT_EQ(log_.dialogsRun, 0);
    EXPECT_TRUE(log_.messageBoxes.empty());
    EXPECT_TRUE(log_.processes.empty());
  }
}

/* For every installer, with options or without: a box on a desktop no one
   sees would block until someone ends the process. */
TEST_F(UnattendedRunTest, NoBoxWithoutAVisibleDesktop) {
  struct Case {
    const char* what;
    std::function<void(UnattendedRunTest*)> fault;
    LONG status;
  } cases[] = {
      {"damaged package", [](UnattendedRunTest* t) { t->damagePayload(); }, -1},
      {"a file cannot be written", [](UnattendedRunTest*) { fakeFailWrite(1); }, -1},
      {"the dialog cannot be created", [](UnattendedRunTest*) { fakeFailDialog(true); }, 0},
  };
  for (bool recorded : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (recorded ? ", with options" : ", without options"));
      freshWorld();
      useSamplePackage();
      fakeSetVisibleDesktop(false);
      c.fault(this);
      DWORD code = run(0, "/x", "", recorded);
      EXPECT_TRUE(log_.messageBoxes.empty());
      EXPECT_EQ(extractStatus, c.status);
      EXPECT_TRUE(log_.processes.empty());
      if (!recorded) {
        EXPECT_EQ(code, 0u);
      }
    }
  }

}

class CleanupTest : public UnattendedRunTest {
 public:
  static const uint32_t kFlags = kOptionWait | kOptionCleanup;
  void makeFolder(const std::string& win32Path) { std::filesystem::create_directories(host(win32Path)); }
  void write(const std::string& win32Path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(host(win32Path)).parent_path());
    std::ofstream(host(win32Path), std::ios::binary) << data;
  }
};

TEST_F(CleanupTest, RemovesWhatThisRunWroteAfterTheWaitAndNothingElse) {
  write("C:\\TEMP\\Zelvo.40\\keep.txt", "mine");
  write("C:\\TEMP\\Zelvo.40\\docs\\old.txt", "mine too");
  /* A file of the package that was there before: replaced, as always, but
     the path was not this run's to remove. */
  write("C:\\TEMP\\Zelvo.40\\docs\\read me.txt", "older");
  bool presentDuringWait = false;
  fakeOnProcessWait([&] {
    presentDuringWait = exists("C:\\TEMP\\Zelvo.40\\Setup.exe") && exists("C:\\TEMP\\Zelvo.40\\docs\\deep\\b.txt");
  });
  fakeSetExitCode(7);
  fakeSetGrandchildPolls(1);
  EXPECT_EQ(run(kFlags), 7u);
  EXPECT_TRUE(presentDuringWait) << "removed before Setup.exe and its processes ended";
  EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40\\Setup.exe"));
  EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\docs\\read me.txt")), "r");
  EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40\\docs\\deep"));
  EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\keep.txt")), "mine");
  EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\docs\\old.txt")), "mine too");
  EXPECT_EQ(processes_.slept, 50u) << "one poll of the job, no retries";
}

TEST_F(CleanupTest, AFolderThisRunMadeGoesOnceEmpty) {
  EXPECT_EQ(run(kFlags), 0u);
  EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40"));
  EXPECT_TRUE(exists("C:\\TEMP"));

  /* What Setup.exe leaves in a folder of the run keeps that folder, without
     retries; the rest goes. */
  freshWorld();
  fakeOnProcessWait([this] { write("C:\\TEMP\\Zelvo.40\\docs\\setup.log", "log"); });
  EXPECT_EQ(run(kFlags), 0u);
  EXPECT_TRUE(exists("C:\\TEMP\\Zelvo.40\\docs\\setup.log"));
  EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40\\docs\\read me.txt"));
  EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40\\docs\\deep"));
  EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40\\Setup.exe"));
  EXPECT_EQ(fakeProcessLog().slept, 0u);
}

/* Whichever folder start-up chose, it goes only when this run made it, and
   nothing beside it is touched. */
TEST_F(CleanupTest, TheTargetFolderGoesOnlyWhenThisRunMadeIt) {
  const std::regex fresh(R"(C:\\TEMP\\Zelvo\.40\.[a-z0-5]{8}\\)");
  struct Case {
    const char* what;
    void (*before)(CleanupTest* t);
    bool freshFolder;
    std::vector<std::string> tempAfter; /* what C:\TEMP holds afterwards */
  } cases[] = {
      {"an empty product folder that was there", [](CleanupTest* t) { t->makeFolder("C:\\TEMP\\Zelvo.40"); },
       false, {"Zelvo.40"}},
      {"a file where the product folder would be",
       [](CleanupTest* t) { t->write("C:\\TEMP\\Zelvo.40", "not a folder"); }, true, {"Zelvo.40"}},
      {"somebody else's product folder",
       [](CleanupTest* t) {
         t->write("C:\\TEMP\\Zelvo.40\\theirs.txt", "theirs");
         fakeSetSecurity("C:\\TEMP\\Zelvo.40", "S-1-5-21-1-2-3-1001", {});
       },
       true, {"Zelvo.40"}},
      {"a fresh folder in which Setup.exe leaves its log",
       [](CleanupTest* t) {
         t->write("C:\\TEMP\\Zelvo.40", "not a folder");
         fakeOnProcessWait([] {
           std::ofstream(fakeHostPath((std::string(targetFolder) + "setup.log").c_str())) << "log";
         });
       },
       true, {"Zelvo.40", "*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshWorld();
    c.before(this);
    EXPECT_EQ(run(kFlags), 0u);
    std::string folder = targetFolder;
    EXPECT_EQ(std::regex_match(folder, fresh), c.freshFolder) << folder;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(host("C:\\TEMP")))
      left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = c.tempAfter;
    if (!want.empty() && want.back() == "*") want.back() = folder.substr(8, folder.size() - 9);
    EXPECT_EQ(left, want);
  }
  /* What was there is as it was. */
  EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40")), "not a folder");
  std::vector<std::string> inFresh;
  for (const auto& e : std::filesystem::directory_iterator(host(std::string(targetFolder))))
    inFresh.push_back(e.path().filename().string());
  EXPECT_EQ(inFresh, std::vector<std::string>{"setup.log"});
}

TEST_F(CleanupTest, AFileInUseIsTriedAgainBrieflyAndNeverChangesTheCode) {
  fakeFileInUse("C:\\TEMP\\Zelvo.40\\Setup.exe", 2);
  fakeSetExitCode(1641);
  EXPECT_EQ(run(kFlags), 1641u);
  EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40"));
  EXPECT_EQ(processes_.slept, 400u);

  freshWorld();
  fakeFileInUse("C:\\TEMP\\Zelvo.40\\Setup.exe", -1);
  fakeSetExitCode(1641);
  EXPECT_EQ(run(kFlags), 1641u);
  EXPECT_TRUE(exists("C:\\TEMP\\Zelvo.40\\Setup.exe"));
  EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40\\docs"));
  EXPECT_LE(processes_.slept, 2000u);
}

TEST_F(CleanupTest, AFailedRunCleansUpToo) {
  fakeFailWrite(3); /* the third file */
  EXPECT_EQ(run(kFlags), 29u);
  EXPECT_FALSE(exists("C:\\TEMP\\Zelvo.40"));
  EXPECT_EQ(processes_.slept, 0u) << "the file never written is not waited for as if in use";

  /* Without --wait nothing is noted or removed: Setup.exe may still use it. */
  freshWorld();
  EXPECT_EQ(run(kOptionCleanup), 0u);
  EXPECT_TRUE(exists("C:\\TEMP\\Zelvo.40\\Setup.exe"));
}

}  // namespace
