/*
 * path_pattern.h - the patterns of pack's --exclude, matched against a path
 * inside the package as the host names it (UTF-8, '/' between folders).
 *
 * - '*' matches any run of characters but '/', '?' one character but '/',
 *   '**' any run including '/', '[abc]', '[a-z]' and '[!abc]' one character
 *   of (or not of) the set; every other character, itself, case counting.
 *   '\' in a pattern is a folder separator like '/' (so Windows paths can be
 *   typed as they are); '[*]' matches a '*' itself.
 * - A pattern without a separator is matched against the last name of each
 *   path, so "*.pdb" or "CVS" is found at any depth; one with a separator is
 *   matched against the whole path from the top of the folder ("doc/manual.*";
 *   a leading separator changes nothing). A trailing separator ("cache/")
 *   takes folders only.
 * - A folder that matches is left out with everything below it.
 */
#pragma once

#include <string>

namespace zelvo {

class PathPattern {
 public:
  explicit PathPattern(const std::string& pattern);
  /* relative: the path below the source folder, '/' between its names. */
  bool matches(const std::string& relative, bool isFolder) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;      /* as given, for messages */
  std::string pattern_;   /* '/' separators, no leading or trailing one */
  bool wholePath_ = false;
  bool foldersOnly_ = false;
};

/* The glob rules above over whole strings (pattern and text). */
bool globMatches(const char* pattern, const char* text);

}  // namespace zelvo
