#include "packer/lib/codepage.h"

#include "packer/lib/windows_header.h"

#ifndef _WIN32
#include <errno.h>
#include <iconv.h>
#endif

#include <cstdint>
#include <cstdio>
#include <vector>

namespace zelvo {

/* Names are stored in an ANSI code page, and every one of them leaves
   ASCII as it is; a page that maps ordinary bytes elsewhere would turn a
   checked name into "../x" or a rooted path. */
static std::string notAsciiCompatible(int codePage) {
  return "code page " + std::to_string(codePage) +
         " changes ASCII characters; only code pages that leave ASCII unchanged can be used";
}

// Control bytes and malformed UTF-8 become \xNN, so ESC comes out as the four characters \x1B. A
// backslash passes as it is, so the result cannot be turned back into the original.
std::string terminalText(const std::string& text) {
  std::string shown;
  size_t i = 0;
  auto escape = [&](unsigned char c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
    shown += buffer;
  };
  while (i < text.size()) {
    unsigned char c = (unsigned char)text[i];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F)
        escape(c);
      else
        shown += (char)c;
      i++;
      continue;
    }
    /* A whole, shortest-form UTF-8 sequence of a character that is not a
       C1 control passes; every other byte is escaped on its own. */
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool whole = length && i + length <= text.size();
    for (size_t k = 1; whole && k < length; k++) whole = ((unsigned char)text[i + k] & 0xC0) == 0x80;
    if (whole) {
      unsigned char d = (unsigned char)text[i + 1];
      // The second byte rules out overlong forms (E0, F0), surrogates (ED), values past U+10FFFF
      // (F4) and C1 controls (C2). For example C2 9B, U+009B, comes out as \xC2\x9B.
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) ||
          (c == 0xF4 && d >= 0x90) || (c == 0xC2 && d < 0xA0))
        whole = false;
    }
    if (!whole) {
      escape(c);
      // Only one byte is skipped, so a valid character right after a broken sequence is still
      // recognised.
      i++;
      continue;
    }
    shown.append(text, i, length);
    i += length;
  }
  return shown;
}

std::string displayPath(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return terminalText(std::string(text.begin(), text.end()));
}

#ifdef _WIN32

bool isUsableCodePage(int codePage, std::string* err) {
  CPINFO info;
  // Zero must be refused here, since Windows takes it as CP_ACP, the machine's own page.
  if (codePage <= 0 || !GetCPInfo((UINT)codePage, &info)) {
    *err = "code page " + std::to_string(codePage) + " is not available";
    return false;
  }
  if (info.MaxCharSize != 1) {
    *err = "code page " + std::to_string(codePage) + " is a multi-byte code page; names need a single-byte one";
    return false;
  }
  for (int b = 1; b < 0x80; b++) {
    char one = (char)b;
    wchar_t wide[2];
    if (MultiByteToWideChar((UINT)codePage, MB_ERR_INVALID_CHARS, &one, 1, wide, 2) != 1 || wide[0] != b) {
      *err = notAsciiCompatible(codePage);
      return false;
    }
  }
  return true;
}

bool componentToCodePage(const std::filesystem::path& component, int codePage, std::string* out,
                         std::string* err) {
  const std::wstring& wide = component.native();
  out->clear();
  // The Win32 call fails on a length of zero, so an empty component is settled first.
  if (wide.empty()) return true;
  BOOL usedDefault = FALSE;
  // This call only measures and reports unmappable characters; the flag stops Windows from quietly
  // choosing a look-alike.
  int n = WideCharToMultiByte((UINT)codePage, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(),
                              nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) {
    *err = "has a character that code page " + std::to_string(codePage) + " cannot represent";
    return false;
  }
  out->resize((size_t)n);
  WideCharToMultiByte((UINT)codePage, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(),
                      out->data(), n, nullptr, &usedDefault);
  /* A round trip catches characters that map without being flagged. */
  std::vector<wchar_t> back((size_t)n + 1);
  int m = MultiByteToWideChar((UINT)codePage, MB_ERR_INVALID_CHARS, out->data(), n, back.data(), n + 1);
  if (usedDefault || m != (int)wide.size() || std::wstring(back.data(), (size_t)m) != wide) {
    *err = "has a character that code page " + std::to_string(codePage) + " cannot represent";
    return false;
  }
  return true;
}

// Strict: a byte the page does not define gives false. Empty text is answered first because the
// API's 0 would read as failure.
static bool toWide(const std::string& text, int codePage, std::wstring* out) {
  out->clear();
  if (text.empty()) return true;
  int n = MultiByteToWideChar((UINT)codePage, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(),
                              nullptr, 0);
  if (n <= 0) return false;
  out->resize((size_t)n);
  MultiByteToWideChar((UINT)codePage, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(),
                      out->data(), n);
  return true;
}

bool codePageToHostComponent(const std::string& text, int codePage, std::filesystem::path* out) {
  std::wstring wide;
  if (!toWide(text, codePage, &wide)) return false;
  *out = std::filesystem::path(wide);
  return true;
}

#else

static std::string iconvName(int codePage) { return "CP" + std::to_string(codePage); }

/* Converts all of in with cd; false on any character that does not convert. */
static bool convertAll(iconv_t cd, const std::string& in, std::string* out) {
  out->clear();
  // The converter is reused between calls, and an earlier failure may have left it in
  // mid-sequence; this resets it.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> source(in.begin(), in.end());
  char* inPtr = source.data();
  size_t inLeft = source.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // Appended before the result is looked at, because a pass that ends in E2BIG has already
    // produced output. After a false return, out may therefore hold a partial result.
    out->append(buffer, (size_t)(outPtr - buffer));
    // E2BIG only means the 256-byte buffer is full, and the loop goes on with the remaining input.
    // An invalid or incomplete sequence ends the conversion.
    if (r == (size_t)-1 && errno != E2BIG) return false;
    if (r != (size_t)-1 && r != 0) return false; /* irreversible (substituted) conversions */
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  // The flush fetches what a stateful converter still holds back; without it the end of the text
  // could be lost.
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == (size_t)-1) return false;
  out->append(buffer, (size_t)(outPtr - buffer));
  return true;
}

/* One converter per direction and code page, opened on first use. */
struct Converter {
  int codePage = -1;
  iconv_t cd = (iconv_t)-1;
};

// Asking for another page closes the slot's old converter, so a returned handle must not be kept
// across such a call. A failed open is remembered too: the same page then gives (iconv_t)-1 again
// without a retry.
static iconv_t converter(Converter& slot, int codePage, bool toCodePage) {
  if (slot.codePage == codePage) return slot.cd;
  if (slot.cd != (iconv_t)-1) iconv_close(slot.cd);
  std::string cp = iconvName(codePage);
  slot.cd = toCodePage ? iconv_open(cp.c_str(), "UTF-8") : iconv_open("UTF-8", cp.c_str());
  slot.codePage = codePage;
  return slot.cd;
}

static iconv_t toCodePageConverter(int codePage) {
  static Converter slot;
  return converter(slot, codePage, true);
}

static iconv_t fromCodePageConverter(int codePage) {
  static Converter slot;
  return converter(slot, codePage, false);
}

bool isUsableCodePage(int codePage, std::string* err) {
  if (codePage <= 0 || toCodePageConverter(codePage) == (iconv_t)-1 ||
      fromCodePageConverter(codePage) == (iconv_t)-1) {
    *err = "code page " + std::to_string(codePage) + " is not available";
    return false;
  }
  iconv_t cd = fromCodePageConverter(codePage);
  for (int b = 1; b < 0x80; b++) {
    std::string out;
    if (!convertAll(cd, std::string(1, (char)b), &out) || out != std::string(1, (char)b)) {
      *err = notAsciiCompatible(codePage);
      return false;
    }
  }
  /* In a multi-byte code page some single bytes are lead bytes that do not
     convert on their own but do followed by another byte. */
  for (int b = 0x80; b < 0x100; b++) {
    std::string out;
    // A byte that converts alone needs no pair test.
    if (convertAll(cd, std::string(1, (char)b), &out)) continue;
    // In code page 932, 0x81 fails alone but 0x81 0x40 converts, so that page is refused. In 1252,
    // 0x81 is simply undefined and fails in pairs too, so such gaps do not rule a page out.
    for (int t = 0x40; t < 0x100; t++) {
      std::string pair{(char)b, (char)t};
      if (convertAll(cd, pair, &out)) {
        *err = "code page " + std::to_string(codePage) + " is a multi-byte code page; names need a single-byte one";
        return false;
      }
    }
  }
  return true;
}

bool componentToCodePage(const std::filesystem::path& component, int codePage, std::string* out,
                         std::string* err) {
  /* iconv takes a letter the page has only as a base and a combining mark
     (1258, 1255) apart; Windows makes two characters of those bytes again,
     a name other than this one. The round trip, as Windows converts, finds
     it. */
  iconv_t cd = toCodePageConverter(codePage);
  std::filesystem::path back;
  if (cd == (iconv_t)-1 || !convertAll(cd, component.native(), out) ||
      !codePageToHostComponent(*out, codePage, &back) || back.native() != component.native()) {
    *err = "has a character that code page " + std::to_string(codePage) +
           " cannot represent (or is not UTF-8)";
    return false;
  }
  return true;
}

bool codePageToHostComponent(const std::string& text, int codePage, std::filesystem::path* out) {
  /* Byte by byte, as Windows converts a single-byte code page: iconv would
     compose a letter and a combining accent after it (1255, 1258) into one
     character, and two entries Windows keeps apart would land on one file. */
  iconv_t cd = fromCodePageConverter(codePage);
  if (cd == (iconv_t)-1) return false;
  std::string utf8, one;
  for (char c : text) {
    if ((unsigned char)c < 0x80) {
      utf8 += c;
      continue;
    }
    if (!convertAll(cd, std::string(1, c), &one)) return false;
    utf8 += one;
  }
  *out = std::filesystem::path(utf8);
  return true;
}

#endif

/* What one byte (0x80 and above) converts to, or "" when it does not. */
static std::u16string byteToUtf16(unsigned char c, int codePage) {
#ifdef _WIN32
  char one = (char)c;
  wchar_t wide[4];
  int n = MultiByteToWideChar((UINT)codePage, MB_ERR_INVALID_CHARS, &one, 1, wide, 4);
  return n > 0 ? std::u16string(wide, wide + n) : std::u16string();
#else
  iconv_t cd = fromCodePageConverter(codePage);
  std::string utf8;
  if (cd == (iconv_t)-1 || !convertAll(cd, std::string(1, (char)c), &utf8)) return {};
  std::u16string units;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = (unsigned char)utf8[i];
    size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t v = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < length && i + k < utf8.size(); k++) v = (v << 6) | ((unsigned char)utf8[i + k] & 0x3F);
    if (v >= 0x10000) {
      units += (char16_t)(0xD800 + ((v - 0x10000) >> 10));
      units += (char16_t)(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      units += (char16_t)v;
    }
    i += length;
  }
  return units;
#endif
}

/* What byte c (0x80 and above) is in codePage, as Windows converts it. */
static const std::u16string& upperByte(unsigned char c, int codePage) {
  /* The upper half of the last code pages used, one table each; like the
     converters, used from one thread. */
  struct Table {
    int codePage = -1;
    std::u16string upper[128];
  };
  static Table tables[4];
  static size_t next = 0;
  Table* table = nullptr;
  for (Table& t : tables)
    if (t.codePage == codePage) table = &t;
  if (!table) {
    table = &tables[next++ % 4];
    table->codePage = codePage;
    for (int b = 0x80; b < 0x100; b++) {
      std::u16string one = byteToUtf16((unsigned char)b, codePage);
      table->upper[b - 0x80] = one.empty() ? std::u16string(1, (char16_t)(0xDC00 | b)) : one;
    }
  }
  return table->upper[c - 0x80];
}

std::u16string codePageToUtf16(const std::string& text, int codePage) {
  std::u16string wide;
  for (unsigned char c : text) {
    if (c < 0x80)
      wide += (char16_t)c;
    else
      wide += upperByte(c, codePage);
  }
  return wide;
}

/* Byte c as shown: printable ASCII as itself, a character of the code page
   that is no control character in UTF-8, anything else as \xNN. False for
   an escape. */
static bool showByte(unsigned char c, int codePage, std::string* out) {
  out->clear();
  if (c >= 0x20 && c < 0x7F) {
    *out += (char)c;
    return true;
  }
  if (c >= 0x80) {
    const std::u16string& units = upperByte(c, codePage);
    for (size_t i = 0; i < units.size(); i++) {
      uint32_t v = units[i];
      if (v >= 0xD800 && v < 0xDC00 && i + 1 < units.size())
        v = 0x10000 + ((v - 0xD800) << 10) + (units[++i] - 0xDC00);
      if (v < 0x20 || (v >= 0x7F && v < 0xA0) || (v >= 0xD800 && v < 0xE000)) break;
      if (v < 0x800) {
        *out += (char)(0xC0 | (v >> 6));
      } else if (v < 0x10000) {
        *out += (char)(0xE0 | (v >> 12));
        *out += (char)(0x80 | ((v >> 6) & 0x3F));
      } else {
        *out += (char)(0xF0 | (v >> 18));
        *out += (char)(0x80 | ((v >> 12) & 0x3F));
        *out += (char)(0x80 | ((v >> 6) & 0x3F));
      }
      *out += (char)(0x80 | (v & 0x3F));
      if (i + 1 == units.size()) return true;
    }
  }
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02X", c);
  *out = escape;
  return false;
}

std::string codePageToUtf8(const std::string& text, int codePage) {
  std::string result, shown, next;
  bool nextDone = false;
  for (size_t i = 0; i < text.size(); i++) {
    if (nextDone)
      shown.swap(next);
    else
      showByte((unsigned char)text[i], codePage, &shown);
    nextDone = false;
    if (text[i] == '\\' && i + 1 < text.size()) {
      showByte((unsigned char)text[i + 1], codePage, &next);
      nextDone = true;
      if (next[0] == 'x' || next[0] == 'X' || next[0] == '\\') shown = "\\\\";
    }
    result += shown;
  }
  return result;
}

bool codePageToText(const std::string& text, int codePage, std::string* utf8) {
  utf8->clear();
  std::string shown;
  for (unsigned char c : text) {
    if (!showByte(c, codePage, &shown)) return false;
    *utf8 += shown;
  }
  return true;
}

}  // namespace zelvo
