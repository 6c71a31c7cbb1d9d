#include "packer/cli/stub_file.h"

#include <string.h>

#include <algorithm>
#include <filesystem>

#ifdef _WIN32
#include "packer/lib/windows_header.h"
#endif

#include "packer/cli/console.h"
#include "packer/lib/branding.h"
#include "packer/lib/codepage.h"
#include "packer/lib/extract.h"
#include "packer/lib/host_files.h"
#include "packer/lib/image_walk.h"
#include "packer/lib/payload.h"

#ifndef ZELVO_STUB_INSTALL_DIR
#define ZELVO_STUB_INSTALL_DIR ""
#endif
#ifndef ZELVO_STUB_RELATIVE_DIR
#define ZELVO_STUB_RELATIVE_DIR ""
#endif

namespace fs = std::filesystem;

namespace zelvo::cli {

namespace {

std::string executablePath() {
#ifdef _WIN32
  char buffer[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(NULL, buffer, sizeof buffer);
  // A return equal to the buffer size means the path was cut short, so it counts as unknown.
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
#endif
}

/* --stub, else zelvo-stub.exe beside this program, else the installed copy. */
bool findStub(const std::string& given, std::string* path, std::string* err) {
  // A given path is not tried here; a missing file shows up in loadStub's read.
  if (!given.empty()) {
    *path = given;
    return true;
  }
  std::vector<fs::path> candidates;
  std::string self = executablePath();
  if (!self.empty()) {
    fs::path here = fs::path(self).parent_path();
    candidates.push_back(here / "zelvo-stub.exe");
    if (strlen(ZELVO_STUB_RELATIVE_DIR))
      candidates.push_back((here / ZELVO_STUB_RELATIVE_DIR / "zelvo-stub.exe").lexically_normal());
  }
  if (strlen(ZELVO_STUB_INSTALL_DIR)) candidates.push_back(fs::path(ZELVO_STUB_INSTALL_DIR) / "zelvo-stub.exe");
  std::string tried;
  for (const fs::path& c : candidates) {
    // With an error code, a folder that cannot be looked into counts as a miss instead of
    // throwing.
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) {
      *path = c.string(); /* the same narrow form fopen takes */
      return true;
    }
    tried += (tried.empty() ? "" : ", ") + displayPath(c);
  }
  *err = "cannot find the installer stub zelvo-stub.exe (looked at " + tried + "); give it with --stub";
  return false;
}

}  // namespace

bool isZelvoStub(const std::vector<uint8_t>& file) { return hasStubMarker(file.data(), file.size()); }

bool loadStub(const std::string& given, std::string* path, std::vector<uint8_t>* stub, int* rc) {
  std::string err;
  if (!findStub(given, path, &err) || !readFile(*path, stub, &err)) {
    error(err);
    *rc = kIoError;
    return false;
  }
  if (!isZelvoStub(*stub)) {
    error(*path + ": not a zelvo installer stub (it lacks the stub's marker resource)");
    *rc = kDamaged;
    return false;
  }
  return true;
}

}  // namespace zelvo::cli
