#include "packer/cli/depfile.h"

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace zelvo::cli {

namespace {

std::string escaped(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  const auto utf8 = (ec ? path : absolute).lexically_normal().generic_u8string();
  std::string out;
  for (char8_t c8 : utf8) {
    char c = (char)c8;
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  /* a folder's trailing separator would make another path of it */
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string makeDepfile(const std::string& target, const ScanResult& scan) {
  std::vector<std::string> deps;
  for (const fs::path& folder : scan.folders) deps.push_back(escaped(folder));
  for (const SourceEntry& e : scan.entries) deps.push_back(escaped(e.path));
  std::string out = escaped(target) + ":";
  for (const std::string& d : deps) out += " \\\n  " + d;
  out += "\n";
  for (const std::string& d : deps) out += "\n" + d + ":\n";
  return out;
}

}  // namespace zelvo::cli
