#include "packer/cli/branding_options.h"

#include <CLI/CLI.hpp>

#include "packer/cli/console.h"
#include "packer/lib/codepage.h"
#include "packer/lib/host_files.h"

#ifdef _WIN32
#include "packer/lib/windows_header.h"
#endif

namespace zelvo::cli {

namespace {

/* The texts of a version record that programs and the platform know;
   another key is kept as given. */
const char* const kKnownKeys[] = {"Comments",     "CompanyName",      "FileDescription", "FileVersion",
                                  "InternalName", "LegalCopyright",   "LegalTrademarks", "OriginalFilename",
                                  "PrivateBuild", "ProductName",      "ProductVersion",  "SpecialBuild"};

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

/* A command-line text as UTF-16: UTF-8 on Linux, the ANSI code page's
   text on Windows. */
bool commandLineText(const std::string& text, std::u16string* out) {
#ifdef _WIN32
  out->clear();
  if (text.empty()) return true;
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide((size_t)n, L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), wide.data(), n);
  out->assign(wide.begin(), wide.end());
  return true;
#else
  return utf8ToUtf16(text, out);
#endif
}

bool versionOption(const char* name, const std::string& text, std::optional<VersionNumber>* out) {
  if (text.empty()) return true;
  VersionNumber v;
  if (!parseVersionNumber(text, &v)) {
    error(std::string(name) + ": '" + text + "' is not a version A.B.C.D (each part 0 to 65535)");
    return false;
  }
  *out = v;
  return true;
}

bool versionText(const std::string& assignment, VersionChanges* changes) {
  size_t equals = assignment.find('=');
  std::string key = assignment.substr(0, equals);
  bool keyOk = equals != std::string::npos && !key.empty() && isalpha((unsigned char)key[0]);
  for (char c : key) keyOk = keyOk && isalnum((unsigned char)c);
  if (!keyOk) {
    error("--version-info: '" + assignment + "' is not KEY=VALUE with a KEY of letters and digits");
    return false;
  }
  for (const char* known : kKnownKeys) {
    if (key != known && sameIgnoringCase(key, known)) {
      error("--version-info: " + key + " is spelt " + known);
      return false;
    }
  }
  std::u16string value;
  if (!commandLineText(assignment.substr(equals + 1), &value)) {
    error("--version-info: the value of " + key + " is not valid text");
    return false;
  }
  std::u16string key16(key.begin(), key.end());
  for (auto& [k, v] : changes->strings) {
    if (k == key16) {
      v = value; /* the last one given wins */
      return true;
    }
  }
  changes->strings.push_back({key16, value});
  return true;
}

}  // namespace

void addBrandingOptions(CLI::App* c, BrandingOptions* o) {
  c->add_option("--icon", o->icon, "The installer's icon: every image of this .ico file")->type_name("FILE.ico");
  c->add_option("--version-info", o->versionInfo,
                "A text of the version record, such as ProductName=..., CompanyName=... (repeatable)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false); /* one value each time, so that SOURCE_DIR after it stays SOURCE_DIR */
  c->add_option("--file-version", o->fileVersion, "The numeric file version (and FileVersion text)")
      ->type_name("A.B.C.D");
  c->add_option("--product-version", o->productVersion, "The numeric product version (and ProductVersion text)")
      ->type_name("A.B.C.D");
}

bool loadBranding(const BrandingOptions& o, Branding* branding, int* rc) {
  *rc = kUsage;
  VersionChanges& v = branding->version;
  if (!versionOption("--file-version", o.fileVersion, &v.fileVersion) ||
      !versionOption("--product-version", o.productVersion, &v.productVersion))
    return false;
  for (const std::string& assignment : o.versionInfo)
    if (!versionText(assignment, &v)) return false;
  completeVersionChanges(&v);
  if (o.icon.empty()) return true;
  std::vector<uint8_t> file;
  std::string err;
  if (!readFile(o.icon, &file, &err)) {
    error(err);
    *rc = kIoError;
    return false;
  }
  if (!parseIconFile(file, &branding->icon, &err)) {
    error(displayPath(o.icon) + ": " + err);
    *rc = kDamaged;
    return false;
  }
  return true;
}

bool applyBranding(const Branding& branding, const std::string& stubPath, std::vector<uint8_t>* stub) {
  if (branding.empty()) return true;
  std::vector<uint8_t> branded;
  std::string err;
  if (!brandStub(*stub, branding, &branded, &err)) {
    error(displayPath(stubPath) + ": " + err);
    return false;
  }
  stub->swap(branded);
  return true;
}

}  // namespace zelvo::cli
