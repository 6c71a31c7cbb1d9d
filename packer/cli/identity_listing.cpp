#include "packer/cli/identity_listing.h"

#include "packer/lib/branding.h"
#include "packer/lib/codepage.h"

namespace zelvo::cli {

namespace {

std::string imageText(const IconImage& i) {
  return std::to_string(i.width) + "x" + std::to_string(i.height) + " " + std::to_string(i.bitCount) + "-bit";
}

}  // namespace

std::vector<std::string> identityLines(const uint8_t* file, size_t size) {
  InstallerIdentity id;
  std::string err;
  std::vector<std::string> lines;
  if (!readInstallerIdentity(file, size, &id, &err)) return {"resources: " + err};
  if (id.hasVersion) {
    lines.push_back("file version: " + versionNumberText(id.version.fileVersion));
    lines.push_back("product version: " + versionNumberText(id.version.productVersion));
    for (const auto& [key, text] : id.version.strings) lines.push_back(terminalText(key + ": " + text));
  } else {
    lines.push_back("version record: none that can be read");
  }
  std::string icon;
  for (const IconImage& i : id.icon) icon += (icon.empty() ? "" : ", ") + imageText(i);
  lines.push_back("icon: " + (icon.empty() ? std::string("none") : icon));
  return lines;
}

std::string identityJson(const uint8_t* file, size_t size,
                         const std::function<std::string(const std::string&)>& quote) {
  InstallerIdentity id;
  std::string err;
  readInstallerIdentity(file, size, &id, &err);
  std::string version = "null";
  if (id.hasVersion) {
    version = "{\"file_version\": " + quote(versionNumberText(id.version.fileVersion)) +
              ", \"product_version\": " + quote(versionNumberText(id.version.productVersion)) +
              ", \"language\": " + quote(id.version.language) + ", \"strings\": {";
    for (size_t i = 0; i < id.version.strings.size(); i++)
      version += (i ? ", " : "") + quote(id.version.strings[i].first) + ": " + quote(id.version.strings[i].second);
    version += "}}";
  }
  std::string icon;
  for (const IconImage& i : id.icon)
    icon += std::string(icon.empty() ? "" : ", ") + "{\"width\": " + std::to_string(i.width) +
            ", \"height\": " + std::to_string(i.height) + ", \"bits\": " + std::to_string(i.bitCount) + "}";
  return ",\n  \"version\": " + version + ",\n  \"icon\": [" + icon + "]";
}

}  // namespace zelvo::cli
