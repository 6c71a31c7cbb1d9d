#include "packer/lib/codepage.h"

#include <gtest/gtest.h>

using namespace zelvo;

TEST(CodePage, OnlyPagesThatLeaveAsciiUnchangedAreUsable) {
  std::string err;
  EXPECT_TRUE(isUsableCodePage(1252, &err)) << err;
  EXPECT_TRUE(isUsableCodePage(1251, &err)) << err;
  EXPECT_TRUE(isUsableCodePage(437, &err)) << err;
  /* EBCDIC maps ordinary bytes to '/', '.' and '\': checked names would
     become "../x" or rooted paths once converted. */
  for (int page : {500, 37, 1047}) {
    err.clear();
    EXPECT_FALSE(isUsableCodePage(page, &err)) << page;
    EXPECT_FALSE(err.empty()) << page;
  }
}

TEST(CodePage, TextForTheTerminalEscapesControlsAndBrokenUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\x1B]0;title\x07z", "a\\x1B]0;title\\x07z"},
      {"tab\there\nline\r\x7F", "tab\\x09here\\x0Aline\\x0D\\x7F"},
      {"csi\xC2\x9B" "31m", "csi\\xC2\\x9B31m"},             /* C1 control in UTF-8 */
      {"raw\x9B" "31m", "raw\\x9B31m"},                      /* a lone byte */
      {"cut\xE2\x82", "cut\\xE2\\x82"},                      /* sequence cut short */
      {"long\xC0\xAF", "long\\xC0\\xAF"},                    /* overlong '/' */
      {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalText(c.in), c.out) << c.in;
  EXPECT_EQ(codePageToUtf8("\x1B[2J\x81", 1252), "\\x1B[2J\\x81");
}

TEST(CodePage, ShownNamesTellEveryEntryApart) {
  struct Case {
    std::string name, shown;
    bool text; /* valid text in code page 1252 */
  } cases[] = {
      {"a\\x81", "a\\\\x81", true},           /* a folder a holding a file x81 */
      {"a\x81", "a\\x81", false},             /* a file named a and the byte 0x81 */
      {"a\\\x81", "a\\\\\\x81", false},       /* a folder a holding a file named 0x81 */
      {"a\\X1\\\\b", "a\\\\X1\\\\\\b", true}, /* before 'X' and before another backslash */
      {"d\\file.txt", "d\\file.txt", true},   /* other backslashes stay single */
      {"caf\xE9\\\x01", "caf\xC3\xA9\\\\\\x01", false},
      {"x\\", "x\\", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codePageToUtf8(c.name, 1252), c.shown) << c.name;
    std::string text;
    EXPECT_EQ(codePageToText(c.name, 1252, &text), c.text) << c.name;
  }
  std::string text;
  ASSERT_TRUE(codePageToText("a\\x81 \xE9", 1252, &text));
  EXPECT_EQ(text, "a\\x81 \xC3\xA9") << "the name itself, nothing escaped";
}
