#include "packer/lib/path_pattern.h"

#include <gtest/gtest.h>

using zelvo::PathPattern;

TEST(PathPattern, MatchesAsDocumented) {
  const struct {
    const char* pattern;
    const char* path;
    bool folder;
    bool matches;
  } cases[] = {
      /* without a separator: the last name, at any depth */
      {"*.pdb", "app.pdb", false, true},
      {"*.pdb", "bin/x64/app.pdb", false, true},
      {"*.pdb", "bin/app.pdb.txt", false, false},
      {"CVS", "src/CVS", true, true},
      {"CVS", "src/cvs", true, false},
      {"?.txt", "a.txt", false, true},
      {"?.txt", "ab.txt", false, false},
      {"?.txt", "\xC3\xA4.txt", false, true}, /* one character, two bytes */
      {"[ab]*.c", "b1.c", false, true},
      {"[!ab]*.c", "b1.c", false, false},
      {"[a-c].c", "c.c", false, true},
      {"[a-c].c", "d.c", false, false},
      {"[*].c", "*.c", false, true},
      {"[*].c", "x.c", false, false},
      /* with a separator: the whole path from the top */
      {"doc/*.html", "doc/index.html", false, true},
      {"doc/*.html", "doc/en/index.html", false, false},
      {"doc/*.html", "old/doc/index.html", false, false},
      {"/Setup.exe", "Setup.exe", false, true},
      {"/Setup.exe", "sub/Setup.exe", false, false},
      {"doc/**/*.html", "doc/en/us/index.html", false, true},
      {"doc/**/*.html", "doc/index.html", false, true},
      {"**/tmp", "a/b/tmp", true, true},
      {"doc\\*.html", "doc/index.html", false, true}, /* a Windows separator */
      /* a trailing separator: folders only */
      {"cache/", "cache", true, true},
      {"cache/", "cache", false, false},
      {"build/cache/", "build/cache", true, true},
      /* '*' does not cross a folder, '**' does */
      {"a*b", "a/b", false, false},
      {"a/**", "a/b/c", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathPattern(c.pattern).matches(c.path, c.folder), c.matches)
        << "'" << c.pattern << "' against '" << c.path << "'" << (c.folder ? " (folder)" : "");
}
