/*
 * branding.h - the installer's identity as its maker sets it: the icon and
 * the version record of the stub, rewritten before the package goes in;
 * the stub's own marker; and reading both back from an installer.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "packer/lib/icon_file.h"
#include "packer/lib/version_record.h"

namespace zelvo {

struct Branding {
  std::vector<IconImage> icon; /* empty: the stub's own icon stays */
  VersionChanges version;      /* nothing set: the stub's version record stays */
  bool empty() const {
    return icon.empty() && !version.fileVersion && !version.productVersion && version.strings.empty();
  }
};

/* Keeps numbers and texts in step where the maker gave only one of them:
   --file-version A.B.C.D also becomes the FileVersion text, and a
   FileVersion text of one to four numbers also the numeric version (the
   same for the product version). */
void completeVersionChanges(VersionChanges* changes);

/* A copy of stub with the maker's icon in the installer's icon group and
   the maker's values in every string table of its version record. */
bool brandStub(const std::vector<uint8_t>& stub, const Branding& branding, std::vector<uint8_t>* out,
               std::string* err);

/* True when file carries the stub's own marker resource, which no option
   changes: any other program would take the package and never unpack it. */
bool hasStubMarker(const uint8_t* file, size_t size);

/* What an installer shows of itself: its version record (when it has a
   readable one) and the images of its icon group. */
struct InstallerIdentity {
  bool hasVersion = false;
  VersionSummary version;
  std::vector<IconImage> icon;
};
bool readInstallerIdentity(const uint8_t* file, size_t size, InstallerIdentity* out, std::string* err);

}  // namespace zelvo
