#include "packer/lib/branding.h"

#include <string.h>

#include "packer/lib/pe_file.h"
#include "shell/res/resource_ids.h"

namespace zelvo {

namespace {

bool hasText(const VersionChanges& c, const std::u16string& key) {
  for (const auto& [k, v] : c.strings)
    if (k == key) return true;
  return false;
}

void completeOne(VersionChanges* c, std::optional<VersionNumber>* number, const std::u16string& key) {
  if (*number && !hasText(*c, key)) {
    std::string text = versionNumberText(**number);
    c->strings.push_back({key, std::u16string(text.begin(), text.end())});
    return;
  }
  if (*number) return;
  for (const auto& [k, v] : c->strings) {
    VersionNumber parsed;
    if (k == key && parseVersionNumber(utf16ToUtf8(v), &parsed)) *number = parsed;
  }
}

}  // namespace

void completeVersionChanges(VersionChanges* changes) {
  completeOne(changes, &changes->fileVersion, u"FileVersion");
  completeOne(changes, &changes->productVersion, u"ProductVersion");
}

bool brandStub(const std::vector<uint8_t>& stub, const Branding& branding, std::vector<uint8_t>* out,
               std::string* err) {
  ResourceTree tree;
  if (!readResources(stub.data(), stub.size(), &tree, err)) return false;
  if (!branding.icon.empty()) replaceIconGroup(&tree, IDI_INSTALLER, branding.icon);
  const VersionChanges& v = branding.version;
  if (v.fileVersion || v.productVersion || !v.strings.empty()) {
    Resource* record = tree.find(kResourceVersion, ZELVO_VERSION_RESOURCE);
    if (!record) {
      *err = "the stub has no version record";
      return false;
    }
    if (!changeVersionRecord(&record->data, v, err)) return false;
  }
  return replaceResources(stub, tree, out, err);
}

bool hasStubMarker(const uint8_t* file, size_t size) {
  ResourceTree tree;
  std::string err;
  if (!readResources(file, size, &tree, &err)) return false;
  const Resource* marker = tree.find(kResourceRcData, ZELVO_STUB_MARKER);
  static const char kText[] = ZELVO_STUB_MARKER_TEXT;
  return marker && marker->data.size() >= sizeof kText - 1 && memcmp(marker->data.data(), kText, sizeof kText - 1) == 0;
}

bool readInstallerIdentity(const uint8_t* file, size_t size, InstallerIdentity* out, std::string* err) {
  *out = InstallerIdentity();
  ResourceTree tree;
  if (!readResources(file, size, &tree, err)) return false;
  if (const Resource* record = tree.find(kResourceVersion, ZELVO_VERSION_RESOURCE)) {
    std::string why;
    out->hasVersion = readVersionRecord(record->data, &out->version, &why);
  }
  readIconGroup(tree, IDI_INSTALLER, &out->icon);
  return true;
}

}  // namespace zelvo
