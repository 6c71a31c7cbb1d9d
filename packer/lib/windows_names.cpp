#include "packer/lib/windows_names.h"

#include "packer/lib/windows_header.h"

#ifndef _WIN32
#include <locale.h>
#include <wctype.h>
#endif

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

}  // namespace

std::string windowsNameKey(const std::string& name, int codePage) {
  std::u16string units = codePageToUtf16(name, codePage);
  std::wstring wide = upperCase(std::wstring(units.begin(), units.end()));
  std::string key;
  for (wchar_t c : wide) {
    uint32_t v = (uint32_t)c;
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
