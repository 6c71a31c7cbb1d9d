/*
 * Finds entry names that would collide on Windows. windowsNameKey turns a name into a key by
 * converting it from its code page and upper-casing it, and WindowsNameClashes::add looks up the
 * key of each folder on the way and of the full name among those of earlier entries. The result
 * depends on the order of the calls, as an entry is only compared with those added before it.
 */
#include "packer/lib/windows_names.h"

#include "packer/lib/windows_header.h"

#ifndef _WIN32
#include <locale.h>
#include <wctype.h>
#endif

#include <filesystem>

#include "packer/lib/codepage.h"

namespace zelvo {

namespace {

/* Upper case as the file system compares names: character by character,
   without regard to the user's locale. */
std::wstring upperCase(std::wstring text) {
#ifdef _WIN32
  // LCMapStringW fails on a length of zero. Upper-casing may write over its own source.
  if (!text.empty())
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(), (int)text.size(), text.data(),
                 (int)text.size());
#else
  // Made once and kept for the life of the process. If the system lacks this locale, the current
  // one decides.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  for (wchar_t& c : text) c = utf8 ? (wchar_t)towupper_l((wint_t)c, utf8) : (wchar_t)towupper((wint_t)c);
#endif
  return text;
}

/* The component's characters, without the locale's say in the conversion. */
std::wstring wideText(const std::filesystem::path& component) {
#ifdef _WIN32
  return component.native();
#else
  const std::string& utf8 = component.native();
  std::wstring wide;
  // The lead byte gives the length and the top bits, and each following byte adds six more: C3 A9
  // gives 3, then 3 << 6 | 0x29 = 0xE9. A sequence cut off by the end of the text uses the bytes
  // it has.
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = (unsigned char)utf8[i];
    size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t v = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < length && i + k < utf8.size(); k++) v = (v << 6) | ((unsigned char)utf8[i + k] & 0x3F);
    wide += (wchar_t)v;
    i += length;
  }
  return wide;
#endif
}

}  // namespace

std::string windowsNameKey(const std::string& name, int codePage) {
  /* Byte by byte, so that a byte the code page cannot convert still gives
     a key: it stays as it is. */
  std::wstring wide;
  for (unsigned char c : name) {
    std::filesystem::path one;
    if (c < 0x80) {
      wide += (wchar_t)c;
    } else if (codePageToHostComponent(std::string(1, (char)c), codePage, &one) && !one.empty()) {
      wide += wideText(one);
    } else {
      wide += (wchar_t)(0xDC00 | c); /* a lone surrogate: matches nothing converted */
    }
  }
  wide = upperCase(wide);
  std::string key;
  for (wchar_t c : wide) {
    uint32_t v = (uint32_t)c;
    // Four bytes for each character, highest first, whatever the width of wchar_t: "a" becomes "A"
    // and gives 00 00 00 41.
    key.append({(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v});
  }
  return key;
}

// Tests each leading part of the name, so "Data\x" looks up "Data" as a folder and then "Data\x"
// as a file. Folders recorded before a clash is found stay in seen_.
bool WindowsNameClashes::add(const std::string& name, uint32_t index, std::string* err) {
  auto shown = [&](const Seen& s) {
    return "entry " + std::to_string(s.index) + " (" + codePageToUtf8(s.name, codePage_) + ")";
  };
  Seen self{index, name, false};
  size_t cut = 0;
  for (;;) {
    size_t end = name.find('\\', cut);
    bool folder = end != std::string::npos;
    std::string key = windowsNameKey(name.substr(0, folder ? end : name.size()), codePage_);
    auto found = seen_.find(key);
    if (found != seen_.end()) {
      const Seen& earlier = found->second;
      // Two entries may share a folder; any other match is a clash.
      if (!folder || !earlier.folder) {
        *err = "damaged: " + shown(earlier) + " and " + shown(self) +
               (!folder && !earlier.folder ? " name the same file on Windows"
                                           : " need one name on Windows for a file and a folder");
        return false;
      }
    } else {
      seen_[key] = {index, name, folder};
    }
    if (!folder) return true;
    cut = end + 1;
  }
}

}  // namespace zelvo
