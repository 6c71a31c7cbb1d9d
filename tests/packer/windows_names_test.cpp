/*
 * Feeds lists of entry names to WindowsNameClashes and checks that names differing just in case,
 * or one name used for a file and a folder, are refused with the right message.
 */
#include "packer/lib/windows_names.h"

#include <gtest/gtest.h>

#include <vector>

#include "packer/lib/codepage.h"

using namespace zelvo;

TEST(WindowsNames, EntriesThatWindowsTakesForOneFileClash) {
  struct Case {
    std::vector<std::string> names;
    const char* clash; /* nullptr: no clash; else a part of the message */
  } cases[] = {
      {{"README.TXT", "readme.txt"}, "entry 1 (README.TXT) and entry 2 (readme.txt) name the same file"},
      {{"a.txt", "Data\\x", "DATA\\X"}, "entry 2 (Data\\x) and entry 3 (DATA\\X)"},
      {{"\xC4rger.txt", "\xE4RGER.TXT"}, "name the same file"}, /* Ä and ä in code page 1252 */
      {{"Data", "data\\x"}, "a file and a folder"},
      {{"data\\x", "DATA"}, "a file and a folder"},
      {{"Data\\a", "DATA\\b", "data\\sub\\c"}, nullptr}, /* one folder, three files */
      {{"a", "b", "a.txt", "ab"}, nullptr},
      {{"\xC4", "\xC5"}, nullptr},
  };
  for (const Case& c : cases) {
    WindowsNameClashes clashes(kDefaultCodePage);
    std::string err;
    bool ok = true;
    // Stops at the first clash, whose text then stays in err; entries count from 1.
    for (size_t i = 0; ok && i < c.names.size(); i++) ok = clashes.add(c.names[i], (uint32_t)i + 1, &err);
    SCOPED_TRACE(c.names.back());
    if (!c.clash) {
      EXPECT_TRUE(ok) << err;
    } else {
      EXPECT_FALSE(ok);
      // The names are bytes of the code page, so the expected text is converted to UTF-8 before it
      // is sought in the printable message.
      EXPECT_NE(terminalText(err).find(codePageToUtf8(c.clash, kDefaultCodePage)), std::string::npos) << err;
    }
  }
}
