/* The installer's identity: resource sections read and rewritten, icon files,
   version records, and the stub branded with them and read back. */
#include "packer/lib/branding.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "package/format.h"
#include "tests/packer/test_stub.h"
#include "packer/lib/payload.h"
#include "packer/lib/pe_file.h"
#include "shell/res/resource_ids.h"

using namespace zelvo;

namespace {

void put16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back((uint8_t)x);
  v->push_back((uint8_t)(x >> 8));
}
void put32(std::vector<uint8_t>* v, uint32_t x) {
  put16(v, (uint16_t)x);
  put16(v, (uint16_t)(x >> 16));
}

/* A bitmap image of an icon: its header (height twice the icon's, for the
   mask), then some pixel bytes. */
std::vector<uint8_t> bitmapImage(uint32_t size, uint16_t bits, uint8_t fill) {
  std::vector<uint8_t> d;
  put32(&d, 40);
  put32(&d, size);
  put32(&d, size * 2);
  put16(&d, 1);
  put16(&d, bits);
  d.resize(40 + size * size * bits / 8 + size * size / 8, fill);
  return d;
}

/* The PNG signature, then filler: enough for the platform's test. */
std::vector<uint8_t> pngImage(size_t length) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> d(length, 0x42);
  memcpy(d.data(), signature, 8);
  return d;
}

/* An icon file holding images. */
std::vector<uint8_t> iconFile(const std::vector<IconImage>& images) {
  std::vector<uint8_t> f;
  put16(&f, 0);
  put16(&f, 1);
  put16(&f, (uint16_t)images.size());
  uint32_t offset = 6 + 16 * (uint32_t)images.size();
  for (const IconImage& i : images) {
    f.push_back((uint8_t)(i.width & 0xFF));
    f.push_back((uint8_t)(i.height & 0xFF));
    f.push_back(i.colorCount);
    f.push_back(0);
    put16(&f, i.planes);
    put16(&f, i.bitCount);
    put32(&f, (uint32_t)i.data.size());
    put32(&f, offset);
    offset += (uint32_t)i.data.size();
  }
  for (const IconImage& i : images) f.insert(f.end(), i.data.begin(), i.data.end());
  return f;
}

std::vector<IconImage> threeImages() {
  IconImage small{16, 16, 0, 1, 32, bitmapImage(16, 32, 0x11)};
  IconImage middle{48, 48, 16, 1, 4, bitmapImage(48, 4, 0x22)};
  IconImage large{256, 256, 0, 1, 32, pngImage(3000)};
  return {small, middle, large};
}

/* The texts of a summary as a map. */
std::map<std::string, std::string> texts(const VersionSummary& s) {
  return std::map<std::string, std::string>(s.strings.begin(), s.strings.end());
}

uint32_t optionalHeader(const std::vector<uint8_t>& f) { return readLe32(f.data() + 0x3C) + 24; }

struct Section {
  std::string name;
  uint32_t virtualSize, va, rawSize, pointer, flags;
};
std::vector<Section> sections(const std::vector<uint8_t>& f) {
  uint32_t pe = readLe32(f.data() + 0x3C) + 4;
  uint16_t count = (uint16_t)(f[pe + 2] | f[pe + 3] << 8);
  uint16_t optionalSize = (uint16_t)(f[pe + 16] | f[pe + 17] << 8);
  std::vector<Section> out;
  for (uint16_t i = 0; i < count; i++) {
    const uint8_t* s = f.data() + pe + 20 + optionalSize + 40 * i;
    out.push_back({std::string((const char*)s, strnlen((const char*)s, 8)), readLe32(s + 8), readLe32(s + 12),
                   readLe32(s + 16), readLe32(s + 20), readLe32(s + 36)});
  }
  return out;
}
uint32_t directoryRva(const std::vector<uint8_t>& f, int i) { return readLe32(f.data() + optionalHeader(f) + 96 + 8 * i); }

class Branded : public ::testing::Test {
 protected:
  void SetUp() override {
    stub = loadTestStub();
    if (stub.empty()) GTEST_SKIP() << "no stub at " << ZELVO_TEST_STUB;
  }
  std::vector<uint8_t> brand(const Branding& b) {
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_TRUE(brandStub(stub, b, &out, &err)) << err;
    return out;
  }
  std::vector<uint8_t> stub;
};

}  // namespace

TEST_F(Branded, ResourcesReadBackAsWrittenAndTheStubCarriesItsMarker) {
  ResourceTree tree, again;
  std::string err;
  ASSERT_TRUE(readResources(stub.data(), stub.size(), &tree, &err)) << err;
  ASSERT_NE(tree.find(kResourceGroupIcon, IDI_INSTALLER), nullptr);
  ASSERT_NE(tree.find(kResourceVersion, ZELVO_VERSION_RESOURCE), nullptr);
  EXPECT_TRUE(hasStubMarker(stub.data(), stub.size()));

  /* Written anew unchanged, the same resources come back, and the program
     around them keeps its sections' places and flags. */
  std::vector<uint8_t> rewritten;
  ASSERT_TRUE(replaceResources(stub, tree, &rewritten, &err)) << err;
  ASSERT_TRUE(readResources(rewritten.data(), rewritten.size(), &again, &err)) << err;
  ASSERT_EQ(again.entries.size(), tree.entries.size());
  for (size_t i = 0; i < tree.entries.size(); i++) {
    const Resource& r = tree.entries[i];
    const Resource* found = nullptr;
    for (const Resource& a : again.entries)
      if (a.type == r.type && a.name == r.name && a.language == r.language) found = &a;
    ASSERT_NE(found, nullptr) << r.type.id << "/" << r.name.id;
    EXPECT_EQ(found->data, r.data);
    EXPECT_EQ(found->codePage, r.codePage);
  }
  std::vector<Section> before = sections(stub), after = sections(rewritten);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); i++) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].flags, before[i].flags) << before[i].name;
  }
}

TEST_F(Branded, NamedResourcesComeFirstAndReadBack) {
  ResourceTree tree;
  Resource named, numbered;
  named.type.name = u"ZDATA";
  named.name.name = u"ALPHA";
  named.language = 1033;
  named.data = {1, 2, 3};
  numbered.type.id = kResourceRcData;
  numbered.name.id = 7;
  numbered.data = {4, 5, 6, 7, 8};
  tree.entries = {numbered, named};
  const uint32_t rva = 0x5000;
  std::vector<uint8_t> section = buildResources(tree, rva);
  /* The root lists one named and one numbered type, the named first. */
  EXPECT_EQ(section[12] | section[13] << 8, 1);
  EXPECT_EQ(section[14] | section[15] << 8, 1);
  EXPECT_TRUE(readLe32(section.data() + 16) & 0x80000000u);
  ResourceTree back;
  std::string err;
  auto at = [&](uint32_t a, uint32_t n) -> const uint8_t* {
    return a >= rva && a - rva <= section.size() && section.size() - (a - rva) >= n ? section.data() + (a - rva)
                                                                                    : nullptr;
  };
  ASSERT_TRUE(parseResources(section.data(), section.size(), rva, at, &back, &err)) << err;
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].type.name, u"ZDATA");
  EXPECT_EQ(back.entries[0].name.name, u"ALPHA");
  EXPECT_EQ(back.entries[0].language, 1033);
  EXPECT_EQ(back.entries[0].data, named.data);
  EXPECT_EQ(back.entries[1].data, numbered.data);
}

TEST(ResourceSection, DamagedDirectoriesAreRefused) {
  ResourceTree one;
  Resource r;
  r.type.id = kResourceRcData;
  r.name.id = 1;
  r.data = {9, 9, 9, 9};
  one.entries = {r};
  const uint32_t rva = 0x1000;
  const std::vector<uint8_t> good = buildResources(one, rva);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
  } cases[] = {
      {"cut inside the root", [](std::vector<uint8_t>* s) { s->resize(10); }},
      {"more entries than the section holds", [](std::vector<uint8_t>* s) { (*s)[14] = 0xFF; }},
      {"a subdirectory outside the section", [](std::vector<uint8_t>* s) { writeLe32(s->data() + 20, 0x8000FFF0u); }},
      {"a name outside the section", [](std::vector<uint8_t>* s) { writeLe32(s->data() + 16, 0x8000FFF0u); }},
      {"a type level pointing at data", [](std::vector<uint8_t>* s) { writeLe32(s->data() + 20, 0x48); }},
      {"data outside the file", [](std::vector<uint8_t>* s) { writeLe32(s->data() + 0x48, 0x7FFFFFF0u); }},
      /* Each level's entry points back at the root: without the fixed
         depth this would never end. */
      {"a loop", [](std::vector<uint8_t>* s) { writeLe32(s->data() + 20, 0x80000000u); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = good;
    c.damage(&s);
    auto at = [&](uint32_t a, uint32_t n) -> const uint8_t* {
      return a >= rva && a - rva <= s.size() && s.size() - (a - rva) >= n ? s.data() + (a - rva) : nullptr;
    };
    ResourceTree tree;
    std::string err;
    EXPECT_FALSE(parseResources(s.data(), s.size(), rva, at, &tree, &err)) << c.what;
    EXPECT_NE(err.find("damaged resources"), std::string::npos) << c.what << ": " << err;
  }
}

TEST(IconFile, ImagesOfAnIconFileAndFilesThatAreNone) {
  std::vector<IconImage> images;
  std::string err;
  ASSERT_TRUE(parseIconFile(iconFile(threeImages()), &images, &err)) << err;
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[2].width, 256);
  EXPECT_EQ(images[1].colorCount, 16);
  EXPECT_EQ(images[0].data, threeImages()[0].data);

  std::vector<uint8_t> good = iconFile(threeImages());
  std::vector<uint8_t> cursor = good, none = good, cut = good, outside = good, text(good.size(), 'x');
  cursor[2] = 2;
  none[4] = 0;
  none.resize(6);
  cut.resize(6 + 16 + 5);
  writeLe32(outside.data() + 6 + 16 + 12, (uint32_t)good.size() - 10);
  std::vector<uint8_t> notAnImage = iconFile({{16, 16, 0, 1, 32, std::vector<uint8_t>(200, 'x')}});
  std::vector<uint8_t> png = pngImage(100);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* message;
  } cases[] = {
      {"empty", {}, "not an icon file (no icon header)"},
      {"text", text, "not an icon file (no icon header)"},
      {"a PNG file", png, "not an icon file (no icon header)"},
      {"a cursor file", cursor, "not an icon file (no icon header)"},
      {"no image", none, "not an icon file (it holds no image)"},
      {"cut in the table", cut, "image table passes the end of the file"},
      {"an image outside", outside, "image 2 of 3 lies outside the file"},
      {"data that is no image", notAnImage, "image 1 of 1 is neither a bitmap nor a PNG image"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parseIconFile(c.file, &images, &err)) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
}

TEST_F(Branded, IconGroupBecomesTheGivenImages) {
  Branding b;
  b.icon = threeImages();
  std::vector<uint8_t> out = brand(b);
  ResourceTree tree;
  std::string err;
  ASSERT_TRUE(readResources(out.data(), out.size(), &tree, &err)) << err;
  std::vector<IconImage> back;
  ASSERT_TRUE(readIconGroup(tree, IDI_INSTALLER, &back));
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(back[i].width, b.icon[i].width);
    EXPECT_EQ(back[i].bitCount, b.icon[i].bitCount);
    EXPECT_EQ(back[i].data, b.icon[i].data) << i;
  }
  /* The stub's own two images are gone, the group keeps its language. */
  EXPECT_EQ(tree.ofType(kResourceIcon).size(), 3u);
  for (const Resource* icon : tree.ofType(kResourceIcon)) EXPECT_EQ(icon->language, 1031);
  EXPECT_EQ(tree.find(kResourceGroupIcon, IDI_INSTALLER)->language, 1031);
  EXPECT_TRUE(hasStubMarker(out.data(), out.size()));
}

/* An icon far larger than the room left in the resource section's pages:
   the relocations after it move, their directory entry with them, and the
   image and checksum follow. */
TEST_F(Branded, LargeIconMovesTheRelocationsAlong) {
  Branding b;
  b.icon = {{256, 256, 0, 1, 32, pngImage(300000)}};
  std::vector<uint8_t> out = brand(b);
  std::vector<Section> before = sections(stub), after = sections(out);
  ASSERT_EQ(after.size(), before.size());
  ASSERT_EQ(after.back().name, ".reloc");
  const Section &rsrc = after[after.size() - 2], &reloc = after.back();
  EXPECT_EQ(rsrc.name, ".rsrc");
  EXPECT_GE(rsrc.virtualSize, 300000u);
  EXPECT_EQ(reloc.va, (rsrc.va + rsrc.virtualSize + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_EQ(directoryRva(out, 5), reloc.va);
  EXPECT_TRUE(std::equal(stub.begin() + before.back().pointer,
                         stub.begin() + before.back().pointer + before.back().rawSize, out.begin() + reloc.pointer));
  uint32_t opt = optionalHeader(out);
  EXPECT_EQ(readLe32(out.data() + opt + 56), (reloc.va + reloc.virtualSize + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_EQ(readLe32(out.data() + opt + 64), peChecksum(out.data(), out.size(), opt + 64));
  EXPECT_EQ(reloc.pointer + reloc.rawSize, out.size());

  /* The branded stub takes the package as the stub itself does. */
  std::vector<uint8_t> descriptor(8, 0), installer;
  std::string err;
  EXPECT_TRUE(embedDescriptor(out, descriptor, &installer, &err)) << err;
}

TEST_F(Branded, VersionTextsAndNumbersAreTheMakersOursKeptElsewhere) {
  Branding b;
  b.version.strings = {{u"ProductName", u"Fotobox Pro"},
                       {u"CompanyName", u"Beispiel GmbH \u00e4\u20ac"},
                       {u"Comments", u"a key the stub did not have"}};
  b.version.fileVersion = VersionNumber{2, 3, 4, 5};
  completeVersionChanges(&b.version);
  std::vector<uint8_t> out = brand(b);
  InstallerIdentity id;
  std::string err;
  ASSERT_TRUE(readInstallerIdentity(out.data(), out.size(), &id, &err)) << err;
  ASSERT_TRUE(id.hasVersion);
  EXPECT_EQ(id.version.fileVersion, (VersionNumber{2, 3, 4, 5}));
  EXPECT_EQ(id.version.productVersion, (VersionNumber{1, 0, 0, 0}));
  auto t = texts(id.version);
  EXPECT_EQ(t["ProductName"], "Fotobox Pro");
  EXPECT_EQ(t["CompanyName"], "Beispiel GmbH \u00e4\u20ac");
  EXPECT_EQ(t["Comments"], "a key the stub did not have");
  EXPECT_EQ(t["FileVersion"], "2.3.4.5");
  EXPECT_EQ(t["OriginalFilename"], "zelvo-stub.exe");
  EXPECT_EQ(t["ProductVersion"], "1.0.0");
  /* The marker, not the version record, tells the stub. */
  EXPECT_TRUE(hasStubMarker(out.data(), out.size()));
  b.version.strings = {{u"OriginalFilename", u"Fotobox-Setup.exe"}};
  out = brand(b);
  EXPECT_TRUE(hasStubMarker(out.data(), out.size()));
}

/* A record with two string tables (German and English) gets the maker's
   texts in both. */
TEST(VersionRecord, EveryStringTableTakesTheTexts) {
  auto block = [](const char* key, uint16_t type, const std::vector<uint8_t>& value, uint16_t valueLength,
                  const std::vector<std::vector<uint8_t>>& children) {
    std::vector<uint8_t> b(6, 0);
    for (const char* c = key; *c; c++) put16(&b, (uint16_t)*c);
    put16(&b, 0);
    b.resize((b.size() + 3) & ~3u, 0);
    b.insert(b.end(), value.begin(), value.end());
    for (const auto& c : children) {
      b.resize((b.size() + 3) & ~3u, 0);
      b.insert(b.end(), c.begin(), c.end());
    }
    b[0] = (uint8_t)b.size();
    b[1] = (uint8_t)(b.size() >> 8);
    b[2] = (uint8_t)valueLength;
    b[4] = (uint8_t)type;
    return b;
  };
  std::vector<uint8_t> fixed;
  put32(&fixed, 0xFEEF04BD);
  fixed.resize(52, 0);
  std::vector<uint8_t> company = {'Z', 0, 0, 0};
  auto table = [&](const char* language) {
    return block(language, 1, {}, 0, {block("CompanyName", 1, company, 2, {})});
  };
  std::vector<uint8_t> record = block(
      "VS_VERSION_INFO", 0, fixed, 52,
      {block("StringFileInfo", 1, {}, 0, {table("040704E4"), table("040904E4")}),
       block("VarFileInfo", 1, {}, 0, {block("Translation", 0, {7, 4, 0xE4, 4, 9, 4, 0xE4, 4}, 8, {})})});
  VersionChanges changes;
  changes.strings = {{u"ProductName", u"Fotobox"}};
  changes.productVersion = VersionNumber{7, 0, 1, 0};
  std::string err;
  ASSERT_TRUE(changeVersionRecord(&record, changes, &err)) << err;
  std::string bytes(record.begin(), record.end());
  std::string productName = std::string("P\0r\0o\0d\0u\0c\0t\0N\0a\0m\0e\0", 22);
  size_t first = bytes.find(productName), second = bytes.find(productName, first + 1);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  VersionSummary s;
  ASSERT_TRUE(readVersionRecord(record, &s, &err)) << err;
  EXPECT_EQ(s.language, "040704E4");
  EXPECT_EQ(s.productVersion, (VersionNumber{7, 0, 1, 0}));
  EXPECT_EQ(texts(s)["CompanyName"], "Z");
  EXPECT_EQ(texts(s)["ProductName"], "Fotobox");
  /* The translation table is kept. */
  EXPECT_NE(bytes.find(std::string("\x07\x04\xE4\x04\x09\x04\xE4\x04", 8)), std::string::npos);

  changes.strings = {{u"Comments", std::u16string(40000, u'x')}};
  EXPECT_FALSE(changeVersionRecord(&record, changes, &err));
  EXPECT_NE(err.find("too long"), std::string::npos) << err;
}

TEST(VersionRecord, NumbersAndTextsFollowEachOther) {
  struct Case {
    const char* what;
    std::optional<VersionNumber> number;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    std::optional<VersionNumber> wantNumber;
    std::u16string wantText;
  } cases[] = {
      {"number only", VersionNumber{2, 0, 1, 7}, {}, VersionNumber{2, 0, 1, 7}, u"2.0.1.7"},
      {"numeric text only", std::nullopt, {{u"FileVersion", u"3.1"}}, VersionNumber{3, 1, 0, 0}, u"3.1"},
      {"other text only", std::nullopt, {{u"FileVersion", u"3.1 beta"}}, std::nullopt, u"3.1 beta"},
      {"both", VersionNumber{4, 0, 0, 0}, {{u"FileVersion", u"4.0 (build 12)"}}, VersionNumber{4, 0, 0, 0},
       u"4.0 (build 12)"},
  };
  for (const Case& c : cases) {
    VersionChanges v;
    v.fileVersion = c.number;
    v.strings = c.strings;
    completeVersionChanges(&v);
    EXPECT_EQ(v.fileVersion, c.wantNumber) << c.what;
    ASSERT_EQ(v.strings.size(), 1u) << c.what;
    EXPECT_EQ(v.strings[0].second, c.wantText) << c.what;
    EXPECT_FALSE(v.productVersion) << c.what;
  }

  struct Parse {
    const char* text;
    bool ok;
    VersionNumber v;
  } parses[] = {{"1.2.3.4", true, {1, 2, 3, 4}}, {"7", true, {7, 0, 0, 0}}, {"65535.0.0.65535", true, {65535, 0, 0, 65535}},
                {"65536", false, {}},            {"1.2.3.4.5", false, {}}, {"1..2", false, {}},
                {"1.2.", false, {}},             {"", false, {}},          {"v1.2", false, {}},
                {"-1", false, {}}};
  for (const Parse& p : parses) {
    VersionNumber v{};
    EXPECT_EQ(parseVersionNumber(p.text, &v), p.ok) << p.text;
    if (p.ok) {
      EXPECT_EQ(v, p.v) << p.text;
    }
  }
}

TEST(VersionRecord, TextsConvertBetweenUtf8AndUtf16) {
  std::u16string w;
  ASSERT_TRUE(utf8ToUtf16("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xa6", &w));
  EXPECT_EQ(w, u"Gr\u00fc\u00df \u20ac \U0001F4E6");
  EXPECT_EQ(utf16ToUtf8(w), "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xa6");
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(utf8ToUtf16(bad, &w)) << bad;
}
