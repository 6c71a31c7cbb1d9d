#include "packer/lib/path_pattern.h"

namespace zelvo {

namespace {

/* The length of the UTF-8 character at s (1 for a byte outside a valid
   sequence), so that '?' takes a whole character. */
size_t characterLength(const char* s) {
  unsigned char c = (unsigned char)*s;
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  for (size_t i = 1; i < n; i++)
    if (((unsigned char)s[i] & 0xC0) != 0x80) return 1;
  return n;
}

/* A set "[...]" at p against the character at s: *matched, and the pattern
   after the set; nullptr when the set is not closed (the '[' then stands for
   itself). */
const char* matchSet(const char* p, const char* s, size_t length, bool* matched) {
  const char* q = p + 1;
  bool negated = *q == '!' || *q == '^';
  if (negated) q++;
  bool in = false;
  bool first = true;
  while (*q && (*q != ']' || first)) {
    first = false;
    size_t n = characterLength(q);
    if (q[n] == '-' && q[n + 1] && q[n + 1] != ']') {
      /* a range, compared on single bytes (ASCII ranges such as a-z) */
      if (length == 1 && (unsigned char)*s >= (unsigned char)*q && (unsigned char)*s <= (unsigned char)q[n + 1])
        in = true;
      q += n + 1 + characterLength(q + n + 1);
    } else {
      if (n == length && std::string(q, n) == std::string(s, length)) in = true;
      q += n;
    }
  }
  if (*q != ']') return nullptr;
  *matched = in != negated;
  return q + 1;
}

}  // namespace

bool globMatches(const char* p, const char* s) {
  while (*p) {
    if (*p == '*') {
      bool crosses = p[1] == '*';
      while (*p == '*') p++;
      /* a double star and the separator after it may stand for no folder at
         all: "doc", a double star, "/x" takes doc/x */
      if (crosses && *p == '/' && globMatches(p + 1, s)) return true;
      for (;; s += characterLength(s)) {
        if (globMatches(p, s)) return true;
        if (!*s || (*s == '/' && !crosses)) return false;
      }
    }
    if (!*s) return false;
    size_t length = characterLength(s);
    if (*p == '?') {
      if (*s == '/') return false;
      p++;
    } else if (*p == '[' && *s != '/') {
      bool matched = false;
      const char* after = matchSet(p, s, length, &matched);
      if (after) {
        if (!matched) return false;
        p = after;
      } else {
        if (*s != '[') return false; /* an unclosed '[' stands for itself */
        p++;
      }
    } else {
      if (*p != *s) return false;
      p++;
      length = 1;
    }
    s += length;
  }
  return !*s;
}

PathPattern::PathPattern(const std::string& pattern) : text_(pattern) {
  std::string p = pattern;
  for (char& c : p)
    if (c == '\\') c = '/';
  if (!p.empty() && p.back() == '/') {
    foldersOnly_ = true;
    while (!p.empty() && p.back() == '/') p.pop_back();
  }
  size_t start = 0;
  while (start < p.size() && p[start] == '/') start++;
  wholePath_ = start > 0 || p.find('/', start) != std::string::npos;
  pattern_ = p.substr(start);
}

bool PathPattern::matches(const std::string& relative, bool isFolder) const {
  if (foldersOnly_ && !isFolder) return false;
  if (wholePath_) return globMatches(pattern_.c_str(), relative.c_str());
  size_t cut = relative.rfind('/');
  return globMatches(pattern_.c_str(), relative.c_str() + (cut == std::string::npos ? 0 : cut + 1));
}

}  // namespace zelvo
