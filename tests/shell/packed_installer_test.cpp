/* The packer's installer, loaded the way the platform loader maps it, run
   through the host build of WinMain with the real engine: the stub finds the
   section the packer wrote, unpacks it and writes every file. */
#include <stdlib.h>

#include <gtest/gtest.h>

#include "packer/lib/compressor.h"
#include "packer/lib/image_builder.h"
#include "packer/lib/pe_file.h"
#include "packer/lib/run_options.h"
#include "shell_support.h"

// Declared by hand so the test can call the entry point like an ordinary function.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandTail, int show);

namespace {

/* Headers at 0, each section's raw data at its virtual address, the rest
   zero: what the loader gives the program. */
std::vector<uint8_t> mapImage(const std::vector<uint8_t>& file) {
  const uint8_t* f = file.data();
  uint32_t pe = readLe32(f + 0x3C);
  uint32_t sections = f[pe + 6] | f[pe + 7] << 8;
  uint32_t optionalSize = f[pe + 20] | f[pe + 21] << 8;
  const uint8_t* optional = f + pe + 24;
  // Allocated at the image size from the optional header and zero-filled, so gaps between sections
  // and the unbacked tail of a section read as zero.
  std::vector<uint8_t> image(readLe32(optional + 56), 0);
  uint32_t headers = readLe32(optional + 60);
  memcpy(image.data(), f, headers);
  for (uint32_t i = 0; i < sections; i++) {
    // Section headers are 40 bytes each and start right after the optional header, whose length
    // the file header states.
    const uint8_t* s = f + pe + 24 + optionalSize + 40 * i;
    uint32_t virtualSize = readLe32(s + 8), address = readLe32(s + 12);
    uint32_t rawSize = readLe32(s + 16), rawOffset = readLe32(s + 20);
    // Raw data is padded to the file alignment, while a virtual size may exceed it, so the smaller
    // one counts: raw 0x200 with virtual 0x123 copies 0x123 bytes.
    uint32_t n = rawSize < virtualSize ? rawSize : virtualSize;
    EXPECT_LE((size_t)address + n, image.size());
    EXPECT_LE((size_t)rawOffset + n, file.size());
    memcpy(image.data() + address, f + rawOffset, n);
  }
  return image;
}

class PackedInstallerTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    const char* stubPath = getenv("ZELVO_STUB");
    if (!stubPath || !std::filesystem::exists(stubPath)) GTEST_SKIP() << "no cross-built stub";
    std::string stubText = readHostFile(stubPath);
    stub_.assign(stubText.begin(), stubText.end());
  }
  /* The files laid out, compressed, scrambled and embedded as pack does. */
  bool pack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
            std::vector<uint8_t>* installer, std::string* err) {
    zelvo::BuiltImage image;
    if (!zelvo::layoutImage(files, &image, err)) return false;
    CompressOptions options;
    options.files = image.files;
    std::vector<uint8_t> stream;
    if (!compressImage(image.bytes.data(), (uint32_t)image.bytes.size(), options, &stream, err)) return false;
    scrambleStream(stream.data(), stream.size());
    std::vector<uint8_t> descriptor(8);
    writeLe32(descriptor.data(), (uint32_t)stream.size());
    writeLe32(descriptor.data() + 4, (uint32_t)image.bytes.size());
    descriptor.insert(descriptor.end(), stream.begin(), stream.end());
    return zelvo::embedDescriptor(stub_, descriptor, installer, err);
  }
  std::vector<uint8_t> stub_;
};

TEST_F(PackedInstallerTest, StubFindsUnpacksAndWritesWhatThePackerEmbedded) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  auto add = [&](const std::string& name, const std::string& data) {
    files.push_back({name, std::vector<uint8_t>(data.begin(), data.end())});
  };
  std::string text;
  for (int i = 0; i < 4000; i++) text += "line " + std::to_string(i % 97) + " of the sample\r\n";
  add("Setup.exe", "MZ stand-in");
  add("docs\\read me.txt", text);
  add("empty.dat", "");
  std::vector<uint8_t> installer;
  std::string err;
  ASSERT_TRUE(pack(files, &installer, &err)) << err;

  std::vector<uint8_t> mapped = mapImage(installer);
  fakeSetModuleImage(mapped.data());
  EXPECT_EQ(WinMain((HINSTANCE)mapped.data(), NULL, (LPSTR) "", SW_SHOWDEFAULT), 0);
  fakeJoinThreads();

  EXPECT_EQ(extractStatus, 1);
  EXPECT_TRUE(fakeUiLog().messageBoxes.empty());
  for (const auto& f : files)
    EXPECT_EQ(readHostFile(host("C:\\TEMP\\Zelvo.40\\" + f.first)),
              std::string(f.second.begin(), f.second.end()))
        << f.first;
  ASSERT_EQ(fakeUiLog().processes.size(), 1u);
  EXPECT_EQ(fakeUiLog().processes[0].commandLine, "\"C:\\TEMP\\Zelvo.40\\Setup.exe\"");
}

/* The options as pack records them are the options the stub reads. */
TEST_F(PackedInstallerTest, StubReadsTheOptionsThePackerRecorded) {
  std::vector<uint8_t> installer;
  std::string err;
  ASSERT_TRUE(pack({{"Setup.exe", {'M', 'Z'}}}, &installer, &err)) << err;
  zelvo::RunOptions run;
  run.passArguments = run.wait = true;
  run.arguments = "/fixed \"a b\"";
  ASSERT_TRUE(zelvo::recordRunOptions(&installer, zelvo::encodeRunOptions(run), &err)) << err;

  std::vector<uint8_t> mapped = mapImage(installer);
  fakeSetModuleImage(mapped.data());
  fakeSetExitCode(3010);
  EXPECT_EQ(WinMain((HINSTANCE)mapped.data(), NULL, (LPSTR) "/S", SW_SHOWDEFAULT), 3010);
  fakeJoinThreads();
  ASSERT_EQ(fakeUiLog().processes.size(), 1u);
  EXPECT_EQ(fakeUiLog().processes[0].commandLine, "\"C:\\TEMP\\Zelvo.40\\Setup.exe\" /fixed \"a b\" /S");
}

}  // namespace
