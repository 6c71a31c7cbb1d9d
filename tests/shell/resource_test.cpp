/* Reads the compiled resource file of the installer and checks what the
   platform will find in it: the dialog templates byte for byte, the string
   tables, the icon group, the version record and the manifest. */
#include <stdint.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "shell/res/resource_ids.h"
#include "shell/res/texts.h"

namespace {

struct Resource {
  std::vector<uint8_t> data;
};
/* (type, name, language) -> data; only numeric types and names occur. */
typedef std::map<std::tuple<int, int, int>, Resource> ResourceSet;

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (uint32_t)le16(p + 2) << 16; }

// Walks the entries of the .res file, each a header of variable length followed by its data. A
// repeated key would replace the earlier data.
ResourceSet readResources(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string bytes = s.str();
  const uint8_t* b = (const uint8_t*)bytes.data();
  ResourceSet set;
  size_t at = 0;
  // 32 bytes is the smallest header, with numeric type and name; a shorter rest at the end of the
  // file is ignored.
  while (at + 32 <= bytes.size()) {
    uint32_t dataSize = le32(b + at), headerSize = le32(b + at + 4);
    const uint8_t* h = b + at + 8;
    // A leading 0xFFFF marks a numeric identifier in the next word. Anything else is a string,
    // which is filed under -1.
    int type = le16(h) == 0xFFFF ? le16(h + 2) : -1;
    int name = le16(h + 4) == 0xFFFF ? le16(h + 6) : -1;
    // Counted back from the end of the header because type and name may vary in length; in a
    // 32-byte header the language is at offset 22.
    int language = le16(b + at + headerSize - 10);
    // Entries without data are passed over, among them the empty one that opens a 32-bit .res
    // file.
    if (dataSize) set[{type, name, language}].data.assign(b + at + headerSize, b + at + headerSize + dataSize);
    // Data is padded to a multiple of 4 before the next header: 5 bytes of data advance by 8.
    at += headerSize + ((dataSize + 3) & ~3u);
  }
  return set;
}

/* UTF-16 to the 8-bit code page 1252 for the characters our texts use. */
std::string narrow(const uint8_t*& p) {
  std::string out;
  for (uint16_t c; (c = le16(p)) != 0; p += 2) out += c < 256 ? (char)c : '?';
  // p is a reference, so stepping over the terminator leaves the caller at the field behind the
  // string.
  p += 2;
  return out;
}

struct Dialog {
  uint32_t style, exStyle;
  int x, y, cx, cy;
  std::string caption, font;
  int points, weight, italic, charset;
  struct Item {
    uint32_t style, exStyle, id;
    int x, y, cx, cy;
    int classOrdinal;
    std::string text;
  };
  std::vector<Item> items;
};

// Reads the fields strictly in sequence, since the strings have no fixed length: header, menu,
// class, caption, font, then the items. The expectations on constant fields also guard the
// position, because an unexpected form would shift whatever follows.
Dialog parseDialog(const std::vector<uint8_t>& data) {
  const uint8_t* p = data.data();
  Dialog d;
  EXPECT_EQ(le16(p), 1);          /* extended template, version 1 */
  EXPECT_EQ(le16(p + 2), 0xFFFF);
  EXPECT_EQ(le32(p + 4), 0u);     /* help id */
  d.exStyle = le32(p + 8);
  d.style = le32(p + 12);
  int count = le16(p + 16);
  d.x = le16(p + 18), d.y = le16(p + 20), d.cx = le16(p + 22), d.cy = le16(p + 24);
  p += 26;
  // A zero word stands for "none"; a name or an ordinal here would take more than the two bytes
  // skipped.
  EXPECT_EQ(le16(p), 0) << "no menu";
  p += 2;
  EXPECT_EQ(le16(p), 0) << "the standard dialog class";
  p += 2;
  d.caption = narrow(p);
  // These font fields are present only if the style contains the set-font bit 0x40, which the test
  // checks in d.style.
  d.points = le16(p), d.weight = le16(p + 2), d.italic = p[4], d.charset = p[5];
  p += 6;
  d.font = narrow(p);
  for (int i = 0; i < count; i++) {
    // Each item starts on a 4-byte boundary counted from the start of the template, so the offset
    // is rounded and not the pointer: 61 becomes 64.
    p = data.data() + (((p - data.data()) + 3) & ~3);
    Dialog::Item item;
    EXPECT_EQ(le32(p), 0u);
    item.exStyle = le32(p + 4);
    item.style = le32(p + 8);
    item.x = le16(p + 12), item.y = le16(p + 14), item.cx = le16(p + 16), item.cy = le16(p + 18);
    item.id = le32(p + 20);
    p += 24;
    // 0xFFFF announces a class ordinal in the next word, in place of a class name.
    EXPECT_EQ(le16(p), 0xFFFF) << "a predefined control class";
    item.classOrdinal = le16(p + 2);
    p += 4;
    item.text = narrow(p);
    EXPECT_EQ(le16(p), 0) << "no creation data";
    p += 2;
    d.items.push_back(item);
  }
  return d;
}

// A block always holds 16 strings, each a length in UTF-16 units followed by the characters
// without a terminator. An unused id has length 0 and yields an empty string, so the index stays
// equal to the id's position in the block.
std::vector<std::string> parseStringBlock(const std::vector<uint8_t>& data) {
  std::vector<std::string> strings;
  const uint8_t* p = data.data();
  for (int i = 0; i < 16; i++) {
    int n = le16(p);
    p += 2;
    std::string s;
    for (int k = 0; k < n; k++, p += 2) s += le16(p) < 256 ? (char)le16(p) : '?';
    strings.push_back(s);
  }
  return strings;
}

const int kGerman = 1031, kEnglish = 1033;
const int RT_ICON_ = 3, RT_DIALOG_ = 5, RT_STRING_ = 6, RT_RCDATA_ = 10, RT_GROUP_ICON_ = 14, RT_VERSION_ = 16,
          RT_MANIFEST_ = 24;

class ResourceTest : public ::testing::Test {
 protected:
  // The file is read once for the whole suite; the tests only look entries up, so their order
  // doesn't matter.
  static void SetUpTestSuite() { set_ = readResources(ZELVO_RES_FILE); }
  static ResourceSet set_;
};
ResourceSet ResourceTest::set_;

TEST_F(ResourceTest, DialogTemplatesInBothLanguages) {
  struct Case {
    int language;
    const char *caption, *text;
    int textY, textHeight;
  } cases[] = {
      {kGerman, "Bereite Zelvo Installation vor", "Entpacke Zelvo-Installationsdateien nach:\n", 7, 29},
      {kEnglish, "Preparing Zelvo Installation", "Please wait while decompressing installation files to:\n", 13, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    auto it = set_.find({RT_DIALOG_, IDD_PROGRESS, c.language});
    ASSERT_NE(it, set_.end());
    Dialog d = parseDialog(it->second.data);
    // Popup, visible, caption, system menu, centred, modal frame, and the 0x40 bit that
    // parseDialog's font fields depend on.
    EXPECT_EQ(d.style, 0x90C808C0u);
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(std::make_tuple(d.x, d.y, d.cx, d.cy), std::make_tuple(0, 0, 202, 58));
    EXPECT_EQ(d.caption, c.caption);
    EXPECT_EQ(std::make_tuple(d.points, d.weight, d.italic, d.charset), std::make_tuple(8, 0, 0, 1));
    EXPECT_EQ(d.font, "MS Sans Serif");
    ASSERT_EQ(d.items.size(), 2u);
    const Dialog::Item& line = d.items[0];
    EXPECT_EQ(line.id, (uint32_t)IDC_FOLDER_TEXT);
    EXPECT_EQ(line.classOrdinal, 0x82); /* static */
    // Child, visible, group start, centred text.
    EXPECT_EQ(line.style, 0x50020001u);
    EXPECT_EQ(line.exStyle, 0u);
    // Both languages end the text at the same height, 7 + 29 = 13 + 23 = 36, four units above the
    // bar at 40.
    EXPECT_EQ(std::make_tuple(line.x, line.y, line.cx, line.cy), std::make_tuple(7, c.textY, 188, c.textHeight));
    EXPECT_EQ(line.text, c.text);
    const Dialog::Item& bar = d.items[1];
    EXPECT_EQ(bar.id, (uint32_t)IDC_PROGRESS_BAR);
    EXPECT_EQ(bar.classOrdinal, 0x80); /* button */
    // Child, visible, tab stop and owner-drawn (0x0B). Owner drawing is what makes the system send
    // WM_DRAWITEM to the dialog, so the caption checked below is not painted by the button itself.
    EXPECT_EQ(bar.style, 0x5001000Bu);
    EXPECT_EQ(bar.exStyle, 0x00020000u);
    EXPECT_EQ(std::make_tuple(bar.x, bar.y, bar.cx, bar.cy), std::make_tuple(7, 40, 188, 11));
    EXPECT_EQ(bar.text, "Button1");
  }
}

// The German literal is split after \xE4 because the following "d" would otherwise be read as a
// further hex digit.
TEST_F(ResourceTest, StringTablesCarryTheTextsInTheAnsiCodePage) {
  struct Case {
    int language;
    std::vector<std::string> texts; /* strings 2 to 5 */
  } cases[] = {
      {kGerman,
       {"Fehler in den Installationsdaten\r\nDas Installationsprogramm ist defekt, evtl. wurde es beim "
        "Transport besch\xE4" "digt\r\nInstallation wurde abgebrochen!",
        "Fehler beim Kopieren der Datei: \"",
        "\"\r\nEvtl. ist die Festplatte voll oder es sind keine Schreibrechte vorhanden?",
        "Beim Entpacken der Installationsdaten trat ein fataler Fehler auf"}},
      {kEnglish,
       {"Error in installationdata!\r\nThe installprogram is corrupted, maybe it was damaged during "
        "downloading.\r\nAborting installation",
        "Error copying the file: \"", "\"\r\nMaybe the harddisc is full or you have no write permissions.",
        "There was an error decompressing the files"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    auto it = set_.find({RT_STRING_, 1, c.language}); /* block 1 holds ids 0 to 15 */
    ASSERT_NE(it, set_.end());
    std::vector<std::string> strings = parseStringBlock(it->second.data);
    // Block 1 begins at id 0, so the id indexes strings directly, while texts begins at string 2:
    // id 2 is compared with texts[0].
    for (int id = IDS_DATA_DAMAGED; id <= IDS_UNPACK_ERROR; id++)
      EXPECT_EQ(strings[id], c.texts[id - IDS_DATA_DAMAGED]) << "string " << id;
  }
}

TEST_F(ResourceTest, IconGroupOfTwoSixteenColourImages) {
  auto it = set_.find({RT_GROUP_ICON_, IDI_INSTALLER, kGerman});
  ASSERT_NE(it, set_.end());
  const uint8_t* p = it->second.data.data();
  ASSERT_EQ(le16(p + 4), 2);
  int sizes[] = {32, 16};
  for (int i = 0; i < 2; i++) {
    // The group has a 6-byte header and 14-byte entries; the word at offset 12 of an entry is the
    // id of the icon resource holding the image.
    const uint8_t* e = p + 6 + 14 * i;
    EXPECT_EQ(e[0], sizes[i]);
    EXPECT_EQ(e[1], sizes[i]);
    EXPECT_EQ(e[2], 16);          /* colours */
    EXPECT_EQ(le16(e + 6), 4);    /* bits per pixel */
    int id = le16(e + 12);
    EXPECT_EQ(id, i + 1);
    auto image = set_.find({RT_ICON_, id, kGerman});
    ASSERT_NE(image, set_.end());
    // The image begins with a bitmap header, which has to agree with what the group entry
    // promises.
    EXPECT_EQ(le32(image->second.data.data() + 4), (uint32_t)sizes[i]); /* biWidth */
    EXPECT_EQ(le16(image->second.data.data() + 14), 4);                 /* biBitCount */
  }
}

TEST_F(ResourceTest, VersionRecordAndManifest) {
  auto version = set_.find({RT_VERSION_, ZELVO_VERSION_RESOURCE, kGerman});
  ASSERT_NE(version, set_.end());
  std::string v(version->second.data.begin(), version->second.data.end());
  /* UTF-16 key of the fixed part. */
  size_t key = v.find(std::string("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30));
  ASSERT_NE(key, std::string::npos);
  /* The fixed part follows the key, its NUL and padding: signature, then
     the file version as major.minor, patch.build. */
  const uint8_t* fixed = version->second.data.data() + ((key + 32 + 3) & ~(size_t)3);
  EXPECT_EQ(le32(fixed), 0xFEEF04BDu);
  EXPECT_EQ(le32(fixed + 8), (uint32_t)(ZELVO_VERSION_MAJOR << 16 | ZELVO_VERSION_MINOR));
  EXPECT_EQ(le32(fixed + 12), (uint32_t)(ZELVO_VERSION_PATCH << 16));

  auto manifest = set_.find({RT_MANIFEST_, 1, 0});
  ASSERT_NE(manifest, set_.end());
  std::string m(manifest->second.data.begin(), manifest->second.data.end());
  EXPECT_NE(m.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
  /* Vista, 7, 8, 8.1, and 10 and 11: no compatibility mode for a legacy
     program. */
  for (const char* os : {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                         "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                         "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
    EXPECT_NE(m.find(std::string("<supportedOS Id=\"{") + os + "}\"/>"), std::string::npos) << os;
  /* Drawn at the monitor's DPI, not stretched by the platform. */
  EXPECT_NE(m.find(">true/pm</dpiAware>"), std::string::npos);
  EXPECT_NE(m.find(">PerMonitorV2,PerMonitor</dpiAwareness>"), std::string::npos);
}

TEST_F(ResourceTest, MarkerThatThePackerKnowsItsStubBy) {
  auto marker = set_.find({RT_RCDATA_, ZELVO_STUB_MARKER, 0});
  ASSERT_NE(marker, set_.end());
  EXPECT_EQ(std::string(marker->second.data.begin(), marker->second.data.end()), ZELVO_STUB_MARKER_TEXT);
}

}  // namespace
