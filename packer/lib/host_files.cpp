#include "packer/lib/host_files.h"

#include <cerrno>
#include <cstring>

namespace zelvo {

bool readFile(const std::string& path, std::vector<uint8_t>* data, std::string* err) {
  data->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  bool failed = std::ferror(f);
  int e = errno;
  std::fclose(f);
  if (failed) {
    *err = path + ": cannot read: " + std::strerror(e);
    return false;
  }
  return true;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& data, std::string* err) {
  std::string temporary = path + ".part";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    *err = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  int e = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(temporary, path, ec);
    if (!ec) return true;
    *err = path + ": cannot write: " + ec.message();
  } else {
    *err = path + ": cannot write: " + std::strerror(e);
  }
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace zelvo
