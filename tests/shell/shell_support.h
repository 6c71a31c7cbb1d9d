/*
 * shell_support.h - a scratch Win32 world for the shell's native tests: the
 * stand-in reset onto a fresh host folder, both languages' strings and dialog
 * template loaded from the installer's own texts, and a mapped program image
 * that carries a payload section.
 */
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/extract_worker.h"
#include "package/format.h"
#include "package/options_record.h"
#include "shell/failure_report.h"
#include "shell/install_options.h"
#include "shell/res/resource_ids.h"
#include "shell/written_files.h"
#include "shell/res/texts.h"
#include "winapi/fake/fake_win32.h"

inline void loadInstallerTexts() {
  struct Language {
    WORD id;
    const char *title, *folder, *damaged, *head, *tail, *unpack;
  };
  const Language languages[] = {
      {kFakeGerman, TEXT_DE_TITLE, TEXT_DE_FOLDER, TEXT_DE_DATA_DAMAGED, TEXT_DE_COPY_ERROR_HEAD,
       TEXT_DE_COPY_ERROR_TAIL, TEXT_DE_UNPACK_ERROR},
      {kFakeEnglish, TEXT_EN_TITLE, TEXT_EN_FOLDER, TEXT_EN_DATA_DAMAGED, TEXT_EN_COPY_ERROR_HEAD,
       TEXT_EN_COPY_ERROR_TAIL, TEXT_EN_UNPACK_ERROR},
  };
  for (const Language& l : languages) {
    fakeSetString(l.id, IDS_DATA_DAMAGED, l.damaged);
    fakeSetString(l.id, IDS_COPY_ERROR_HEAD, l.head);
    fakeSetString(l.id, IDS_COPY_ERROR_TAIL, l.tail);
    fakeSetString(l.id, IDS_UNPACK_ERROR, l.unpack);
    fakeSetDialogTemplate(l.id, IDD_PROGRESS, l.title,
                          {{IDC_FOLDER_TEXT, l.folder, false}, {IDC_PROGRESS_BAR, "Button1", true}});
  }
}

/* A program image as the loader maps it: headers, then the payload section
   at 0x1000 holding the PayloadDescriptor. Offsets name the fields that tests
   damage. */
struct TestModule {
  std::vector<uint8_t> bytes;
  enum {
    kPeOffset = 0x80,
    kOptional = kPeOffset + 24,
    kSizeOfImage = kOptional + 56,
    kSizeOfHeaders = kOptional + 60,
    kSection = kOptional + 0xE0,
    kSectionVirtualSize = kSection + 8,
    kSectionAddress = kSection + 12,
    kSectionRawSize = kSection + 16,
    kDescriptor = 0x1000,
  };
  uint32_t field(uint32_t at) const { return readLe32(bytes.data() + at); }
  void setField(uint32_t at, uint32_t v) { writeLe32(bytes.data() + at, v); }
};

inline TestModule buildTestModule(const std::vector<uint8_t>& payload, uint32_t unpackedSize) {
  TestModule m;
  uint32_t descriptorSize = 8 + (uint32_t)payload.size();
  uint32_t imageSize = TestModule::kDescriptor + ((descriptorSize + 0xFFF) & ~0xFFFu);
  m.bytes.assign(imageSize, 0);
  uint8_t* b = m.bytes.data();
  b[0] = 'M';
  b[1] = 'Z';
  writeLe32(b + 0x3C, TestModule::kPeOffset);
  memcpy(b + TestModule::kPeOffset, "PE\0\0", 4);
  b[TestModule::kPeOffset + 4] = 0x4C; /* i386 */
  b[TestModule::kPeOffset + 5] = 0x01;
  b[TestModule::kPeOffset + 6] = 1; /* one section */
  b[TestModule::kPeOffset + 20] = 0xE0; /* optional header size */
  b[TestModule::kOptional] = 0x0B;
  b[TestModule::kOptional + 1] = 0x01;
  m.setField(TestModule::kSizeOfImage, imageSize);
  m.setField(TestModule::kSizeOfHeaders, 0x400);
  memcpy(b + TestModule::kSection, ZELVO_PAYLOAD_SECTION, sizeof ZELVO_PAYLOAD_SECTION);
  m.setField(TestModule::kSectionVirtualSize, descriptorSize);
  m.setField(TestModule::kSectionAddress, TestModule::kDescriptor);
  m.setField(TestModule::kSectionRawSize, (descriptorSize + 0x1FF) & ~0x1FFu);
  writeLe32(b + TestModule::kDescriptor, (uint32_t)payload.size());
  writeLe32(b + TestModule::kDescriptor + 4, unpackedSize);
  if (!payload.empty()) memcpy(b + TestModule::kDescriptor + 8, payload.data(), payload.size());
  return m;
}

/* Appends the options record's section (flags, arguments) behind the
   payload section, as the packer does for an installer packed with options. */
inline void addOptionsSection(TestModule* m, uint32_t flags, const std::string& arguments) {
  std::vector<uint8_t> record(kOptionsArguments + arguments.size());
  writeLe32(record.data() + kOptionsFlags, flags);
  writeLe32(record.data() + kOptionsArgumentsLength, (uint32_t)arguments.size());
  memcpy(record.data() + kOptionsArguments, arguments.data(), arguments.size());
  uint32_t address = (uint32_t)m->bytes.size();
  m->bytes.resize(address + ((record.size() + 0xFFF) & ~(size_t)0xFFF), 0);
  memcpy(m->bytes.data() + address, record.data(), record.size());
  uint8_t* header = m->bytes.data() + TestModule::kSection + 40;
  memcpy(header, ZELVO_OPTIONS_SECTION, sizeof ZELVO_OPTIONS_SECTION);
  writeLe32(header + 8, (uint32_t)record.size());
  writeLe32(header + 12, address);
  writeLe32(header + 16, (uint32_t)((record.size() + 0x1FF) & ~(size_t)0x1FF));
  m->bytes[TestModule::kPeOffset + 6] = 2;
  m->setField(TestModule::kSizeOfImage, (uint32_t)m->bytes.size());
}

inline std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/* Fresh stand-in and process state on a scratch host folder per test. */
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeReset();
    char pattern[] = "/tmp/zelvo-shell-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fakeSetRoot(root_);
    /* Start-up makes the target folder before the worker runs. */
    std::filesystem::create_directories(root_ + "/C/TEMP/Zelvo.40");
    loadInstallerTexts();
    fakeSetLanguage(kFakeEnglish);
    fakeSetTempPath("C:\\TEMP\\");
    extractStatus = 0;
    setupWritten = 0;
    installOptions = InstallOptions();
    failureCode = 0;
    forgetNewPaths();
    progressDialog = NULL;
    instanceHandle = NULL;
    strcpy(targetFolder, "C:\\TEMP\\Zelvo.40\\");
  }
  void TearDown() override {
    fakeReset();
    std::filesystem::remove_all(root_);
  }
  std::string host(const std::string& win32Path) { return fakeHostPath(win32Path); }

  std::string root_;
};
