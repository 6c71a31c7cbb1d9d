/*
 * depfile.h - pack --depfile: what the installer was made from, as a
 * make-style dependency file that a build (CMake's DEPFILE, Ninja, make)
 * reads to know when to pack again.
 */
#pragma once

#include <string>

#include "packer/lib/image_builder.h"

namespace zelvo::cli {

/* "TARGET: DEP ..." with every file packed and every folder walked (a
   file added, removed or renamed changes its folder's time, whatever the
   file's own time), then an empty rule for each, so that make takes a
   dependency that is gone for one that changed. Paths are absolute, with
   the characters make and Ninja treat specially escaped. */
std::string makeDepfile(const std::string& target, const ScanResult& scan);

}  // namespace zelvo::cli
