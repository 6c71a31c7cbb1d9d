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
