/*
 * windows_names.h - which entry names Windows takes for the same file.
 *
 * Windows compares names without regard to case, so "README.TXT" and
 * "readme.txt" are one file there: the stub writes the second over the
 * first, and a folder "Data" holds what "DATA\x" and "data\y" name. Names
 * are compared after conversion from their code page, upper-cased.
 */
#pragma once

#include <stdint.h>

#include <map>
#include <string>

namespace zelvo {

/* The key under which Windows finds name (8-bit text in codePage): equal
   keys name the same file or folder. */
std::string windowsNameKey(const std::string& name, int codePage);

/* Collects entry names in table order and reports the first that Windows
   would take for a file or folder named before. */
class WindowsNameClashes {
 public:
  explicit WindowsNameClashes(int codePage) : codePage_(codePage) {}
  /* False with *err naming both entries when name (entry number index)
     names on Windows the same file as an earlier entry, or a file where an
     earlier entry needs a folder, or the other way round. */
  bool add(const std::string& name, uint32_t index, std::string* err);

 private:
  struct Seen {
    uint32_t index;
    std::string name;
    bool folder;
  };
  int codePage_;
  std::map<std::string, Seen> seen_; /* key of every file and of every folder on the way */
};

}  // namespace zelvo
