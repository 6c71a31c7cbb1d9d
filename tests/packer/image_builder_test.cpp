#include "packer/lib/image_builder.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "package/format.h"
#include "packer/lib/codepage.h"
#include "packer/lib/image_walk.h"
#include "test_folder.h"

using namespace zelvo;
namespace fs = std::filesystem;

namespace {

struct Listed {
  std::string name;
  std::string data;
  // Kept so that a test can tell whether two entries point at the same block of data.
  uint32_t offset;
};

/* The entries of an image as the stub's walk sees them. */
std::vector<Listed> walk(const BuiltImage& image) {
  std::vector<Listed> out;
  std::string err;
  bool ok = walkImage(image.bytes.data(), (uint32_t)image.bytes.size(),
                      [&](const EntryView& e, std::string*) {
                        out.push_back({std::string(e.name, e.nameLength),
                                       std::string((const char*)image.bytes.data() + e.dataOffset, e.dataLength),
                                       e.dataOffset});
                        return true;
                      },
                      &err);
  // An ASSERT cannot be used in a function that returns a value. After a failed walk the caller
  // still gets the entries found before the damage.
  EXPECT_TRUE(ok) << err;
  return out;
}

/* The least a file needs to be taken for a Windows program: an MZ header
   whose e_lfanew (at 0x3C) leads to the PE signature. */
std::string windowsProgram() {
  std::string p(64, '\0');
  // The offset is a little-endian number of four bytes. 64 fits in the lowest one and the other
  // three are already zero, so the signature belongs right after these 64 bytes.
  p[0] = 'M', p[1] = 'Z', p[0x3C] = 64;
  return p + std::string("PE\0\0", 4);
}

bool scanAndBuild(const fs::path& root, BuiltImage* image, ScanResult* scan, std::string* err,
                  int codePage = kDefaultCodePage) {
  // Nothing is built when the scan fails, so err holds the message of the step that went wrong.
  // The scan result stays with the caller, who may want its warnings.
  return scanSourceFolder(root, codePage, scan, err) && buildImage(scan->entries, image, err);
}

}  // namespace

TEST(ImageBuilder, FolderBecomesVerifiedImageWithSortedBackslashNames) {
  ScratchFolder dir;
  dir.write("Setup.exe", windowsProgram());
  dir.write("b/z.txt", "zed");
  dir.write("a.txt", "same contents");
  dir.write("b/a.txt", "same contents");
  dir.write("empty", "");
  dir.write("b/c/deep/deeper/file.bin", std::string("\0\1\2", 3));
  BuiltImage image;
  ScanResult scan;
  std::string err;
  ASSERT_TRUE(scanAndBuild(dir.path(), &image, &scan, &err)) << err;
  EXPECT_TRUE(scan.warnings.empty());

  std::vector<Listed> entries = walk(image);
  ASSERT_EQ(entries.size(), 6u);
  // The order is by byte value, in which capitals come before small letters: S is 0x53 and a is
  // 0x61, so Setup.exe leads without any special treatment.
  const char* names[] = {"Setup.exe", "a.txt", "b\\a.txt", "b\\c\\deep\\deeper\\file.bin", "b\\z.txt", "empty"};
  for (size_t i = 0; i < entries.size(); i++) EXPECT_EQ(entries[i].name, names[i]);
  EXPECT_EQ(entries[3].data, std::string("\0\1\2", 3));
  EXPECT_EQ(entries[5].data, "");
  EXPECT_EQ(entries[1].offset, entries[2].offset) << "identical contents share one block";
  // Counts what was read, not what was stored: 68 + 3 + 13 + 13 + 3 = 100, with the 13 bytes of
  // the shared block counted twice and nothing for the empty file.
  EXPECT_EQ(image.inputBytes, windowsProgram().size() + 3 + 13 + 13 + 3);
  EXPECT_EQ(image.entryCount, 6u);

  /* Header: table right after it, dataLimit the image size, reserved zero. */
  const uint8_t* h = image.bytes.data();
  EXPECT_EQ(readLe32(h + kHeaderTableOffset), (uint32_t)kImageHeaderSize);
  EXPECT_EQ(readLe32(h + kHeaderDataLimit), image.bytes.size());
  for (int i = 26; i < 32; i++) EXPECT_EQ(h[i], 0);
  for (int i = 48; i < 52; i++) EXPECT_EQ(h[i], 0);
}

TEST(ImageBuilder, SameFilesGiveSameBytesWhateverTheCreationOrder) {
  ScratchFolder one, two;
  const std::pair<const char*, const char*> files[] = {
      {"Setup.exe", "x"}, {"d/q", "1"}, {"d/p", "2"}, {"A", "3"}, {"c", "4"}};
  for (const auto& f : files) one.write(f.first, f.second);
  // Backwards, because a folder may be enumerated in the order its files were made. Equal images
  // then show that the order comes from the names.
  for (int i = 4; i >= 0; i--) two.write(files[i].first, files[i].second);
  BuiltImage a, b;
  ScanResult scan;
  std::string err;
  ASSERT_TRUE(scanAndBuild(one.path(), &a, &scan, &err)) << err;
  // scan still holds the first folder's result. The second scan has to replace it, or b would
  // carry the entries of both folders.
  ASSERT_TRUE(scanAndBuild(two.path(), &b, &scan, &err)) << err;
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(ImageBuilder, EmptyFolderGivesImageWithNoEntriesAndWarns) {
  ScratchFolder dir;
  BuiltImage image;
  ScanResult scan;
  std::string err;
  ASSERT_TRUE(scanAndBuild(dir.path(), &image, &scan, &err)) << err;
  EXPECT_TRUE(walk(image).empty());
  // Even without entries the image is four bytes longer than its header.
  EXPECT_EQ(image.bytes.size(), (size_t)kImageHeaderSize + 4);
  ASSERT_EQ(scan.warnings.size(), 1u);
  EXPECT_NE(scan.warnings[0].message.find("no Setup.exe"), std::string::npos);
}

TEST(ImageBuilder, WarnsAboutNonAsciiAndLongNamesAndASetupThatIsNoProgram) {
  ScratchFolder dir;
  // The name matches Setup.exe apart from case, so the warning about a missing one does not apply.
  // The contents begin with MZ but are 19 bytes long, too short to reach the offset at 0x3C.
  dir.write("setup.EXE", "MZ but nothing more");
  // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the e
  // would become part of \x9F.
  dir.write("Gr\xC3\xBC\xC3\x9F" "e.txt", "hi");
  dir.write("\xC3\xA9t\xC3\xA9.txt", "hi");
  // Together 120 + 1 + 120 = 241 characters, in two components that are each short enough for the
  // host.
  dir.write(std::string(120, 'd') + "/" + std::string(120, 'f'), "x");
  BuiltImage image;
  ScanResult scan;
  std::string err;
  ASSERT_TRUE(scanAndBuild(dir.path(), &image, &scan, &err)) << err;
  std::vector<std::string> seen;
  // Cuts each warning down to the first word of its kind and the last part of its path, so that
  // the long folder name and the wording need not be repeated. The warnings come in the order of
  // the names: G, d, s, then the accented letter.
  for (const ScanWarning& w : scan.warnings)
    seen.push_back(w.kind.substr(0, w.kind.find(' ')) + " " + fs::path(w.subject).filename().string());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "names Gr\xC3\xBC\xC3\x9F" "e.txt",
                      "paths " + std::string(120, 'f'),
                      "Setup.exe setup.EXE",
                      "names \xC3\xA9t\xC3\xA9.txt",
                  }));
  EXPECT_EQ(walk(image)[0].name, "Gr\xFC\xDF" "e.txt") << "stored in Windows-1252";
}

TEST(ImageBuilder, NamesTheStubOrWindowsRefusesAreErrors) {
  // Device names are refused in any folder and with any extension. A dot or blank at the end of a
  // component is refused because Windows drops it, so the file would land under another name. \xB9
  // is a superscript one in Windows-1252, which Windows accepts as the digit in COM1.
  const char* refused[] = {
      "CON", "sub\\nul.txt", "LPT1", "a\\..\\b", "..", "x:y", "\\rooted", "C:\\x",
      "dot.", "blank ", "dir.\\f", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "tab\tname",
      "a/b", "COM\xB9", "a\\\\b",
  };
  for (const char* name : refused) EXPECT_NE(entryNameProblem(name), "") << name;
  EXPECT_NE(entryNameProblem(std::string(500, 'n')), "") << "does not fit the stub's path buffer";
  // Near misses that must pass: CONSOLE only begins like a device name, and a leading dot is no
  // trailing one.
  const char* accepted[] = {"Setup.exe", "a\\b\\c.txt", ".hidden", "CONSOLE.TXT", "x.y.z", "\xE9t\xE9"};
  for (const char* name : accepted) EXPECT_EQ(entryNameProblem(name), "") << name;
  // With the 500 refused above this fixes the limit: 499 is the longest name that passes.
  EXPECT_EQ(entryNameProblem(std::string(499, 'n')), "");
}

TEST(ImageBuilder, RefusedNamesSayWhyWithOneReason) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"CON", "name CON is a device on Windows"},
      {"sub\\nul.txt", "name nul is a device on Windows"},
      {"COM1 .log", "name COM1 is a device on Windows"},
      {"x:y", "contains ':', which Windows takes for a drive or a stream"},
      {"C:\\x", "contains ':'"},
      {"a/b", "contains '/', which Windows takes for a folder separator"},
      {"dot.", "ends in a dot, which Windows drops"},
      {"..", "ends in a dot"},
      {"blank ", "ends in a space, which Windows drops"},
      {"a?b", "contains '?', which Windows forbids"},
      {"\\rooted", "empty folder component"},
  };
  for (const auto& c : cases) {
    std::string why = entryNameProblem(c.name);
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(why.find("rooted"), std::string::npos) << c.name << " is given a list of reasons: " << why;
  }
}

TEST(ImageBuilder, OneScanTellsEveryProblem) {
  ScratchFolder dir;
  dir.write("Setup.exe", "MZ");
  dir.write("README", "1");
  dir.write("readme", "2");
  dir.write("Data", "3");
  dir.write("data/x", "4");
  dir.write("doc/CON.txt", "5");
  dir.write("doc/trail.", "6");
  dir.write("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "7"); /* Privet in Cyrillic */
  fs::create_directories(dir.path() / "links/deep");
  fs::create_symlink("nowhere", dir.path() / "links/dangling1");
  fs::create_symlink("missing", dir.path() / "links/deep/dangling2");
  fs::create_symlink("self", dir.path() / "links/self");
  fs::create_symlink("ping", dir.path() / "links/pong");
  fs::create_symlink("pong", dir.path() / "links/ping");
  fs::create_directory_symlink("..", dir.path() / "links/up");
  ScanResult scan;
  std::string err;
  ASSERT_FALSE(scanSourceFolder(dir.path(), kDefaultCodePage, &scan, &err));
  const struct {
    const char* file;
    const char* why;
  } expected[] = {
      {"readme", "does not tell its name from"},
      {"data/x", "does not tell its name from"},
      {"doc/CON.txt", "is a device on Windows"},
      {"doc/trail.", "ends in a dot"},
      {".txt", "cannot represent"},
      {".txt", "try --codepage 1251"},
      {"links/dangling1", "leads nowhere"},
      {"links/deep/dangling2", "leads nowhere"},
      {"links/self", "makes a loop"},
      {"links/ping", "makes a loop"},
      {"links/pong", "makes a loop"},
      {"links/up", "makes a loop"},
  };
  std::string all;
  for (const std::string& p : scan.problems) all += p + "\n";
  EXPECT_EQ(scan.problems.size(), std::size(expected) - 1) << all;
  for (const auto& e : expected) {
    bool found = std::any_of(scan.problems.begin(), scan.problems.end(), [&](const std::string& p) {
      return p.find(e.file) != std::string::npos && p.find(e.why) != std::string::npos;
    });
    EXPECT_TRUE(found) << e.file << ": " << e.why << " not among\n" << all;
  }
  EXPECT_EQ(err, scan.problems.front());
}

TEST(ImageBuilder, ExcludedPathsAndSkippedLinksAreLeftOut) {
  ScratchFolder dir;
  dir.write("Setup.exe", "MZ");
  dir.write("bin/app.exe", "1");
  dir.write("bin/app.pdb", "2");
  dir.write("obj/deep/x.o", "3");
  dir.write("doc/CON", "a name refused, but excluded");
  fs::create_symlink("nowhere", dir.path() / "bin/dangling");
  ScanOptions options;
  options.excludes = {PathPattern("*.pdb"), PathPattern("obj/"), PathPattern("doc/CON")};
  ScanResult scan;
  std::string err;
  EXPECT_FALSE(scanSourceFolder(dir.path(), options, &scan, &err));
  EXPECT_NE(err.find("bin/dangling"), std::string::npos) << err;
  options.skipBrokenLinks = true;
  ASSERT_TRUE(scanSourceFolder(dir.path(), options, &scan, &err)) << err;
  std::vector<std::string> names;
  for (const SourceEntry& e : scan.entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Setup.exe", "bin\\app.exe"}));
  std::vector<std::string> skipped;
  for (const ScanWarning& w : scan.warnings)
    if (w.message.find("dangling") != std::string::npos) {
      EXPECT_EQ(w.kind, "") << "told each time, not folded";
      skipped.push_back(w.message.substr(w.message.find("bin/")));
    }
  EXPECT_EQ(skipped, (std::vector<std::string>{"bin/dangling: symbolic link that leads nowhere; skipped"}));
}

TEST(ImageBuilder, ScanErrorsNameTheFile) {
  struct Case {
    const char* what;
    std::function<void(const ScratchFolder&, const fs::path& outside)> make;
    // Only a part that is sure to appear in the message: for names that cannot be converted or are
    // not UTF-8, it is the plain ASCII piece.
    const char* culprit;
  };
  const Case cases[] = {
      {"reserved name", [](const ScratchFolder& d, const fs::path&) { d.write("sub/aux.txt", "x"); }, "aux.txt"},
      {"character outside the code page",
       [](const ScratchFolder& d, const fs::path&) { d.write("\xE6\x97\xA5.txt", "x"); }, ".txt"},
      {"name that is not UTF-8", [](const ScratchFolder& d, const fs::path&) { d.write("bad\xFF", "x"); }, "bad"},
      {"backslash in a host name", [](const ScratchFolder& d, const fs::path&) { d.write("a\\b", "x"); }, "a\\b"},
      {"link out of the folder",
       [](const ScratchFolder& d, const fs::path& outside) {
         fs::create_symlink(outside, d.path() / "escape");
       },
       "escape"},
      {"broken link",
       [](const ScratchFolder& d, const fs::path&) { fs::create_symlink(d.path() / "gone", d.path() / "dangling"); },
       "dangling"},
      {"link loop",
       [](const ScratchFolder& d, const fs::path&) {
         fs::create_directories(d.path() / "x/y");
         // back leads to its own ancestor x, so following it would give x/y/back/y/back and so on
         // without end.
         fs::create_directory_symlink(d.path() / "x", d.path() / "x/y/back");
       },
       "back"},
      {"special file",
       [](const ScratchFolder& d, const fs::path&) { mkfifo((d.path() / "pipe").c_str(), 0644); }, "pipe"},
      {"names differing only in case",
       [](const ScratchFolder& d, const fs::path&) {
         // Two files on a host that tells case apart, but one on Windows, where the second would
         // overwrite the first.
         d.write("Readme.txt", "1");
         d.write("README.TXT", "2");
       },
       "README.TXT"},
      {"file where a folder must be",
       [](const ScratchFolder& d, const fs::path&) {
         d.write("Data", "1");
         d.write("data/x", "2");
       },
       "Data"},
  };
  // Lives through all the cases, so the link that leaves the folder has a real target and is
  // refused for where it leads, not for being broken.
  ScratchFolder outside;
  outside.write("secret", "s");
  for (const Case& c : cases) {
    // A new folder for each case, or the first bad file would make all later scans fail too.
    ScratchFolder dir;
    c.make(dir, outside.path() / "secret");
    ScanResult scan;
    std::string err;
    EXPECT_FALSE(scanSourceFolder(dir.path(), kDefaultCodePage, &scan, &err)) << c.what;
    EXPECT_NE(err.find(c.culprit), std::string::npos) << c.what << ": " << err;
  }
}

TEST(ImageBuilder, CaseTwinsAreTheNamesWindowsTakesForOneInTheirCodePage) {
  struct Case {
    int codePage;
    const char* first;  /* UTF-8 host names */
    const char* second;
    bool twins;
  } cases[] = {
      {1252, "\xC5\xA1.txt", "\xC5\xA0.txt", true},   /* s and S with caron */
      {1252, "\xC3\xBF", "\xC5\xB8", true},           /* y and Y with diaeresis */
      {1252, "\xC3\xA4/x", "\xC3\x84", true},         /* a folder and a file, a and A with diaeresis */
      {1250, "\xC5\x82", "\xC5\x81", true},           /* l and L with stroke */
      {1251, "\xD1\x87", "\xD0\xA7", true},           /* Cyrillic che */
      {850, "\xC3\xBC", "\xC3\x9C", true},            /* u and U with diaeresis */
      {850, "\xC3\xB5", "\xE2\x94\x80", false},      /* o with tilde and a box line */
      {1252, "\xC3\xB7", "\xC3\x97", false},          /* division and multiplication signs */
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.first + " " + c.second);
    ScratchFolder dir;
    dir.write(c.first, "1");
    dir.write(c.second, "2");
    ScanResult scan;
    std::string err;
    bool ok = scanSourceFolder(dir.path(), c.codePage, &scan, &err);
    EXPECT_EQ(ok, !c.twins) << err;
    if (c.twins) {
      EXPECT_NE(err.find("Windows does not tell its name from"), std::string::npos) << err;
    }
  }
}

TEST(ImageBuilder, LinksThatStayInsideAreFollowed) {
  ScratchFolder dir;
  dir.write("real/data.txt", "inside");
  fs::create_symlink(dir.path() / "real/data.txt", dir.path() / "alias.txt");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "mirror");
  BuiltImage image;
  ScanResult scan;
  std::string err;
  ASSERT_TRUE(scanAndBuild(dir.path(), &image, &scan, &err)) << err;
  std::vector<Listed> entries = walk(image);
  // Each link becomes an ordinary entry under its own name. data.txt is therefore listed twice
  // through folders and once as alias.txt.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "alias.txt");
  EXPECT_EQ(entries[1].name, "mirror\\data.txt");
  EXPECT_EQ(entries[2].name, "real\\data.txt");
  for (const Listed& e : entries) EXPECT_EQ(e.data, "inside");
}

TEST(ImageBuilder, FileThatVanishesBeforeItIsReadIsAnError) {
  ScratchFolder dir;
  dir.write("Setup.exe", "x");
  fs::path doomed = dir.write("doomed.txt", "soon gone");
  ScanResult scan;
  std::string err;
  // The scan has to succeed first: it notes which files there are, and the removal falls between
  // that and the reading in buildImage().
  ASSERT_TRUE(scanSourceFolder(dir.path(), kDefaultCodePage, &scan, &err)) << err;
  fs::remove(doomed);
  BuiltImage image;
  EXPECT_FALSE(buildImage(scan.entries, &image, &err));
  EXPECT_NE(err.find("doomed.txt"), std::string::npos) << err;
}

/* A file another program changes between the scan and the read is
   refused as changed, never packed torn and never read through what took
   its place: a link to a file outside the folder, a named pipe (which would
   block the read), a shorter file, other bytes of the same length, the
   file's folder swapped for a link to a copy, another file of the same
   length and time. */
TEST(ImageBuilder, FileChangedAfterTheScanIsRefusedNotPacked) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& file, const fs::path& outside);
  };
  const Case cases[] = {
      {"a link to a file outside",
       [](const fs::path& f, const fs::path& outside) {
         fs::remove(f);
         fs::create_symlink(outside, f);
       }},
      {"a named pipe",
       [](const fs::path& f, const fs::path&) {
         fs::remove(f);
         ASSERT_EQ(0, mkfifo(f.c_str(), 0600));
       }},
      {"cut short", [](const fs::path& f, const fs::path&) { fs::resize_file(f, 3); }},
      {"rewritten in place",
       [](const fs::path& f, const fs::path&) {
         auto time = fs::last_write_time(f);
         std::ofstream(f, std::ios::binary | std::ios::in) << "XXXX";
         fs::last_write_time(f, time + std::chrono::seconds(1));
       }},
      {"its folder swapped for a link to a copy outside",
       [](const fs::path& f, const fs::path& outside) {
         fs::path copy = outside.parent_path() / "copy";
         fs::create_directory(copy);
         fs::copy_file(f, copy / f.filename());
         fs::last_write_time(copy / f.filename(), fs::last_write_time(f));
         fs::rename(f.parent_path(), outside.parent_path() / "moved");
         fs::create_directory_symlink(copy, f.parent_path());
       }},
      {"another file, same length and time",
       [](const fs::path& f, const fs::path&) {
         auto time = fs::last_write_time(f);
         fs::path other = f.string() + ".new";
         std::ofstream(other, std::ios::binary) << "packed bytes, but others";
         fs::last_write_time(other, time);
         fs::rename(other, f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir, away;
    fs::path outside = away.write("secret.txt", "not to be packed");
    dir.write("Setup.exe", windowsProgram());
    fs::path file = dir.write("sub/data.txt", "packed bytes, as scanned");
    ScanResult scan;
    std::string err;
    ASSERT_TRUE(scanSourceFolder(dir.path(), kDefaultCodePage, &scan, &err)) << err;
    c.change(file, outside);
    BuiltImage image;
    EXPECT_FALSE(buildImage(scan.entries, &image, &err));
    EXPECT_TRUE(image.fileChanged);
    EXPECT_NE(err.find("data.txt: file changed as we read it"), std::string::npos) << err;
  }
}

TEST(ImageBuilder, PackageBeyondWhatTheStubCanHoldIsAnErrorNamingTheFile) {
  ScratchFolder dir;
  dir.write("Setup.exe", "x");
  fs::path big = dir.write("big.bin", "");
  fs::resize_file(big, ZELVO_DECODABLE_IMAGE_SIZE); /* sparse: nothing is written */
  ScanResult scan;
  std::string err;
  ASSERT_TRUE(scanSourceFolder(dir.path(), kDefaultCodePage, &scan, &err)) << err;
  BuiltImage image;
  EXPECT_FALSE(buildImage(scan.entries, &image, &err));
  EXPECT_NE(err.find("big.bin"), std::string::npos) << err;
}

TEST(CodePage, ConvertsBothWaysAndRefusesWhatItCannotHold) {
  struct Case {
    int codePage;
    const char* utf8;
    const char* bytes; /* nullptr: refused */
  };
  const Case cases[] = {
      {1252, "caf\xC3\xA9", "caf\xE9"},
      {1252, "\xE2\x82\xAC", "\x80"},     /* euro sign */
      {1252, "\xD0\x96", nullptr},        /* Cyrillic Zhe */
      {1251, "\xD0\x96", "\xC6"},
      {1250, "\xC5\x99", "\xF8"},         /* r with caron */
      /* A letter the page has only as a base and a combining mark: Windows
         makes the two characters of them again, not the name packed. */
      {1258, "\xE1\xBA\xA0", nullptr},     /* A with dot below, precomposed */
      {1258, "A\xCC\xA3", "A\xF2"},        /* A and a combining dot below */
      {1258, "\xC3\x80", "\xC0"},          /* A with grave, in the page */
      {1255, "\xEF\xAC\xAE", nullptr},     /* alef with patah, one character */
      {1255, "\xD7\x90\xD6\xB7", "\xE0\xC7"}, /* alef and patah */
  };
  for (const Case& c : cases) {
    std::string out, err;
    bool ok = componentToCodePage(fs::path(c.utf8), c.codePage, &out, &err);
    if (!c.bytes) {
      EXPECT_FALSE(ok) << c.utf8 << " became " << codePageToUtf8(out, c.codePage);
      continue;
    }
    ASSERT_TRUE(ok) << c.utf8 << ": " << err;
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(codePageToUtf8(out, c.codePage), c.utf8);
  }
  EXPECT_EQ(codePageToUtf8("a\x81" "b\x01", 1252), "a\\x81b\\x01") << "unmapped and control bytes shown escaped";
  std::string err;
  EXPECT_TRUE(isUsableCodePage(1252, &err));
  EXPECT_TRUE(isUsableCodePage(850, &err));
  EXPECT_FALSE(isUsableCodePage(932, &err)) << "multi-byte";
  EXPECT_FALSE(isUsableCodePage(12345, &err));
}

/* The digest taken piece by piece equals the whole one for any split into
   pieces, short of, across and on the 16-byte blocks, and tells images apart. */
TEST(ImageDigest, PiecesGiveTheWholeDigestWhereverTheImageIsSplit) {
  // A fixed start value makes the same numbers in every run, so a failure can be repeated. The
  // multiplication wraps at 32 bits, and the upper bits are used because the low ones of such a
  // generator repeat quickly.
  uint32_t x = 99;
  for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(1000), size_t(70001)}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 23);
    const uint64_t whole = imageDigest(data.data(), data.size());
    for (int trial = 0; trial < 20; trial++) {
      // The digester is told the full size before it gets any data. For size 0 the loop below adds
      // nothing, and the value must still match.
      ImageDigester pieces(size);
      for (size_t at = 0; at < size;) {
        /* mostly short pieces, some long, some empty */
        size_t n = (x = x * 1103515245u + 12345u) >> 16;
        // The trials take turns: pieces of 0 to 39 bytes, of 0 to 4999, and of 0 to 2. An empty
        // piece does not move at, but a later one does, so the loop ends.
        n = trial % 3 == 0 ? n % 40 : trial % 3 == 1 ? n % 5000 : n % 3;
        n = std::min(n, size - at);
        pieces.add(data.data() + at, n);
        at += n;
      }
      EXPECT_EQ(pieces.value(), whole);
    }
    // An empty image has no last byte, and size - 1 would wrap round.
    if (size) {
      data[size - 1] ^= 1;
      EXPECT_NE(imageDigest(data.data(), data.size()), whole);
      // The same bytes without the last one, for an image that was cut short.
      EXPECT_NE(imageDigest(data.data(), data.size() - 1), whole);
    }
  }
}
