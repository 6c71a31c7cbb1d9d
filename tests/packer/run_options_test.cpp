/* The options record for unattended runs: written by pack, read back by
   list, and laid out as the stub reads it. */
#include "packer/lib/run_options.h"

#include <gtest/gtest.h>

#include "package/format.h"
#include "package/options_record.h"
#include "packer/lib/codepage.h"
#include "packer/lib/host_files.h"
#include "packer/lib/pe_file.h"

using namespace zelvo;

namespace {

RunOptions everything() {
  RunOptions o;
  o.passArguments = o.wait = o.silent = o.cleanup = true;
  o.arguments = "/fixed \"x y\" it's";
  return o;
}

TEST(RunOptions, RecordComesBackAsItWasMade) {
  RunOptions only;
  only.wait = true;
  for (const RunOptions& o : {everything(), only}) {
    std::vector<uint8_t> record = encodeRunOptions(o);
    RunOptions back;
    std::string err;
    ASSERT_TRUE(decodeRunOptions(record.data(), record.size(), &back, &err)) << err;
    EXPECT_EQ(back.passArguments, o.passArguments);
    EXPECT_EQ(back.wait, o.wait);
    EXPECT_EQ(back.silent, o.silent);
    EXPECT_EQ(back.cleanup, o.cleanup);
    EXPECT_EQ(back.arguments, o.arguments);
  }
  /* The layout the stub reads: flags, length, the bytes without a NUL. */
  std::vector<uint8_t> record = encodeRunOptions(everything());
  EXPECT_EQ(readLe32(record.data() + kOptionsFlags),
            (uint32_t)(kOptionPassArguments | kOptionWait | kOptionSilent | kOptionCleanup));
  EXPECT_EQ(readLe32(record.data() + kOptionsArgumentsLength), everything().arguments.size());
  EXPECT_EQ(record.size(), kOptionsArguments + everything().arguments.size());
}

TEST(RunOptions, DamagedOrNewerRecordsAreTold) {
  std::vector<uint8_t> good = encodeRunOptions(everything());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* told;
  } cases[] = {
      {"too short for its words", [](std::vector<uint8_t>& r) { r.resize(7); }, "too short"},
      {"arguments past its end", [](std::vector<uint8_t>& r) { r.pop_back(); }, "pass its end"},
      {"a flag this zelvo does not know", [](std::vector<uint8_t>& r) { r[kOptionsFlags] |= 0x80; },
       "does not know"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    RunOptions o;
    std::string err;
    EXPECT_FALSE(decodeRunOptions(bad.data(), bad.size(), &o, &err)) << c.what;
    EXPECT_NE(err.find(c.told), std::string::npos) << c.what << ": " << err;
  }
}

TEST(RunOptions, CommandLineShowsThemAsPackTakesThem) {
  EXPECT_EQ(runOptionsCommandLine(RunOptions(), kDefaultCodePage), "");
  EXPECT_EQ(runOptionsCommandLine(everything(), kDefaultCodePage),
            "--pass-arguments --wait --silent --cleanup --arguments '/fixed \"x y\" it'\\''s'");
  RunOptions latin;
  latin.arguments = "/D=C:\\M\xfcller"; /* u-umlaut in 1252 */
  EXPECT_EQ(runOptionsCommandLine(latin, 1252), "--arguments '/D=C:\\M\xc3\xbcller'");
}

TEST(RunOptions, InstallerCarriesTheRecordOnlyWhenAsked) {
  std::vector<uint8_t> stub, installer;
  std::string err;
  if (!readFile(ZELVO_TEST_STUB, &stub, &err)) GTEST_SKIP() << "no stub at " << ZELVO_TEST_STUB;
  std::vector<uint8_t> descriptor(8 + 100, 1);
  writeLe32(descriptor.data(), 100);
  ASSERT_TRUE(embedDescriptor(stub, descriptor, &installer, &err)) << err;
  std::vector<uint8_t> record;
  EXPECT_EQ(readRunOptionsRecord(installer.data(), installer.size(), &record, &err), 0);

  std::vector<uint8_t> made = encodeRunOptions(everything());
  ASSERT_TRUE(recordRunOptions(&installer, made, &err)) << err;
  EXPECT_EQ(readRunOptionsRecord(installer.data(), installer.size(), &record, &err), 1) << err;
  EXPECT_EQ(record, made);
  size_t offset, size;
  EXPECT_TRUE(findDescriptor(installer.data(), installer.size(), &offset, &size, &err)) << err;
  EXPECT_FALSE(recordRunOptions(&installer, made, &err));
  EXPECT_NE(err.find("already"), std::string::npos) << err;

  std::vector<uint8_t> cut(installer.begin(), installer.end() - 512);
  EXPECT_EQ(readRunOptionsRecord(cut.data(), cut.size(), &record, &err), -1);
}

}  // namespace
