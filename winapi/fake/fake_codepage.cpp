/*
 * fake_codepage.cpp - the stand-in's MultiByteToWideChar and its ANSI code
 * page, converted with iconv.
 */
#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "winapi/fake/fake_internal.h"

namespace {

const UINT kDefaultAnsiCodePage = 1252;

std::atomic<UINT> ansiCodePage{kDefaultAnsiCodePage};

/* One converter per code page in use: iconv handles are not shared between
   threads, so every call takes the lock. */
struct Converter {
  UINT codePage = 0;
  iconv_t cd = (iconv_t)-1;
  bool doubleByte = false;
  bool lead[256] = {};
};

std::mutex& lock() {
  static std::mutex m;
  return m;
}

/* The UTF-16 units of bytes as one conversion; false when they are not
   whole characters of the code page. */
bool convert(iconv_t cd, const char* bytes, size_t length, std::u16string* out) {
  out->clear();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char16_t buffer[16];
  char* in = const_cast<char*>(bytes);
  size_t inLeft = length;
  while (inLeft) {
    char* o = (char*)buffer;
    size_t oLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out->append(buffer, (size_t)((char16_t*)o - buffer));
    if (r == (size_t)-1 && errno != E2BIG) return false;
  }
  char* o = (char*)buffer;
  size_t oLeft = sizeof buffer;
  if (iconv(cd, nullptr, nullptr, &o, &oLeft) == (size_t)-1) return false;
  out->append(buffer, (size_t)((char16_t*)o - buffer));
  return true;
}

/* Opened on first use; the lock is held. */
Converter* converterFor(UINT codePage) {
  static Converter slots[4];
  for (Converter& c : slots)
    if (c.codePage == codePage) return c.cd == (iconv_t)-1 ? nullptr : &c;
  static size_t next = 0;
  Converter& c = slots[next++ % 4];
  if (c.cd != (iconv_t)-1) iconv_close(c.cd);
  c = Converter();
  c.codePage = codePage;
  c.cd = iconv_open("UTF-16LE", ("CP" + std::to_string(codePage)).c_str());
  if (c.cd == (iconv_t)-1) return nullptr;
  /* A lead byte does not convert alone but does with a byte after it. */
  std::u16string out;
  for (int b = 0x80; b < 0x100; b++) {
    char one = (char)b;
    if (convert(c.cd, &one, 1, &out)) continue;
    for (int t = 0x40; t < 0x100 && !c.lead[b]; t++) {
      char pair[2] = {(char)b, (char)t};
      c.lead[b] = convert(c.cd, pair, 2, &out);
    }
    c.doubleByte |= c.lead[b];
  }
  return &c;
}

UINT resolve(UINT codePage) { return codePage == CP_ACP ? ansiCodePage.load() : codePage; }

}  // namespace

void fakeSetAnsiCodePage(UINT codePage) { ansiCodePage = codePage; }

void fakeResetCodePage() { ansiCodePage = kDefaultAnsiCodePage; }

bool fakeIsLeadByte(unsigned char c) {
  std::lock_guard<std::mutex> g(lock());
  Converter* cv = converterFor(ansiCodePage);
  return cv && cv->doubleByte && cv->lead[c];
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                               int room) {
  if (!text || length == 0 || room < 0) return 0;
  if (length < 0) length = (int)strlen(text) + 1;
  std::lock_guard<std::mutex> g(lock());
  Converter* cv = converterFor(resolve(codePage));
  if (!cv) return 0;
  bool strict = flags & MB_ERR_INVALID_CHARS;
  std::u16string units, one;
  for (int i = 0; i < length;) {
    unsigned char c = (unsigned char)text[i];
    int size = cv->doubleByte && cv->lead[c] ? 2 : 1;
    if (i + size > length || !convert(cv->cd, text + i, (size_t)size, &one)) {
      if (strict && cv->doubleByte) return 0;
      if (size == 2 && i + 1 == length) break; /* a lead byte at the end is dropped */
      one = cv->doubleByte ? std::u16string(1, u'\u30FB') : std::u16string(1, (char16_t)c);
    }
    units += one;
    i += size;
  }
  if (room == 0) return (int)units.size();
  if ((size_t)room < units.size()) return 0;
  for (size_t k = 0; k < units.size(); k++) wide[k] = (WCHAR)units[k];
  return (int)units.size();
}
