#include "packer/lib/extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "packer/lib/codepage.h"
#include "packer/lib/host_files.h"

namespace zelvo {

bool writeEntryBelow(const std::filesystem::path& folder, const EntryView& entry,
                     const uint8_t* image, int codePage, std::string* err) {
  namespace fs = std::filesystem;
  std::string name(entry.name, entry.nameLength);
  fs::path target = folder;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    if (!component.empty()) {
      fs::path host;
      if (!codePageToHostComponent(component, codePage, &host)) {
        *err = name + ": the name cannot be written on this system";
        return false;
      }
      target /= host;
    }
    start = end + 1;
  }
  std::string shown = displayPath(target);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    *err = shown + ": cannot create its folder: " + ec.message();
    return false;
  }
  FILE* f = openHostFile(target, true);
  if (!f) {
    *err = shown + ": cannot write: " + std::strerror(errno);
    return false;
  }
  bool ok = entry.dataLength == 0 ||
            std::fwrite(image + entry.dataOffset, 1, entry.dataLength, f) == entry.dataLength;
  int e = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) *err = shown + ": cannot write: " + std::strerror(e);
  return ok;
}

}  // namespace zelvo
