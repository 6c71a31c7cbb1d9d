/*
 * branding_options.h - pack's and embed's options for the installer's
 * identity: --icon, --version-info KEY=VALUE, --file-version and
 * --product-version.
 */
#pragma once

#include <string>
#include <vector>

#include "packer/lib/branding.h"

namespace CLI {
class App;
}

namespace zelvo::cli {

struct BrandingOptions {
  std::string icon;
  std::vector<std::string> versionInfo;
  std::string fileVersion, productVersion;
};

void addBrandingOptions(CLI::App* command, BrandingOptions* options);

/* Reads the icon file and checks the values; false after telling why, with
   the exit code in *rc (2 for a malformed value, 1 for a file that is no
   icon, 3 for one that cannot be read). */
bool loadBranding(const BrandingOptions& options, Branding* branding, int* rc);

/* The stub with the maker's identity, when any was given; false after
   telling why. */
bool applyBranding(const Branding& branding, const std::string& stubPath, std::vector<uint8_t>* stub);

}  // namespace zelvo::cli
